/*
 * Cuts text to a number of source bytes, escapes it onto one line through LogText and marks a cut
 * with dots; escapes can make the result longer than the limit.
 */
#include "Velora/Encoder/Excerpt.h"

#include <algorithm>

#include "Velora/Encoder/LogText.h"

namespace Velora::Encoder::Excerpt {

std::string shown(std::string_view text, std::size_t limit) {
    std::string out;
    out.reserve(std::min(text.size(), limit) + 3);
    LogText::append_escaped(out, text.substr(0, limit), LogText::Lines::Joined);
    if (text.size() > limit) out += "...";
    return out;
}

}  // namespace Velora::Encoder::Excerpt
