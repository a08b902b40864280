/*
 * Scans a JSON text once, tracking whether it is inside a string literal, and turns the Unicode
 * escapes found there into UTF-8 bytes. The result is built in a second string and swapped in only
 * at the end, so a text refused for a bad surrogate stays as it was. A text that needs no
 * replacement is not copied.
 */
#include "Velora/JSON/Unicode.h"

#include <cstdio>

#include "Velora/Exception.h"

namespace Velora::JSON::Unicode {

namespace {

constexpr unsigned LEAD_BASE = 0xD800, TAIL_BASE = 0xDC00, SURROGATE_MASK = 0xFC00;

int hex_digit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code of the four hexadecimal digits at pos, or -1.
long hex4(const std::string& t, std::size_t pos) noexcept {
    // Tested first, so an escape cut off by the end of the text gives -1 instead of a read past
    // it.
    if (pos + 4 > t.size()) return -1;
    long v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        int d = hex_digit(t[pos + i]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

[[noreturn]] void fail(std::string_view format, unsigned code) {
    char buf[96];
    std::snprintf(buf, sizeof buf, std::string(format).c_str(), code);
    throw PlainError(buf);
}

}  // namespace

// Continuation bytes hold six bits each: 0xE9 becomes 0xC3 0xA9. Surrogate codes are not refused
// here, so the caller must combine or reject them first.
void append_utf8(std::string& out, unsigned c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::size_t replace_unicode_escapes_with_utf8(std::string& t) {
    if (t.find("\\u") == std::string::npos) return 0;
    std::size_t count = 0, flushed = 0;
    bool in_string = false, changed = false;
    std::string out;
    const std::size_t n = t.size();
    // `flushed` is the first byte of t not yet copied to out, so replacements must come in rising
    // order of position.
    auto replace = [&](std::size_t at, std::size_t len, unsigned code) {
        if (!changed) out.reserve(n), changed = true;
        out.append(t, flushed, at - flushed);
        append_utf8(out, code);
        flushed = at + len;
    };
    for (std::size_t i = 0; i < n; ++i) {
        char c = t[i];
        if (!in_string) {
            if (c == '"') in_string = true;
            continue;
        }
        if (c == '"') {
            in_string = false;
            continue;
        }
        if (c != '\\') continue;
        if (i + 1 >= n) break;
        long code = t[i + 1] == 'u' ? hex4(t, i + 2) : -1;
        if (code < 0) {  // another escape (an escaped backslash among them)
            // Stepping over the escaped character keeps an escaped quote from ending the string
            // and an escaped backslash from starting another escape.
            ++i;
            continue;
        }
        ++count;
        unsigned u = static_cast<unsigned>(code);
        if (u < 32 || u == 92 || u == 34) {
            i += 5;
            continue;
        }
        if ((u & SURROGATE_MASK) == TAIL_BASE) fail(TAIL_WITHOUT_LEAD_FORMAT, u);
        if ((u & SURROGATE_MASK) == LEAD_BASE) {
            // The tail must be the very next escape.
            if (i + 8 > n || t[i + 6] != '\\' || t[i + 7] != 'u') fail(LEAD_NOT_FOLLOWED_FORMAT, u);
            long tail = hex4(t, i + 8);
            if (tail < 0) fail(LEAD_AT_END_FORMAT, u);
            ++count;
            unsigned tl = static_cast<unsigned>(tail);
            if ((tl & SURROGATE_MASK) != TAIL_BASE) fail(LEAD_NOT_FOLLOWED_FORMAT, u);
            // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600. The pair spans twelve bytes and counts as two escapes.
            replace(i, 12, 0x10000 + ((u - LEAD_BASE) << 10) + (tl - TAIL_BASE));
            i += 11;
            continue;
        }
        replace(i, 6, u);
        i += 5;
    }
    if (changed) {
        out.append(t, flushed, std::string::npos);
        t.swap(out);
    }
    return count;
}

}  // namespace Velora::JSON::Unicode
