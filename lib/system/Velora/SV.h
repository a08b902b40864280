// Velora::SV: marks on values that came from outside.
#pragma once

#include "Velora/Value.h"

namespace Velora::SV {

// Returns the value. This process has no taint checking, so there is no mark
// to clear; callers still pass outside values through here before building
// file paths from them, which keeps those places easy to find.
inline const Value& untaint(const Value& v) noexcept { return v; }
inline Value untaint(Value&& v) noexcept { return std::move(v); }

}  // namespace Velora::SV
