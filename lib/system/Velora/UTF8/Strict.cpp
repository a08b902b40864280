/*
 * Scans for the first ill-formed UTF-8 sequence and builds the rest on its offset: is_valid()
 * compares it with npos, and both decode() forms pass it to fail(), which throws with a
 * hexadecimal excerpt. The scan pointer moves only past bytes already checked, so the offset
 * reported is that of a sequence's first byte, even when a later byte is at fault.
 */
#include "Velora/UTF8/Strict.h"

#include <cstdint>
#include <cstring>

#include "Velora/Encoder/ASCII.h"
#include "Velora/Errno.h"
#include "Velora/Exception.h"

namespace Velora::UTF8::Strict {

std::size_t invalid_offset(std::string_view bytes) noexcept {
    const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* p = begin;
    const auto* end = p + bytes.size();
    auto bad = [&] { return static_cast<std::size_t>(p - begin); };
    while (p < end) {
        // ASCII runs, eight bytes at a time.
        while (end - p >= 8) {
            // memcpy allows a read at an unaligned address. The mask tests the top bit of all
            // eight bytes at once, so byte order does not matter.
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            if (w & 0x8080808080808080ULL) break;
            p += 8;
        }
        if (p >= end) break;
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t need;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        // C0 and C1 are left out because they could only spell values below 0x80. The raised lower
        // limits for E0 and F0 refuse overlong forms in the same way: E0 80 80 fails because 80 is
        // below A0.
        if (c >= 0xC2 && c <= 0xDF) need = 1;
        else if (c == 0xE0) need = 2, lo = 0xA0;
        else if (c == 0xED) need = 2, hi = 0x9F;  // no surrogates
        else if (c >= 0xE1 && c <= 0xEF) need = 2;
        else if (c == 0xF0) need = 3, lo = 0x90;
        else if (c == 0xF4) need = 3, hi = 0x8F;  // nothing above U+10FFFF
        else if (c >= 0xF1 && c <= 0xF3) need = 3;
        else return bad();  // continuation byte, overlong lead, or 0xF5..0xFF
        // Has to precede the reads of p[1] and beyond: E2 82 at the end leaves 2 bytes with need
        // 2, so it is refused at E2.
        if (static_cast<std::size_t>(end - p) <= need) return bad();
        if (p[1] < lo || p[1] > hi) return bad();
        for (std::size_t i = 2; i <= need; ++i)
            if ((p[i] & 0xC0) != 0x80) return bad();
        p += need + 1;
    }
    return std::string_view::npos;
}

bool is_valid(std::string_view bytes) noexcept { return invalid_offset(bytes) == std::string_view::npos; }

namespace {
// The excerpt starts a little before the bad byte, so what leads up to it shows.
[[noreturn]] void fail(std::string_view bytes, std::size_t offset) {
    ErrnoGuard keep;
    // For offset 100 in 1000 bytes the excerpt runs from 84 to 148, end exclusive; an offset of 16
    // or less starts it at 0.
    std::size_t from = offset > EXCERPT_BYTES / 4 ? offset - EXCERPT_BYTES / 4 : 0;
    std::string_view excerpt = bytes.substr(from, EXCERPT_BYTES);
    std::string shown = Encoder::ASCII::to_hex(excerpt);
    if (excerpt.size() < bytes.size())
        shown += " (bytes " + std::to_string(from) + " to " + std::to_string(from + excerpt.size()) + " of " +
                 std::to_string(bytes.size()) + ")";
    shown += ", first invalid byte at offset " + std::to_string(offset);
    std::string fmt(INVALID_UTF8_FORMAT);
    throw PlainError(fmt.replace(fmt.find("%s"), 2, shown));
}
}  // namespace

// Returns the argument itself, not a copy, so the result is valid only as long as the caller's
// string.
const std::string& decode(const std::string& bytes) {
    if (std::size_t bad = invalid_offset(bytes); bad != std::string_view::npos) fail(bytes, bad);
    return bytes;
}

std::string decode(std::string_view bytes) {
    if (std::size_t bad = invalid_offset(bytes); bad != std::string_view::npos) fail(bytes, bad);
    return std::string(bytes);
}

}  // namespace Velora::UTF8::Strict
