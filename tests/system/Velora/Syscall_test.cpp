/*
 * Holds the name-to-number table to the platform's own SYS_ constants, and checks which names the
 * lookup refuses and when a call's outcome counts as an error. The failure test goes through a
 * real write first, then feeds detail::check chosen pairs of result and errno, which a real call
 * could not be made to give on demand.
 */
#include "Velora/Syscall.h"
#include "Velora/Syscall/internal.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include "Velora/Errno.h"

namespace S = Velora::Syscall;

TEST(Syscall, TableMatchesThePlatform) {
    const std::map<std::string_view, long> platform = {
        {"close", SYS_close},
        {"fcntl", SYS_fcntl},
        {"getrandom", SYS_getrandom},
        {"getrlimit", SYS_getrlimit},
        {"getsid", SYS_getsid},
        {"gettimeofday", SYS_gettimeofday},
        {"inotify_add_watch", SYS_inotify_add_watch},
        {"inotify_init1", SYS_inotify_init1},
        {"inotify_rm_watch", SYS_inotify_rm_watch},
        {"lchown", SYS_lchown},
        {"sendfile", SYS_sendfile},
        {"setgroups", SYS_setgroups},
        {"setresgid", SYS_setresgid},
        {"setresuid", SYS_setresuid},
        {"setrlimit", SYS_setrlimit},
        {"setsid", SYS_setsid},
        {"splice", SYS_splice},
        {"umount2", SYS_umount2},
        {"write", SYS_write},
    };
    // Equal sizes and a successful at() for every entry tie the two tables together: a name that
    // platform lacks makes at() throw, so a call added to one table must be added to the other.
    ASSERT_EQ(S::NAME_TO_NUMBER.size(), platform.size());
    for (const auto& [name, number] : S::NAME_TO_NUMBER) {
        EXPECT_EQ(platform.at(name), number) << name;
        EXPECT_EQ(S::name_to_number(name), number);
    }
}

TEST(Syscall, NamesOutsideTheTableAreRefused) {
    // "close" is in the table, so "Close" shows that the lookup minds case.
    for (std::string_view name : {"fork", "", "execve", "Close"}) {
        try {
            S::name_to_number(name);
            ADD_FAILURE() << name;
        } catch (const Velora::PlainError& e) {
            EXPECT_NE(std::string(e.what()).find(std::string(name)), std::string::npos);
        }
    }
}

TEST(Syscall, FailureRaisesTheTypedErrorAndOnlyWithAnError) {
    try {
        // No descriptor is ever -1, so the kernel answers EBADF and nothing is written.
        S::write(-1, "x", 1);
        ADD_FAILURE() << "write to -1 succeeded";
    } catch (const Velora::Exception::Error& e) {
        EXPECT_TRUE(e.isa(S::SYSTEM_CALL_ERROR));
        EXPECT_EQ(e.get("name").to_string(), "write");
        EXPECT_EQ(e.get("errno").to_int(), EBADF);
        EXPECT_EQ(e.get("error").to_string(), Velora::errno_text(EBADF));
        ASSERT_EQ(e.get("arguments").size(), 3u);
        EXPECT_EQ(e.get("arguments").at(0).to_int(), -1);
        EXPECT_EQ(e.get("arguments").at(2).to_int(), 1);
        EXPECT_EQ(e.to_string_no_id(), "The system call \"write\" failed: " + Velora::errno_text(EBADF));
    }
    // -1 with error 0 is a result, not a failure.
    EXPECT_EQ(S::detail::check("getsid", -1, 0, {}), -1);
    // Errno has a meaning only beside a result of -1, so 7 comes back even with EPERM next to it.
    EXPECT_EQ(S::detail::check("getsid", 7, EPERM, {}), 7);
    EXPECT_THROW(S::detail::check("getsid", -1, EPERM, {}), Velora::Exception::Error);
}
