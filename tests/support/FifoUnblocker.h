// A guard for tests that put a FIFO where a file belongs: a reader that would
// block on it forever is woken instead, and the test learns that it blocked.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace VeloraTest {

// From `delay_ms` on, a child process opens the FIFO's writing end whenever a
// reader waits on it (and closes it again: the reader sees the end of the
// file). had_to() stops the child and tells whether it ever did.
class FifoUnblocker {
public:
    explicit FifoUnblocker(const std::string& fifo, int delay_ms = 3000) {
        if (::pipe(fds_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds_[0]);
            ::usleep(static_cast<useconds_t>(delay_ms) * 1000);
            for (;;) {
                int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    (void)!::write(fds_[1], "u", 1);
                    ::close(fd);
                }
                ::usleep(10000);
            }
        }
        ::close(fds_[1]);
        fds_[1] = -1;
    }
    ~FifoUnblocker() { had_to(); }
    FifoUnblocker(const FifoUnblocker&) = delete;
    FifoUnblocker& operator=(const FifoUnblocker&) = delete;

    bool had_to() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
            char c;
            woke_ = ::read(fds_[0], &c, 1) == 1;
            ::close(fds_[0]);
        }
        return woke_;
    }

private:
    int fds_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool woke_ = false;
};

}  // namespace VeloraTest
