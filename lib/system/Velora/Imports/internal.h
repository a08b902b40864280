// Velora::Imports internals, for the module and its tests.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "Velora/Imports.h"

namespace Velora::Imports {

namespace detail {
// Forgets the shared logger and handle (the next call creates them again).
void _reset_lazy_facade() noexcept;
}  // namespace detail

}  // namespace Velora::Imports
