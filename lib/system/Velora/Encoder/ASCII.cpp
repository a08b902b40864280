/*
 * Writes each byte as its high then its low four bits, through a sixteen-character table.
 */
#include "Velora/Encoder/ASCII.h"

namespace Velora::Encoder::ASCII {

std::string to_hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.resize(bytes.size() * 2);
    std::size_t o = 0;
    // Unsigned, so bytes from 0x80 up give table indexes within 0 to 15.
    for (unsigned char c : bytes) {
        out[o++] = digits[c >> 4];
        out[o++] = digits[c & 15];
    }
    return out;
}

}  // namespace Velora::Encoder::ASCII
