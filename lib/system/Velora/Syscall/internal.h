// Velora::Syscall internals, for the module and its tests.
#pragma once

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/types.h>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "Velora/Syscall.h"

namespace Velora::Syscall {

namespace detail {
// The result rule: raises for -1 with a non-zero error, else returns the result.
long check(std::string_view name, long result, int err, const List& arguments);
}  // namespace detail

}  // namespace Velora::Syscall
