/*
 * Converts between epoch seconds and calendar parts through the C library, with the offsets of
 * std::tm (months from 0, years from 1900) handled in from_tm() and to_tm(). Splitting and joining
 * each have a local and a UTC form; the local pair calls tzset() first, so that a changed TZ takes
 * effect. Each public function holds an ErrnoGuard, and a failed conversion ends in
 * unrepresentable().
 */
#include "Velora/Time.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <string>

#include "Velora/Errno.h"
#include "Velora/Exception.h"

namespace Velora::Time {

namespace {

Parts from_tm(const std::tm& tm) {
    return Parts{tm.tm_sec, tm.tm_min, tm.tm_hour, tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900,
                 tm.tm_wday, tm.tm_yday, tm.tm_isdst};
}

[[noreturn]] void unrepresentable(int year, int month, int day);

std::tm to_tm(int second, int minute, int hour, int day, int month, int year) {
    // Keeps the two subtractions below from overflowing int: INT_MIN + 1900 is the lowest year
    // that still fits.
    if (year < INT_MIN + 1900 || month < INT_MIN + 1) unrepresentable(year, month, day);
    std::tm tm{};
    tm.tm_sec = second;
    tm.tm_min = minute;
    tm.tm_hour = hour;
    tm.tm_mday = day;
    tm.tm_mon = month - 1;
    tm.tm_year = year - 1900;
    // Minus one leaves it to mktime to decide whether summer time applies on that date.
    tm.tm_isdst = -1;
    return tm;
}

[[noreturn]] void unrepresentable(int year, int month, int day) {
    throw PlainError("The date " + std::to_string(year) + "-" + std::to_string(month) + "-" +
                     std::to_string(day) + " cannot be represented as epoch seconds.");
}

}  // namespace

Parts localtime(std::int64_t time) {
    ErrnoGuard guard;
    ::tzset();  // localtime_r alone would keep a zone read earlier
    std::time_t t = static_cast<std::time_t>(time);
    std::tm tm{};
    if (!::localtime_r(&t, &tm)) unrepresentable(0, 0, 0);
    return from_tm(tm);
}

Parts gmtime(std::int64_t time) {
    ErrnoGuard guard;
    std::time_t t = static_cast<std::time_t>(time);
    std::tm tm{};
    if (!::gmtime_r(&t, &tm)) unrepresentable(0, 0, 0);
    return from_tm(tm);
}

std::int64_t timelocal(int second, int minute, int hour, int day, int month, int year) {
    ErrnoGuard guard;
    ::tzset();
    std::tm tm = to_tm(second, minute, hour, day, month, year);
    errno = 0;
    std::time_t t = ::mktime(&tm);
    // -1 is also a real time, one second before the epoch, so only a non-zero errno marks a
    // failure. That is why errno is cleared just before the call.
    if (t == static_cast<std::time_t>(-1) && errno != 0) unrepresentable(year, month, day);
    return static_cast<std::int64_t>(t);
}

std::int64_t timegm(int second, int minute, int hour, int day, int month, int year) {
    ErrnoGuard guard;
    std::tm tm = to_tm(second, minute, hour, day, month, year);
    tm.tm_isdst = 0;
    errno = 0;
    std::time_t t = ::timegm(&tm);
    if (t == static_cast<std::time_t>(-1) && errno != 0) unrepresentable(year, month, day);
    return static_cast<std::int64_t>(t);
}

}  // namespace Velora::Time
