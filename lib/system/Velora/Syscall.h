// Velora::Syscall: the system calls this system makes directly, by name.
//
// The table below names the only calls that may be made this way; each has a
// typed wrapper here, and nothing outside this module runs a free-form numbered
// call. Every wrapper keeps the caller's errno and, when the kernel reports
// -1 with a non-zero error, raises the typed error SystemCall carrying the
// call's name (`name`), the error text (`error`), its number (`errno`) and the
// remaining arguments (`arguments`). Any other result, -1 with error 0
// included, is returned unchanged.
#pragma once

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "Velora/Errors/System.h"
#include "Velora/Exception.h"

namespace Velora::Syscall {

// The system-call error type (shared with the clock functions).
inline constexpr Exception::Type SYSTEM_CALL_ERROR = Errors::SYSTEM_CALL;

// Name to the platform's number (Linux x86-64).
inline constexpr std::array<std::pair<std::string_view, long>, 19> NAME_TO_NUMBER{{
    {"close", 3},
    {"fcntl", 72},
    {"getrandom", 318},
    {"getrlimit", 97},
    {"getsid", 124},
    {"gettimeofday", 96},
    {"inotify_add_watch", 254},
    {"inotify_init1", 294},
    {"inotify_rm_watch", 255},
    {"lchown", 94},
    {"sendfile", 40},
    {"setgroups", 116},
    {"setresgid", 119},
    {"setresuid", 117},
    {"setrlimit", 160},
    {"setsid", 112},
    {"splice", 275},
    {"umount2", 166},
    {"write", 1},
}};

// The number of a call in the table; a plain error for any other name.
long name_to_number(std::string_view name);

// The error a failed call raises (also for code that reports a failure of one
// of these calls made another way, and for tests that stand in for a call).
Exception::Error error(std::string_view name, int err, List arguments = {});

// Typed wrappers, one per table entry.
long close(int fd);
long fcntl(int fd, int cmd, long arg = 0);
long getrandom(void* buf, std::size_t len, unsigned flags);
long getrlimit(int resource, struct rlimit* limit);
long getsid(pid_t pid);
long gettimeofday(struct timeval* tv);
long inotify_add_watch(int fd, const char* path, std::uint32_t mask);
long inotify_init1(int flags);
long inotify_rm_watch(int fd, int wd);
long lchown(const char* path, uid_t owner, gid_t group);
long sendfile(int out_fd, int in_fd, off_t* offset, std::size_t count);
long setgroups(std::size_t size, const gid_t* list);
long setresgid(gid_t rgid, gid_t egid, gid_t sgid);
long setresuid(uid_t ruid, uid_t euid, uid_t suid);
long setrlimit(int resource, const struct rlimit* limit);
long setsid();
long splice(int fd_in, off_t* off_in, int fd_out, off_t* off_out, std::size_t len, unsigned flags);
long umount2(const char* target, int flags);
long write(int fd, const void* buf, std::size_t count);

}  // namespace Velora::Syscall
