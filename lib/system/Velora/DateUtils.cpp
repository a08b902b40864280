/*
 * Does calendar arithmetic by splitting a timestamp into local fields, changing those and turning
 * them back into a timestamp. The interval and start-of-unit functions look their unit up in
 * unit_index, whose order decides which fields are touched, and run under a ZoneScope that swaps
 * TZ for the call. The month and last-second functions use whatever zone the process has. Unknown
 * units and oversized calendar counts raise PlainError.
 */
#include "Velora/DateUtils.h"

#include <cstdlib>
#include <ctime>
#include <limits>

#include "Velora/Errno.h"
#include "Velora/Exception.h"
#include "Velora/Time.h"

namespace Velora::DateUtils {

namespace {

// Sets TZ for one call and puts the previous value (or its absence) back.
class ZoneScope {
public:
    // An empty zone makes the object inert, so the process keeps its own TZ. The old value is
    // copied into a string because the pointer from getenv may not survive the setenv.
    explicit ZoneScope(std::string_view zone) : active_(!zone.empty()) {
        if (!active_) return;
        if (const char* old = std::getenv("TZ")) saved_ = old;
        ::setenv("TZ", std::string(zone).c_str(), 1);
        ::tzset();
    }
    // Runs on exceptions too, so a throw inside the scope does not leave the process in the other
    // zone. A TZ that was unset is unset again, which differs from an empty one.
    ~ZoneScope() {
        if (!active_) return;
        ErrnoGuard guard;
        if (saved_) ::setenv("TZ", saved_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    ZoneScope(const ZoneScope&) = delete;
    ZoneScope& operator=(const ZoneScope&) = delete;

private:
    bool active_;
    std::optional<std::string> saved_;
};

int unit_position(std::string_view unit) {
    for (std::size_t i = 0; i < unit_index.size(); ++i)
        if (unit_index[i] == unit) return static_cast<int>(i);
    return -1;
}

[[noreturn]] void unknown_unit(std::string_view unit) {
    throw PlainError("Unknown time unit \"" + std::string(unit) + "\".");
}

int checked_int(std::int64_t v) {
    if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min())
        throw PlainError("The interval is too large: " + std::to_string(v));
    return static_cast<int>(v);
}

// Adds to the calendar field of a unit (day, month or year).
void add_to(Time::Parts& p, int position, int count) {
    if (position == 3) p.day += count;
    else if (position == 4) p.month += count;
    else p.year += count;
}

bool same_wall_clock(const Time::Parts& a, const Time::Parts& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second;
}

}  // namespace

int month_last_day(int month, int year) {
    if (month < 1 || month > 12) throw PlainError("Invalid month number: " + std::to_string(month));
    if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) return 29;
    return days_in[static_cast<std::size_t>(month)];
}

Value month_num(const Value& month) {
    static constexpr std::string_view months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                  "jul", "aug", "sep", "oct", "nov", "dec"};
    if (month.is_absent() || !month.is_scalar()) return {};
    std::string text = month.to_string();
    bool digits = !text.empty();
    for (char c : text) digits = digits && c >= '0' && c <= '9';
    if (digits) return month;
    // Three letters decide, whatever their case: "February" becomes "feb" and gives 2. Text of
    // digits alone has already gone back as it came.
    std::string key = text.substr(0, 3);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (int i = 0; i < 12; ++i)
        if (months[i] == key) return i + 1;
    return {};
}

std::int64_t time_til_month_end(std::int64_t time) {
    Time::Parts p = Time::localtime(time);
    int month = p.month == 12 ? 1 : p.month + 1;
    int year = p.month == 12 ? p.year + 1 : p.year;
    // In December the next month is January of the year after. Subtracting real timestamps takes
    // in a daylight-saving change before the month ends.
    return Time::timelocal(0, 0, 0, 1, month, year) - time;
}

double days_til_month_end(std::int64_t time) {
    return static_cast<double>(time_til_month_end(time)) / 86400.0;
}

bool timestamp_is_in_this_month(std::int64_t time) {
    Time::Parts then = Time::localtime(time);
    Time::Parts now = Time::localtime(static_cast<std::int64_t>(std::time(nullptr)));
    return then.month == now.month && then.year == now.year;
}

std::string get_yyymmdd(std::optional<std::int64_t> time) {
    Time::Parts p = Time::localtime(time ? *time : static_cast<std::int64_t>(std::time(nullptr)));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", p.year, p.month, p.day);
    return buf;
}

std::int64_t get_last_second_of_ymdhm(std::optional<int> year, std::optional<int> month,
                                      std::optional<int> day, std::optional<int> hour,
                                      std::optional<int> minute) {
    if (!year) throw PlainError("Need year.");
    if (day && !month) throw PlainError("Need month for day");
    int m = month.value_or(1);
    int d = day.value_or(1);
    if (minute) return Time::timelocal(59, *minute, hour.value_or(0), d, m, *year);
    if (hour) return Time::timelocal(59, 59, *hour, d, m, *year);
    if (day) return Time::timelocal(59, 59, 23, *day, m, *year);
    // One second before the next month starts, which spares looking up the month's length:
    // February 2024 ends one second before 1 March. December falls to the next line, as does a
    // year alone.
    if (month && *month < 12) return Time::timelocal(0, 0, 0, 1, *month + 1, *year) - 1;
    return Time::timelocal(0, 0, 0, 1, 1, *year + 1) - 1;
}

std::int64_t add_local_interval(std::int64_t time, std::int64_t count, std::string_view unit,
                                std::string_view zone) {
    static constexpr std::int64_t seconds_per[] = {1, 60, 3600};
    int position = unit_position(unit);
    if (position < 0) unknown_unit(unit);
    ZoneScope scope(zone);
    // Elapsed units ignore the calendar, so 24 hours across a daylight-saving change can land on
    // another clock time than one day.
    if (position < 3) return time + count * seconds_per[position];
    int n = checked_int(count);
    Time::Parts local = Time::localtime(time);
    add_to(local, position, n);
    // What the date and time should read, normalised (31 February is 3 March).
    Time::Parts want = Time::gmtime(
        Time::timegm(local.second, local.minute, local.hour, local.day, local.month, local.year));
    std::int64_t result = Time::timelocal(want.second, want.minute, want.hour, want.day, want.month, want.year);
    // Converting back shows whether the zone really has that clock time; in a gap the fields come
    // back different.
    if (same_wall_clock(Time::localtime(result), want)) return result;
    // That wall-clock time does not exist in the zone (a daylight-saving gap):
    // take the step in UTC instead.
    Time::Parts utc = Time::gmtime(time);
    add_to(utc, position, n);
    return Time::timegm(utc.second, utc.minute, utc.hour, utc.day, utc.month, utc.year);
}

std::int64_t local_startof(std::int64_t time, std::string_view unit, std::string_view zone) {
    int position = unit_position(unit);
    // Position 0 is refused as well: "second" is in the table but has no start to find.
    if (position <= 0) unknown_unit(unit);
    ZoneScope scope(zone);
    Time::Parts p = Time::localtime(time);
    p.second = 0;
    // Fields below the unit are reset: for "month", at position 4, minutes and hours become 0 and
    // the day 1, while the month stays.
    if (position > 1) p.minute = 0;
    if (position > 2) p.hour = 0;
    if (position > 3) p.day = 1;
    if (position > 4) p.month = 1;
    return Time::timelocal(p.second, p.minute, p.hour, p.day, p.month, p.year);
}

}  // namespace Velora::DateUtils
