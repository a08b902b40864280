/*
 * Tests calendar arithmetic in local time, with fixed timestamps whose dates can be worked out by
 * hand. TzScope sets the process time zone for a test, and some calls take a zone of their own
 * instead. The zones are chosen for offsets that are not whole hours and for daylight saving
 * changes, where arithmetic on plain seconds would give wrong answers.
 */
#include "Velora/DateUtils.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>

#include "Velora/Exception.h"
#include "Velora/Time.h"
#include "support/ZoneScope.h"

namespace D = Velora::DateUtils;
using Velora::Value;
using VeloraTest::TzScope;

TEST(DateUtils, MonthLastDay) {
    struct Case {
        int month, year, days;
    };
    // The table covers the century rule: 2000 is divisible by 400 and is a leap year, 1900 is not.
    for (Case c : {Case{2, 2024, 29}, Case{2, 2000, 29}, Case{2, 1900, 28}, Case{2, 2023, 28},
                   Case{4, 2023, 30}, Case{1, 2023, 31}, Case{12, 2023, 31}})
        EXPECT_EQ(D::month_last_day(c.month, c.year), c.days) << c.month << "/" << c.year;
    EXPECT_THROW(D::month_last_day(0, 2024), Velora::PlainError);
    EXPECT_THROW(D::month_last_day(13, 2024), Velora::PlainError);
}

TEST(DateUtils, MonthNum) {
    EXPECT_TRUE(D::month_num(Value()).is_absent());
    // A numeric text comes back unchanged, leading zero included, so the result is not always an
    // integer. Names match in any case, short or full, and an unknown one gives an absent value.
    EXPECT_EQ(D::month_num("07"), Value("07"));
    EXPECT_EQ(D::month_num(3), Value(3));
    EXPECT_EQ(D::month_num("Jan"), Value(1));
    EXPECT_EQ(D::month_num("DECEMBER"), Value(12));
    EXPECT_TRUE(D::month_num("foo").is_absent());
}

TEST(DateUtils, LastSecondAndMonthEnd) {
    TzScope tz("UTC");
    // Parts left out are filled to the end of the period: the year alone gives 31 December 2024,
    // 23:59:59.
    EXPECT_EQ(D::get_last_second_of_ymdhm(2024), 1735689599);
    EXPECT_EQ(D::get_last_second_of_ymdhm(2024, 12), 1735689599);
    EXPECT_EQ(D::get_last_second_of_ymdhm(2024, 2), 1709251199);
    EXPECT_EQ(D::get_last_second_of_ymdhm(2024, 2, 10), 1707609599);
    EXPECT_EQ(D::get_last_second_of_ymdhm(2024, 2, 10, 5), 1707544799);
    EXPECT_EQ(D::get_last_second_of_ymdhm(2024, 2, 10, 5, 7), 1707541679);
    // A part may not be given without the larger one before it: a month needs a year and a day
    // needs a month.
    EXPECT_THROW(D::get_last_second_of_ymdhm(std::nullopt, 2), Velora::PlainError);
    EXPECT_THROW(D::get_last_second_of_ymdhm(2024, std::nullopt, 3), Velora::PlainError);
    // The time is noon on 28 February 2024, 36 hours before 1 March. The count runs to the first
    // second of the next month, not to the last of this one.
    EXPECT_EQ(D::time_til_month_end(1709121600), 129600);
    EXPECT_DOUBLE_EQ(D::days_til_month_end(1709121600), 1.5);
    tz.set("Asia/Kathmandu");
    EXPECT_EQ(D::get_yyymmdd(1717200000), "20240601");
    // In Kathmandu the month ends 5:45 before it does in UTC.
    EXPECT_EQ(D::time_til_month_end(1709121600), 129600 - 20700);
    // In this notation a positive offset lies west of Greenwich, so the zone is 30 minutes behind
    // UTC and midnight on 1 June is still 31 May.
    tz.set("<-0030>0:30");
    EXPECT_EQ(D::get_yyymmdd(1717200000), "20240531");
    std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    EXPECT_TRUE(D::timestamp_is_in_this_month(now));
    EXPECT_FALSE(D::timestamp_is_in_this_month(now - 400 * 86400));
}

TEST(DateUtils, LocalIntervalsAcrossDaylightSaving) {
    TzScope tz("UTC");
    const std::string sydney = "Australia/Sydney";
    struct Case {
        std::int64_t time, count;
        const char* unit;
        std::int64_t want;
    };
    // Days and months move the local calendar date and keep the clock time, while smaller units
    // add plain seconds. The first two rows show it: one day is 90000 seconds there, 24 hours are
    // 86400.
    const Case cases[] = {
        // Noon on 6 April 2024 (AEDT) plus a day is noon on 7 April (AEST): 25 hours.
        {1712365200, 1, "day", 1712455200},
        {1712365200, 24, "hour", 1712365200 + 86400},
        {1712365200, 90, "minute", 1712365200 + 5400},
        {1712365200, -30, "second", 1712365200 - 30},
        // 31 January plus a month is 2 March (31 February carried over).
        {1706662800, 1, "month", 1709341200},
        // 02:30 on 6 October 2024 does not exist in Sydney: the day is added in UTC.
        {1728059400, 1, "day", 1728059400 + 86400},
    };
    for (const auto& c : cases)
        EXPECT_EQ(D::add_local_interval(c.time, c.count, c.unit, sydney), c.want) << c.unit;
    EXPECT_EQ(std::string(std::getenv("TZ")), "UTC");  // the zone was set for the call only
    ::unsetenv("TZ");
    // Run with TZ unset, because restoring it must remove the variable again and not leave it set
    // to an empty text.
    D::add_local_interval(0, 1, "day", sydney);
    EXPECT_EQ(std::getenv("TZ"), nullptr);
    EXPECT_THROW(D::add_local_interval(0, 1, "week"), Velora::PlainError);
}

TEST(DateUtils, LocalStartOf) {
    TzScope tz("UTC");
    const std::string kathmandu = "Asia/Kathmandu";
    // 2024-06-01 05:45:00 in Kathmandu is 1717200000; take 07:08:09 on 15 June.
    std::int64_t t = 1717200000 + 14 * 86400 + (1 * 3600 + 23 * 60 + 9);
    struct Case {
        const char* unit;
        std::int64_t want;
    };
    // The offset of 5:45 makes even the hour sensitive to the zone: 07:00 in Kathmandu is 01:15
    // UTC, so rounding the timestamp down to a multiple of 3600 would miss it.
    const Case cases[] = {{"minute", t - 9},
                          {"hour", t - 8 * 60 - 9},
                          {"day", 1717200000 + 14 * 86400 - (5 * 3600 + 45 * 60)},
                          {"month", 1717200000 - (5 * 3600 + 45 * 60)},
                          {"year", 1704046500}};
    for (const auto& c : cases) EXPECT_EQ(D::local_startof(t, c.unit, kathmandu), c.want) << c.unit;
    // A second is accepted as an interval to add but not as a unit to start from.
    EXPECT_THROW(D::local_startof(t, "second"), Velora::PlainError);
    EXPECT_THROW(D::local_startof(t, "fortnight"), Velora::PlainError);
}

TEST(TimeParts, SplitAndJoin) {
    TzScope tz("America/St_Johns");
    // The timestamp is noon UTC on 1 July 2024, and the zone is 2:30 behind in summer. Month and
    // year are calendar values here, not the offsets from 0 and 1900 of struct tm.
    Velora::Time::Parts p = Velora::Time::localtime(1719835200);
    EXPECT_EQ(p.year, 2024);
    EXPECT_EQ(p.month, 7);
    EXPECT_EQ(p.day, 1);
    EXPECT_EQ(p.hour, 9);
    EXPECT_EQ(p.minute, 30);
    EXPECT_EQ(Velora::Time::timelocal(0, 30, 9, 1, 7, 2024), 1719835200);
    EXPECT_EQ(Velora::Time::timelocal(0, 30, 9, 31, 6, 2024), 1719835200);  // 31 June is 1 July
    EXPECT_EQ(Velora::Time::timegm(0, 0, 12, 1, 7, 2024), 1719835200);
    // The C library counts years from 1900, and that subtraction would overflow an int for this
    // year, so it must be refused.
    EXPECT_THROW(Velora::Time::timelocal(0, 0, 0, 1, 1, INT_MIN), Velora::PlainError);
}
