// Velora::Time::ISO: ISO 8601 date-times to epoch seconds.
//
// A small layer of our own for a facility of the surrounding product. The
// accepted form is Velora::Validate::Time's; on top of it the date must exist
// (no 30 February) or the text is refused with the same invalid-argument
// error. A leap second (:60) is the first second of the next minute; a time
// without a zone is UTC.
#pragma once

#include <cstdint>
#include <string_view>

namespace Velora::Time::ISO {

std::int64_t iso2unix(std::string_view text);

}  // namespace Velora::Time::ISO
