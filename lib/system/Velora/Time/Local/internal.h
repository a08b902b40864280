// Velora::Time::Local internals, for the module and its tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Velora/Time/Local.h"

namespace Velora::Time::Local {

namespace detail {
// The offset in minutes for a time.
int offset_minutes(std::int64_t time);
// Forgets every cache (also what was seen of the zone file).
void clear_caches();
}  // namespace detail

}  // namespace Velora::Time::Local
