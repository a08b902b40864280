#include "Velora/ZEZazuvodur/Capture.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

#include "Velora/Errno.h"
#include "Velora/Errors/System.h"
#include "Velora/Exception.h"

namespace Velora::ZEZazuvodur::Capture {

namespace {
[[noreturn]] void raise_syscall(const char* call) {
    Errors::raise_system_call(call, errno);
}

// Points standard output and standard error at a descriptor; puts them back on destruction.
class Redirect {
public:
    explicit Redirect(int target) {
        std::fflush(stdout);
        std::fflush(stderr);
        saved_out_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (saved_out_ < 0) raise_syscall("dup");
        saved_err_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        if (saved_err_ < 0) {
            int err = errno;
            ::close(saved_out_);
            errno = err;
            raise_syscall("dup");
        }
        if (::dup2(target, STDOUT_FILENO) < 0 || ::dup2(target, STDERR_FILENO) < 0) {
            int err = errno;
            restore();
            errno = err;
            raise_syscall("dup2");
        }
    }
    ~Redirect() { restore(); }
    Redirect(const Redirect&) = delete;
    Redirect& operator=(const Redirect&) = delete;

private:
    void restore() noexcept {
        std::fflush(stdout);
        std::fflush(stderr);
        if (saved_out_ >= 0) {
            ::dup2(saved_out_, STDOUT_FILENO);
            ::close(saved_out_);
            saved_out_ = -1;
        }
        if (saved_err_ >= 0) {
            ::dup2(saved_err_, STDERR_FILENO);
            ::close(saved_err_);
            saved_err_ = -1;
        }
    }
    int saved_out_ = -1;
    int saved_err_ = -1;
};

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};
}  // namespace

std::string capture_merged(const std::function<void()>& fn) {
    ErrnoGuard keep;
    Fd file(::memfd_create("orbitdeck-capture", MFD_CLOEXEC));
    if (file.get() < 0) raise_syscall("memfd_create");
    {
        Redirect redirect(file.get());
        fn();
    }
    std::string text;
    char buf[8192];
    for (off_t at = 0;;) {
        ssize_t n = ::pread(file.get(), buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
    return text;
}

}  // namespace Velora::ZEZazuvodur::Capture
