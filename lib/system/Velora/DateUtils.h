// Velora::DateUtils: date arithmetic in the local zone (or a zone given by
// name, set as TZ for the duration of the call).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Velora/Value.h"

namespace Velora::DateUtils {

// Days per month, index 1 to 12 (February of a common year).
inline constexpr std::array<int, 13> days_in = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// The units of add_local_interval and local_startof, smallest first.
inline constexpr std::array<std::string_view, 6> unit_index = {"second", "minute", "hour",
                                                               "day",    "month",  "year"};

// Days in a month (1-12) of a year; any other month is a plain error.
int month_last_day(int month, int year);
// A month's number from its number or its name ("Jan", "february"); absent when unknown.
Value month_num(const Value& month);
// From a time to the start of the next local month, in days (fractional) or seconds.
double days_til_month_end(std::int64_t time);
std::int64_t time_til_month_end(std::int64_t time);
// Whether a time falls in the current local month.
bool timestamp_is_in_this_month(std::int64_t time);
// The local date as YYYYMMDD (default now).
std::string get_yyymmdd(std::optional<std::int64_t> time = std::nullopt);
// The last second of a local year, month, day, hour or minute (the finest given).
std::int64_t get_last_second_of_ymdhm(std::optional<int> year, std::optional<int> month = std::nullopt,
                                      std::optional<int> day = std::nullopt,
                                      std::optional<int> hour = std::nullopt,
                                      std::optional<int> minute = std::nullopt);
// `time` plus `count` units. Seconds, minutes and hours are elapsed time; days,
// months and years move the local calendar date and keep the wall-clock time.
// When that wall-clock time does not exist on the new date, the step is taken
// in UTC instead.
std::int64_t add_local_interval(std::int64_t time, std::int64_t count, std::string_view unit,
                                std::string_view zone = {});
// The start of the local minute, hour, day, month or year of a time.
std::int64_t local_startof(std::int64_t time, std::string_view unit, std::string_view zone = {});

}  // namespace Velora::DateUtils
