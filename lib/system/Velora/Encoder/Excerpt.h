// Velora::Encoder::Excerpt: outside text as an error or warning may show it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Velora::Encoder::Excerpt {

// At most `limit` bytes of `text` (then "..."), each control byte (NUL and
// DEL included) written as \xNN, so a shown value never breaks a log line.
std::string shown(std::string_view text, std::size_t limit = 64);

}  // namespace Velora::Encoder::Excerpt
