/*
 * Copies text while replacing control bytes, so that it can stand in a log. Eight bytes are tested
 * at once, and a group holding a control byte is gone through byte by byte. Unchanged bytes pile
 * up as a run, copied when an escape interrupts it or the text ends.
 */
#include "Velora/Encoder/LogText.h"

#include <cstdint>
#include <cstring>

namespace Velora::Encoder::LogText {

namespace {

// Whether any of 8 bytes is a control byte (below 0x20, or DEL).
bool holds_control(std::uint64_t x) noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    // A byte below 0x20 borrows and sets its high bit, as 0x1f turns into 0xff; masking with ~x
    // drops bytes that had the bit already, such as those of UTF-8 sequences.
    std::uint64_t below_space = (x - ones * 0x20) & ~x & highs;
    // DEL becomes zero here, so the next line is a test for a zero byte.
    std::uint64_t y = x ^ (ones * 0x7f);
    std::uint64_t del = (y - ones) & ~y & highs;
    return (below_space | del) != 0;
}

}  // namespace

void append_escaped(std::string& out, std::string_view text, Lines lines) {
    const bool joined = lines == Lines::Joined;
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        // Most text holds no control byte: eight bytes at a look.
        if (text.size() - i >= 8) {
            std::uint64_t chunk;
            std::memcpy(&chunk, text.data() + i, 8);
            if (!holds_control(chunk)) {
                i += 8;
                continue;
            }
        }
        const std::size_t end = text.size() - i >= 8 ? i + 8 : text.size();
        for (; i < end; ++i) {
            auto c = static_cast<unsigned char>(text[i]);
            if (c >= 0x20 && c != 0x7f) continue;
            if (c == '\t' && !joined) continue;
            // Plain bytes are copied a run at a time.
            out.append(text, run, i - run);
            run = i + 1;
            if (c == '\n' && !joined) {
                out += "\n\t";
            } else {
                static constexpr char hex[] = "0123456789abcdef";
                const char esc[4] = {'\\', 'x', hex[c >> 4], hex[c & 15]};
                out.append(esc, 4);
            }
        }
    }
    // After a final escaped byte, run equals the text size, which append accepts and adds nothing.
    out.append(text, run, std::string_view::npos);
}

std::string escaped(std::string_view text, Lines lines) {
    std::string out;
    out.reserve(text.size() + 8);
    append_escaped(out, text, lines);
    return out;
}

}  // namespace Velora::Encoder::LogText
