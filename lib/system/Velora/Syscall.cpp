/*
 * Turns failed kernel calls into exceptions that carry the call's name, errno and arguments. Each
 * wrapper gives run() a name, a lambda listing the arguments for the error, and the raw values.
 * run() finds the number, makes the call and hands a failure to detail::check, which throws; other
 * results go back to the caller unchanged.
 */
#include "Velora/Syscall.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "Syscall/internal.h"
#include "Velora/Errno.h"

namespace Velora::Syscall {

namespace {

// Pointers appear in the error's argument list by address only.
Value ptr(const void* p) {
    // A 64-bit address needs 19 bytes at most: "0x", 16 digits and the NUL.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return Value(std::string(buf));
}

// A null path is listed as an empty Value, since std::string cannot be built from a null pointer.
Value path_arg(const char* p) { return p ? Value(std::string(p)) : Value(); }

// Runs a table call. `args` builds the argument list for the error only when
// the call failed, so the successful path allocates nothing.
template <typename ArgsFn, typename... A>
long run(std::string_view name, ArgsFn args, A... a) {
    ErrnoGuard guard;
    // An unknown name throws here, before any system call is made.
    long number = name_to_number(name);
    // Cleared first, so that an old errno cannot turn a legitimate -1 result into a failure.
    errno = 0;
    // syscall is variadic, so every argument is widened to long; a bare int could leave the upper
    // half of its register undefined.
    long result = ::syscall(number, static_cast<long>(a)...);
    // Saved before args() runs, because its allocations may change errno.
    int err = errno;
    if (result == -1 && err != 0) return detail::check(name, result, err, args());
    return result;
}

// run() converts with static_cast, which does not accept pointers, so they are made integers here.
template <typename T>
long as_long(T* p) {
    return static_cast<long>(reinterpret_cast<std::intptr_t>(p));
}

}  // namespace

long name_to_number(std::string_view name) {
    for (const auto& [n, number] : NAME_TO_NUMBER)
        if (n == name) return number;
    throw PlainError("Unknown system call name \"" + std::string(name) + "\".");
}

Exception::Error error(std::string_view name, int err, List arguments) {
    return Errors::system_call_error(name, err, {{"arguments", Value(std::move(arguments))}});
}

namespace detail {
long check(std::string_view name, long result, int err, const List& arguments) {
    // Both conditions must hold: -1 with err 0 is returned as an ordinary result.
    if (result == -1 && err != 0) throw error(name, err, arguments);
    return result;
}
}  // namespace detail

long close(int fd) {
    return run("close", [&] { return List{fd}; }, fd);
}

long fcntl(int fd, int cmd, long arg) {
    return run("fcntl", [&] { return List{fd, cmd, arg}; }, fd, cmd, arg);
}

long getrandom(void* buf, std::size_t len, unsigned flags) {
    return run("getrandom", [&] { return List{ptr(buf), len, flags}; }, as_long(buf), len, flags);
}

long getrlimit(int resource, struct rlimit* limit) {
    return run("getrlimit", [&] { return List{resource, ptr(limit)}; }, resource, as_long(limit));
}

long getsid(pid_t pid) {
    return run("getsid", [&] { return List{pid}; }, pid);
}

long gettimeofday(struct timeval* tv) {
    // The time zone argument is always null: 0L for the kernel, an empty Value in the error's
    // list.
    return run("gettimeofday", [&] { return List{ptr(tv), Value()}; }, as_long(tv), 0L);
}

long inotify_add_watch(int fd, const char* path, std::uint32_t mask) {
    return run("inotify_add_watch", [&] { return List{fd, path_arg(path), mask}; }, fd, as_long(path),
               mask);
}

long inotify_init1(int flags) {
    return run("inotify_init1", [&] { return List{flags}; }, flags);
}

long inotify_rm_watch(int fd, int wd) {
    return run("inotify_rm_watch", [&] { return List{fd, wd}; }, fd, wd);
}

long lchown(const char* path, uid_t owner, gid_t group) {
    return run("lchown", [&] { return List{path_arg(path), owner, group}; }, as_long(path), owner,
               group);
}

long sendfile(int out_fd, int in_fd, off_t* offset, std::size_t count) {
    return run("sendfile", [&] { return List{out_fd, in_fd, ptr(offset), count}; }, out_fd, in_fd,
               as_long(offset), count);
}

// On Linux the raw call changes the calling thread's groups only, unlike the C library's function,
// which applies the change to all threads; setresgid and setresuid below behave likewise.
long setgroups(std::size_t size, const gid_t* list) {
    return run("setgroups", [&] { return List{size, ptr(list)}; }, size, as_long(list));
}

long setresgid(gid_t rgid, gid_t egid, gid_t sgid) {
    return run("setresgid", [&] { return List{rgid, egid, sgid}; }, rgid, egid, sgid);
}

long setresuid(uid_t ruid, uid_t euid, uid_t suid) {
    return run("setresuid", [&] { return List{ruid, euid, suid}; }, ruid, euid, suid);
}

long setrlimit(int resource, const struct rlimit* limit) {
    return run("setrlimit", [&] { return List{resource, ptr(limit)}; }, resource, as_long(limit));
}

long setsid() {
    return run("setsid", [] { return List{}; });
}

long splice(int fd_in, off_t* off_in, int fd_out, off_t* off_out, std::size_t len, unsigned flags) {
    return run("splice", [&] { return List{fd_in, ptr(off_in), fd_out, ptr(off_out), len, flags}; },
               fd_in, as_long(off_in), fd_out, as_long(off_out), len, flags);
}

long umount2(const char* target, int flags) {
    return run("umount2", [&] { return List{path_arg(target), flags}; }, as_long(target), flags);
}

// May return less than count after a short write, and an EINTR is thrown like any other error;
// continuing or retrying is left to the caller.
long write(int fd, const void* buf, std::size_t count) {
    return run("write", [&] { return List{fd, ptr(buf), count}; }, fd, as_long(buf), count);
}

}  // namespace Velora::Syscall
