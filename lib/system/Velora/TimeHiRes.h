// Velora::TimeHiRes: the real-time clock with sub-second precision and a
// fractional sleep, by direct system calls.
//
// Every function keeps the caller's errno. A failed clock read raises a
// SystemCall error with the system error as its one argument; sleep raises
// one with the seconds asked and the system error.
#pragma once

#include <cstdint>
#include <string_view>

#include "Velora/Errors/System.h"

namespace Velora::TimeHiRes {

inline constexpr Exception::Type ERROR_TYPE = Errors::SYSTEM_CALL;
inline constexpr std::string_view CLOCK_ERROR_TEMPLATE =
    "Velora::TimeHiRes failed to read the real-time clock: error [_1]";
inline constexpr std::string_view SLEEP_ERROR_TEMPLATE =
    "Velora::TimeHiRes failed to wait [_1] seconds: select(2) failed with an error that is not EINTR: [_2].";

struct ClockTime {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
};

struct TimeOfDay {
    std::int64_t seconds = 0;
    std::int64_t microseconds = 0;
};

// (seconds, nanoseconds) of the real-time clock.
ClockTime clock_gettime();
// The real-time clock as one fractional number of seconds.
double time();
// (seconds, microseconds) of the time of day.
TimeOfDay gettimeofday();
// Waits `seconds` (fractional) with select on no descriptors. A signal ends
// the wait early without error. Returns `seconds` either way.
double sleep(double seconds);

}  // namespace Velora::TimeHiRes
