// Child processes for the lock tests: run a function in a fork, wait for it.
#pragma once

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "Velora/Exception.h"
#include "Velora/SafeFile.h"

namespace LockTest {

// Forks; the child runs fn and exits with its result (99 when it raised).
inline pid_t spawn(const std::function<int()>& fn) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int rc = 99;
        try {
            rc = fn();
        } catch (...) {
            std::string msg = Velora::Exception::current_error_string() + "\n";
            ssize_t ignored = ::write(2, msg.data(), msg.size());
            (void)ignored;
        }
        ::_exit(rc);
    }
    return pid;
}

// Waits for a child; its exit code, or 128 + signal.
inline int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

inline int run_in_child(const std::function<int()>& fn) { return reap(spawn(fn)); }

// A process id that no longer exists (a child that ended and was reaped).
inline pid_t dead_pid() {
    pid_t pid = spawn([] { return 0; });
    reap(pid);
    return pid;
}

// A pipe used to tell the parent that the child reached a point.
struct Signal {
    int fds[2] = {-1, -1};
    Signal() {
        if (::pipe(fds) != 0) std::abort();
    }
    ~Signal() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void notify() const {
        char c = 1;
        ssize_t ignored = ::write(fds[1], &c, 1);
        (void)ignored;
    }
    void wait() const {
        char c;
        ssize_t ignored = ::read(fds[0], &c, 1);
        (void)ignored;
    }
};

// Runs fn in a traced child and kills it at its `step`-th system-call stop
// (each call stops on entry and on return, so a kill lands before or after
// every call fn makes). Returns 0 when the child was killed there, else 1 +
// the child's exit code (fn ended before that stop). The child ends with
// _exit, so nothing runs after fn.
inline int kill_at_step(const std::function<int()>& fn, int step) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::raise(SIGSTOP);
        int rc = 99;
        try {
            rc = fn();
        } catch (...) {
        }
        ::_exit(rc);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);  // stopped before fn
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
    int seen = 0, pass = 0;
    while (true) {
        ::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(pass)));
        if (::waitpid(pid, &status, 0) < 0 || WIFEXITED(status) || WIFSIGNALED(status))
            return WIFEXITED(status) ? 1 + WEXITSTATUS(status) : 1 + 128 + WTERMSIG(status);
        pass = 0;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            pass = WSTOPSIG(status);  // a signal of its own: delivered
            continue;
        }
        if (++seen == step) break;
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return 0;
}

// A child that takes the lock file of `data` and holds it until it is killed;
// returns once the lock is held.
inline pid_t spawn_holder_until_killed(const std::string& data) {
    Signal ready;
    pid_t pid = spawn([&] {
        auto lock = Velora::SafeFile::safelock(data);
        ready.notify();
        ::pause();
        return lock ? 0 : 1;
    });
    ready.wait();
    return pid;
}

}  // namespace LockTest
