// Velora::Fcntl: a list of flag names (Velora::Fcntl::Constants) as one number.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace Velora::Fcntl {

// The pieces of the error for a name that is not a constant: lead, name, end.
inline constexpr std::string_view UNKNOWN_FLAG_LEAD = "Velora::Fcntl knows no flag named \"";
inline constexpr std::string_view UNKNOWN_FLAG_END = "\" in Velora::Fcntl::Constants";

// The bitwise OR of the named constants; a name that is not one raises a
// plain error. Results are cached per list of names for the process.
std::int64_t or_flags(std::initializer_list<std::string_view> names);
std::int64_t or_flags(const std::vector<std::string>& names);

}  // namespace Velora::Fcntl
