#pragma once
// The older API's phrase function.
#include "Velora/Value.h"

namespace Velora::Locale {
class Handle;
}

namespace Velora::Locale::Utils::Api1 {

// The phrase of `key` with `args`, rendered through the handle's makephrase.
Value _api1_makephrase(Handle& lh, std::string_view key, const List& args = {});

}  // namespace Velora::Locale::Utils::Api1
