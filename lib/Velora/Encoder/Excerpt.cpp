/*
 * Makes a printable excerpt of a text, with control bytes shown as "\x0a"; the limit counts input
 * bytes, so escapes and "..." can make the result longer.
 */
#include "Velora/Encoder/Excerpt.h"

namespace Velora::Encoder::Excerpt {

std::string shown(std::string_view text, std::size_t limit) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text.substr(0, limit)) {
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        } else {
            out += static_cast<char>(c);
        }
    }
    if (text.size() > limit) out += "...";
    return out;
}

}  // namespace Velora::Encoder::Excerpt
