// Velora::VLDATA: the settings of the account a request is served for.
//
// One process-wide map, empty at start. The localization handle replaces it
// with the logged-in user's settings file while it prepares (Velora/Locale.h)
// and reads LOCALE, LANG, RS and LOCALE_LOG_MISSING from it; the form reads
// DEMO (a demo account takes no uploads). Every reader sees the same map.
//
// The values come from a file and are untyped: vldata_text() is the one way
// to read a setting as text, and anything but a text or a number counts as
// unset there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Velora/Value.h"

namespace Velora {

extern Map VLDATA;

// The text of VLDATA's `key` when it is set: a text or a number, non-empty and
// not "0". Nothing for an absent key and for a list, map or other value.
std::optional<std::string> vldata_text(std::string_view key);

}  // namespace Velora
