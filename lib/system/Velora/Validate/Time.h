// Velora::Validate::Time: checks of ISO 8601 date-times and epoch values that
// raise the invalid-argument error for bad ones.
#pragma once

#include <cstdint>
#include <string_view>

#include "Velora/Value.h"

namespace Velora::Validate::Time {

// The accepted ISO 8601 form: a date, optionally a time (minutes, optional
// seconds and fraction) and a zone. Groups 1 to 3 are year, month and day.
inline constexpr std::string_view ISO_REGEXP =
    "([0-9]{4})-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])"
    "(?:T(?:[01][0-9]|2[0-3]):[0-5][0-9](?::(?:[0-5][0-9]|60)(?:[.,][0-9]+)?)?"
    "(?:Z|[+-](?:[01][0-9]|2[0-3])(?::?[0-5][0-9])?)?)?";
inline constexpr std::string_view ISO_PREFIX = "(?:";
inline constexpr std::string_view ISO_SUFFIX = ")\\z";

inline constexpr std::uint64_t EPOCH_MAX = 67767976233521999ULL;

inline constexpr std::string_view BAD_ISO_TEMPLATE =
    "The value \"[_1]\" is not a valid ISO 8601 date-time (YYYY-MM-DD...).";
inline constexpr std::string_view BAD_EPOCH_TEMPLATE = "The value \"[_1]\" is not a valid epoch time in seconds.";

// Return nothing, or raise InvalidParameter with the refused value.
void iso_or_die(std::string_view text);
void epoch_or_die(const Value& value);

}  // namespace Velora::Validate::Time
