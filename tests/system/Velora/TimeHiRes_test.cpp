/*
 * Exercises the clock reads and the sleep, first against the real kernel and then with their
 * system calls made to fail. Many tests plant an odd errno value beforehand and look for it
 * afterwards, because these functions must leave errno as they found it on success and on error.
 * The failing calls are set up in a forked child, which sends its findings back as text for the
 * parent to compare.
 */
#include "Velora/TimeHiRes.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <csignal>
#include <cstddef>
#include <ctime>
#include <functional>
#include <string>

#include "Velora/Errno.h"
#include "Velora/Exception.h"
#include "support/TestSupport.h"

namespace T = Velora::TimeHiRes;

namespace {
// Sleeps are timed on this clock because setting the wall clock does not move it.
double monotonic() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
}  // namespace

TEST(TimeHiRes, ClockReadsAgreeAndTimeHasAFractionThatMoves) {
    T::ClockTime c = T::clock_gettime();
    T::TimeOfDay d = T::gettimeofday();
    EXPECT_GE(c.nanoseconds, 0);
    EXPECT_LT(c.nanoseconds, 1000000000);
    EXPECT_GE(d.microseconds, 0);
    EXPECT_LT(d.microseconds, 1000000);
    // The clocks are read one after the other, so a new second may begin in between; a difference
    // of 1 is allowed.
    EXPECT_LE(std::llabs(c.seconds - d.seconds), 1);
    double a = T::time();
    double b = a;
    // Around 1.7e9 seconds a double moves in steps of about 0.24 microseconds, so two quick reads
    // may be equal. The loop waits for a change, and its bound keeps a clock that stands still
    // from hanging the test.
    for (int i = 0; i < 1000000 && b == a; ++i) b = T::time();
    EXPECT_GT(b, a);
    bool fraction = false;
    // A read may fall on a whole second by chance, hence up to five tries.
    for (int i = 0; i < 5 && !fraction; ++i) fraction = T::time() != static_cast<double>(static_cast<long long>(T::time()));
    EXPECT_TRUE(fraction);
}

TEST(TimeHiRes, SleepWaitsAndReturnsWhatItWasAsked) {
    errno = 77;
    double start = monotonic();
    EXPECT_EQ(T::sleep(0.05), 0.05);
    // Asks for 50 ms and accepts 45 ms as the least. There is no upper bound, as a busy machine
    // may wake the process late.
    EXPECT_GE(monotonic() - start, 0.045);
    EXPECT_EQ(errno, 77);
    EXPECT_EQ(T::sleep(0), 0.0);
}

namespace {
// Does nothing but must be installed: the default action of SIGALRM ends the process, and an
// ignored signal would not interrupt select.
void on_alarm(int) {}
}  // namespace

TEST(TimeHiRes, ASignalEndsTheSleepEarlyAndItStillReturnsTheAskedValue) {
    struct sigaction sa{}, old{};
    sa.sa_handler = on_alarm;  // no SA_RESTART: select returns EINTR
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(::sigaction(SIGALRM, &sa, &old), 0);
    itimerval timer{};
    // 20000 microseconds are 20 ms; it_interval stays zero, so the alarm fires once.
    timer.it_value.tv_usec = 20000;
    ASSERT_EQ(::setitimer(ITIMER_REAL, &timer, nullptr), 0);
    errno = 5;
    double start = monotonic();
    double got = T::sleep(30.0);
    double took = monotonic() - start;
    // Copied at once, because the calls that follow may change errno.
    int kept = errno;
    ::sigaction(SIGALRM, &old, nullptr);
    EXPECT_EQ(got, 30.0);
    EXPECT_LT(took, 20.0);  // ended by the signal, not by the time-out
    EXPECT_EQ(kept, 5);
}

TEST(TimeHiRes, BadSleepTimeRaisesTheTypedError) {
    errno = 9;
    // NaN compares false with every number, so a check for negative values alone would let it
    // through.
    for (double bad : {-1.0, std::nan("")}) {
        try {
            T::sleep(bad);
            ADD_FAILURE() << "no error for " << bad;
        } catch (const Velora::Exception::Error& e) {
            EXPECT_TRUE(e.isa(T::ERROR_TYPE));
            EXPECT_NE(e.to_string_no_id().find(Velora::errno_text(EINVAL)), std::string::npos) << e.to_string_no_id();
        }
    }
    EXPECT_EQ(errno, 9);
}

namespace {
// In a forked child, makes the clock and select system calls fail with EPERM,
// runs `body` and returns what it wrote.
std::string with_failing_syscalls(const std::function<std::string()>& body) {
    // A seccomp filter cannot be taken off again, so it goes into a child and the test process
    // keeps working clocks.
    auto r = VeloraTest::run_forked([&] {
        std::string out;
        // Both select and pselect6 are listed because libc may carry out select() through either.
        // A clock read answered in user space by the vDSO never enters the kernel and would not
        // meet the filter.
        if (!VeloraTest::fail_syscalls({long(SYS_clock_gettime), long(SYS_gettimeofday), long(SYS_select),
                                        long(SYS_pselect6)},
                                       EPERM))
            out = "seccomp unavailable";
        else
            out = body();
        ssize_t ignored = ::write(1, out.data(), out.size());
        (void)ignored;
        // Leaves without exit handlers or the rest of the test run, which belong to the parent.
        _exit(0);
    });
    return r.out;
}

// "type|text|errno" of the error `call` raises.
std::string failure_of(const std::function<void()>& call) {
    errno = 33;
    try {
        call();
        return "no error";
    } catch (const Velora::Exception::Error& e) {
        // Saved before the strings are built, since allocation may change errno.
        int kept = errno;
        return (e.isa(T::ERROR_TYPE) ? "SystemCall|" : "other|") + e.to_string_no_id() + "|" + std::to_string(kept);
    }
}
}  // namespace

TEST(TimeHiRes, FailedSystemCallsRaiseSystemCallErrorsAndKeepErrno) {
    std::string eperm = Velora::errno_text(EPERM);
    std::string clock_text = Velora::Exception::interpolate(T::CLOCK_ERROR_TEMPLATE, {eperm});
    std::string sleep_text = Velora::Exception::interpolate(T::SLEEP_ERROR_TEMPLATE, {0.25, eperm});
    // The child only reports text; an expectation that failed there would be lost to the parent's
    // test result.
    std::string got = with_failing_syscalls([] {
        return failure_of([] { T::clock_gettime(); }) + "\n" + failure_of([] { T::time(); }) + "\n" +
               failure_of([] { T::gettimeofday(); }) + "\n" + failure_of([] { T::sleep(0.25); });
    });
    if (got == "seccomp unavailable") GTEST_SKIP() << got;
    std::string clock_line = "SystemCall|" + clock_text + "|33\n";
    // The three clock functions share one error text, so the same line is expected three times.
    // EPERM is not EINTR, so here the sleep raises instead of returning 0.25.
    EXPECT_EQ(got, clock_line + clock_line + clock_line + "SystemCall|" + sleep_text + "|33");
}
