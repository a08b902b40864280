// Velora::Time: splitting epoch seconds into calendar parts and joining them
// again, in the process's local zone (TZ, else the system's zone file) or in UTC.
// Months are 1-12 and years are calendar years. The local forms follow a TZ
// changed during the run.
#pragma once

#include <cstdint>

namespace Velora::Time {

struct Parts {
    int second = 0;
    int minute = 0;
    int hour = 0;
    int day = 1;    // 1-31
    int month = 1;  // 1-12
    int year = 1970;
    int wday = 0;   // 0 is Sunday
    int yday = 0;   // 0-365
    int isdst = 0;
};

Parts localtime(std::int64_t time);
Parts gmtime(std::int64_t time);
// Epoch seconds of a local (or UTC) date and time; out-of-range parts are
// carried over (day 32 of January is 1 February). A time that cannot be
// represented is a plain error.
std::int64_t timelocal(int second, int minute, int hour, int day, int month, int year);
std::int64_t timegm(int second, int minute, int hour, int day, int month, int year);

}  // namespace Velora::Time
