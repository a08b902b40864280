// Velora::HTTP::QueryString::Legacy: URL-encoded text into named parameters.
//
// Every occurrence of a name is kept: the first under the name, the second
// under "name-0", the third under "name-1", ... (counted per decoded name). A
// piece without "=" gives an absent value, "name=" an empty one. Only names and
// values holding a character of DECODE_TRIGGERS are decoded. The result keeps
// the order of the text.
#pragma once

#include <string_view>

#include "Velora/Value.h"

namespace Velora::HTTP::QueryString::Legacy {

// Everything that uri_decode_str rewrites starts with one of these.
inline constexpr std::string_view DECODE_TRIGGERS = "%+";

// Never raises.
Map legacy_parse_query_string_sr(std::string_view text);

}  // namespace Velora::HTTP::QueryString::Legacy
