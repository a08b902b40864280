/*
 * Forwards each request to getpid and keeps no state between calls.
 */
#include "Velora/Sys/Pid.h"

#include <unistd.h>

namespace Velora::Sys::Pid {

pid_t current() noexcept { return ::getpid(); }

}  // namespace Velora::Sys::Pid
