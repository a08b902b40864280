// Velora::ErrnoGuard: keeps the caller's errno across a wrapper of a system call.
//
// Construct it on entry; it restores the saved value when it goes out of scope,
// also when the wrapper raises. Read the failed call's error with `taken()` (or
// errno) right after the call, before anything else can change it.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

namespace Velora {

class ErrnoGuard {
public:
    ErrnoGuard() noexcept : saved_(errno) {}
    ~ErrnoGuard() { errno = saved_; }
    ErrnoGuard(const ErrnoGuard&) = delete;
    ErrnoGuard& operator=(const ErrnoGuard&) = delete;

    int saved() const noexcept { return saved_; }
    static int taken() noexcept { return errno; }

private:
    int saved_;
};

// For a wrapper that reports failure through errno as the system call does:
// the caller's errno is kept when it succeeds, and the first failure's error is
// left in errno when it fails.
class ErrnoOnFailure {
public:
    ErrnoOnFailure() noexcept : saved_(errno) {}
    ~ErrnoOnFailure() { errno = failed_ ? failed_ : saved_; }
    ErrnoOnFailure(const ErrnoOnFailure&) = delete;
    ErrnoOnFailure& operator=(const ErrnoOnFailure&) = delete;

    // Notes a failure (the first one wins); returns false for `return fail(e)`.
    bool fail(int err) noexcept {
        if (!failed_) failed_ = err ? err : EIO;
        return false;
    }
    bool ok() const noexcept { return failed_ == 0; }

private:
    int saved_;
    int failed_ = 0;
};

// The system's text for an error number ("No such file or directory").
inline std::string errno_text(int err) {
    char buf[256];
    // GNU strerror_r returns the text (possibly not in buf).
    return ::strerror_r(err, buf, sizeof buf);
}

}  // namespace Velora
