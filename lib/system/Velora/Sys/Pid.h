// Velora::Sys::Pid: this process's id as the kernel has it now. Nothing is
// remembered: a copy kept in memory goes stale in a child made by a raw
// clone (no fork handler runs there), and a record naming the wrong process
// (a lock file's owner, a log line) misleads whoever reads it. The cost is one
// system call where a record is written.
#pragma once

#include <sys/types.h>

namespace Velora::Sys::Pid {

pid_t current() noexcept;

}  // namespace Velora::Sys::Pid
