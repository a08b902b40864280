/*
 * Reads the real-time clock and waits for fractional seconds, turning failures into typed errors.
 * Each system call is made under an ErrnoGuard, and its error number is handed on by value, so
 * building the message cannot disturb it.
 */
#include "Velora/TimeHiRes.h"

#include <sys/select.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "Velora/Errno.h"
#include "Velora/Exception.h"
#include "Velora/Rounding.h"

namespace Velora::TimeHiRes {

namespace {
[[noreturn]] void raise_clock_error(int err) {
    throw Exception::create(ERROR_TYPE, CLOCK_ERROR_TEMPLATE, {errno_text(err)});
}
}  // namespace

ClockTime clock_gettime() {
    ErrnoGuard keep;
    struct timespec ts{};
    // The system call itself, not the vDSO shortcut: its failure is what we report.
    if (::syscall(SYS_clock_gettime, CLOCK_REALTIME, &ts) == -1) raise_clock_error(errno);
    return {static_cast<std::int64_t>(ts.tv_sec), static_cast<std::int64_t>(ts.tv_nsec)};
}

double time() {
    ClockTime t = clock_gettime();
    // Near 1.7e9 seconds neighbouring doubles lie about 0.24 microseconds apart, so the
    // nanoseconds do not survive in full.
    return static_cast<double>(t.seconds) + static_cast<double>(t.nanoseconds) / 1e9;
}

TimeOfDay gettimeofday() {
    ErrnoGuard keep;
    struct timeval tv{};
    if (::syscall(SYS_gettimeofday, &tv, nullptr) == -1) raise_clock_error(errno);
    return {static_cast<std::int64_t>(tv.tv_sec), static_cast<std::int64_t>(tv.tv_usec)};
}

double sleep(double seconds) {
    ErrnoGuard keep;
    int err = 0;
    // A negative or non-number time-out is what select itself refuses.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 1e15) {
        // The upper bound also keeps the cast to time_t below in range; isfinite is needed because
        // NaN would pass both comparisons.
        err = EINVAL;
    } else {
        double whole = Rounding::floor(seconds);
        struct timeval tv{};
        tv.tv_sec = static_cast<time_t>(whole);
        tv.tv_usec = static_cast<suseconds_t>(Rounding::llround((seconds - whole) * 1e6));
        // Rounding can lift the fraction to a full second: 1.9999996 gives 1 s and 1000000 us,
        // carried here to 2 s and 0, as tv_usec must stay below a million.
        if (tv.tv_usec >= 1000000) {
            tv.tv_sec += 1;
            tv.tv_usec -= 1000000;
        }
        if (::select(0, nullptr, nullptr, nullptr, &tv) == -1) err = errno;
    }
    if (err && err != EINTR)
        throw Exception::create(ERROR_TYPE, SLEEP_ERROR_TEMPLATE, {seconds, errno_text(err)});
    return seconds;
}

}  // namespace Velora::TimeHiRes
