#pragma once
// Script file variations: a script's base file for a variant.
#include <string>
#include <string_view>

namespace Velora::JS::Variations {

// The suffix every script path ends in.
inline constexpr std::string_view SCRIPT_SUFFIX = ".js";

// The base file of `path` for `variant`: the path with its script suffix
// replaced by the variant (which carries its own suffix); a path without the
// suffix gets the variant appended.
std::string get_base_file(std::string_view path, std::string_view variant);

}  // namespace Velora::JS::Variations
