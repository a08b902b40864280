// Velora::Sys::Pid: this process's id, remembered (glibc asks the kernel at
// every getpid); a child made by fork takes its own at once. Checks of "am I
// the process that made this" that must see the kernel's answer keep calling
// getpid.
#pragma once

#include <sys/types.h>

namespace Velora::Sys::Pid {

pid_t current() noexcept;

}  // namespace Velora::Sys::Pid
