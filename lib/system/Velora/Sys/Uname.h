// Velora::Sys::Uname: the kernel's identification record, read by a direct
// system call and cached for the life of the process.
#pragma once

#include <array>
#include <string>

namespace Velora::Sys::Uname {

inline constexpr long SYS_UNAME = 63;
inline constexpr int UNAME_ELEMENTS = 6;

// System name, node name, release, version, machine, domain name.
using Fields = std::array<std::string, UNAME_ELEMENTS>;
inline constexpr int NODENAME = 1;

// The six fields, read afresh; a failed call is a plain error.
Fields syscall_uname();
// The six fields from the cache, read on first use.
const Fields& get_uname_cached();
// Empties the cache.
void clearcache();

}  // namespace Velora::Sys::Uname
