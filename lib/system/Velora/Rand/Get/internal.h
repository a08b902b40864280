// Velora::Rand::Get internals, for the module and its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Velora/Rand/Get.h"

namespace Velora::Rand::Get {

namespace detail {
// The seam to the kernel's random-bytes call. It behaves like
// Velora::Syscall::getrandom: returns the count filled, raises SystemCall on
// failure. nullptr restores the real call.
using GetrandomFn = long (*)(void* buf, std::size_t len, unsigned flags);
void set_getrandom(GetrandomFn fn) noexcept;
// The process's state of the random-bytes call: -1 unknown, 0 unusable, 1 usable.
int getrandom_syscall_is_usable() noexcept;
void reset_getrandom_state() noexcept;
}  // namespace detail

}  // namespace Velora::Rand::Get
