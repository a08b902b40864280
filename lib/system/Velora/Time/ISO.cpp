/*
 * Turns an ISO 8601 text into epoch seconds by reading digits at fixed positions. The form check
 * has to come first, since digits() and days_in_month() test nothing themselves. After it the day
 * is held against the length of its month, the date becomes a day count, and clock time and zone
 * offset are applied in seconds.
 */
#include "Velora/Time/ISO.h"

#include <string>

#include "Velora/Errors/System.h"
#include "Velora/Exception.h"
#include "Velora/Validate/Time.h"

namespace Velora::Time::ISO {

namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last. 1970-01-01 becomes year 1969
    // with era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    // Division truncates toward zero, so a negative year is shifted by 399 to round down; yoe then
    // stays within 0-399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : DAYS[m - 1];
}

int digits(std::string_view s, std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
}

}  // namespace

std::int64_t iso2unix(std::string_view text) {
    Validate::Time::iso_or_die(text);
    const int year = digits(text, 0, 4);
    const unsigned month = static_cast<unsigned>(digits(text, 5, 2));
    const unsigned day = static_cast<unsigned>(digits(text, 8, 2));
    if (day > days_in_month(year, month))
        throw Exception::create(Errors::INVALID_PARAMETER, Validate::Time::BAD_ISO_TEMPLATE, {std::string(text)});
    std::int64_t seconds = days_from_civil(year, month, day) * 86400;
    std::size_t i = 10;
    if (i < text.size() && text[i] == 'T') {
        seconds += digits(text, 11, 2) * 3600 + digits(text, 14, 2) * 60;
        i = 16;
        if (i < text.size() && text[i] == ':') {
            seconds += digits(text, 17, 2);
            i = 19;
            if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
                // Fraction digits are stepped over only to reach the zone; they add nothing to the
                // result.
                ++i;
                while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
            }
        }
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            const int sign = text[i] == '+' ? 1 : -1;
            std::int64_t offset = digits(text, i + 1, 2) * 3600;
            std::size_t m = i + 3;
            if (m < text.size() && text[m] == ':') ++m;
            if (m + 2 <= text.size()) offset += digits(text, m, 2) * 60;
            // A zone with a plus sign is ahead of UTC, so its offset is taken off: "+05:45"
            // subtracts 20700 seconds, "-03:30" adds 12600.
            seconds -= sign * offset;
        }
    }
    return seconds;
}

}  // namespace Velora::Time::ISO
