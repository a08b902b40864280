// The process id in a child that no fork handler saw.
#include "Velora/Sys/Pid.h"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

TEST(PidTest, ChildOfARawCloneHasItsOwnId) {
    const pid_t parent = Velora::Sys::Pid::current();
    EXPECT_EQ(parent, ::getpid());
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // A clone made by the system call itself: no fork handler runs in the child.
    long child = ::syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        const long ids[2] = {static_cast<long>(Velora::Sys::Pid::current()), ::syscall(SYS_getpid)};
        ssize_t n = ::write(fds[1], ids, sizeof ids);
        ::_exit(n == static_cast<ssize_t>(sizeof ids) ? 0 : 1);
    }
    ::close(fds[1]);
    long ids[2] = {};
    ssize_t n = ::read(fds[0], ids, sizeof ids);
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(static_cast<pid_t>(child), &status, 0), child);
    ASSERT_EQ(n, static_cast<ssize_t>(sizeof ids));
    EXPECT_EQ(ids[1], child);
    EXPECT_EQ(ids[0], child) << "the parent's id is " << parent;
}
