/*
 * Codes Unicode text as ASCII by listing the basic characters and then one variable-length number
 * per other code point. Encoder and decoder walk the same states, the pair of code point n and
 * insertion position, and a delta counts the states skipped between two insertions. Both run adapt
 * after each number with the same arguments, so their bias, and with it the digit thresholds,
 * stays in step.
 */
#include "Velora/Encoder/Punycode.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "Velora/Exception.h"
#include "Velora/JSON/Unicode.h"

namespace Velora::Encoder::Punycode {

namespace {

constexpr std::uint32_t BASE = 36, TMIN = 1, TMAX = 26, SKEW = 38, DAMP = 700;
constexpr std::uint32_t INITIAL_BIAS = 72, INITIAL_N = 0x80;
constexpr char DELIMITER = '-';
constexpr std::uint32_t MAX_CODE_POINT = 0x10FFFF;
constexpr std::uint32_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

[[noreturn]] void fail(std::string_view text) { throw PlainError(std::string(text)); }

// Sets the next bias from the size of this delta. numpoints must not be 0, which holds as both
// callers count the character just added.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t numpoints, bool firsttime) {
    delta = firsttime ? delta / DAMP : delta / 2;
    delta += delta / numpoints;
    std::uint32_t k = 0;
    while (delta > ((BASE - TMIN) * TMAX) / 2) {
        delta /= BASE - TMIN;
        k += BASE;
    }
    return k + (BASE - TMIN + 1) * delta / (delta + SKEW);
}

char encode_digit(std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

// BASE when the byte is not a digit.
std::uint32_t decode_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0' + 26;
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= 'A' && c <= 'Z') return c - 'A';
    return BASE;
}

std::vector<std::uint32_t> utf8_decode(std::string_view s) {
    std::vector<std::uint32_t> out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::uint32_t cp;
        std::size_t n;
        if (c < 0x80) {
            cp = c;
            n = 0;
        } else if (c >= 0xC2 && c <= 0xDF) {
            cp = c & 0x1F;
            n = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0F;
            n = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07;
            n = 3;
        } else {
            fail(BAD_UTF8_TEXT);
        }
        // The last continuation byte sits at i + n, so that index must lie inside the text before
        // the loop reads it.
        if (n > 0 && i + n >= s.size()) fail(BAD_UTF8_TEXT);
        for (std::size_t k = 1; k <= n; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) fail(BAD_UTF8_TEXT);
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || (cp >= 0xD800 && cp <= 0xDFFF) ||
            cp > MAX_CODE_POINT)
            fail(BAD_UTF8_TEXT);
        out.push_back(cp);
        i += n + 1;
    }
    return out;
}

}  // namespace

std::string punycode_encode_str(std::string_view text) {
    if (text.size() > MAX_INPUT_BYTES) fail(TOO_LONG_TEXT);
    const std::vector<std::uint32_t> input = utf8_decode(text);
    std::string out;
    for (std::uint32_t cp : input)
        if (cp < 0x80) out += static_cast<char>(cp);
    const auto b = static_cast<std::uint32_t>(out.size());
    std::uint32_t h = b;
    // The delimiter goes out only after basic characters; "abc" alone becomes "abc-".
    if (b > 0) out += DELIMITER;
    std::uint32_t n = INITIAL_N, delta = 0, bias = INITIAL_BIAS;
    const auto total = static_cast<std::uint32_t>(input.size());
    while (h < total) {
        std::uint32_t m = U32_MAX;
        for (std::uint32_t cp : input)
            if (cp >= n && cp < m) m = cp;
        // Moving n up to m skips h + 1 positions for each code point passed; the division tests
        // this without overflowing itself.
        if (m - n > (U32_MAX - delta) / (h + 1)) fail(OVERFLOW_TEXT);
        delta += (m - n) * (h + 1);
        n = m;
        for (std::uint32_t cp : input) {
            if (cp < n && ++delta == 0) fail(OVERFLOW_TEXT);
            if (cp == n) {
                // For "ü" (252) alone, delta is 252 - 128 = 124. With bias 72 the thresholds are
                // 1, 1 and 26, giving digits 19, 3 and 0, so the output is "tda".
                std::uint32_t q = delta;
                for (std::uint32_t k = BASE;; k += BASE) {
                    std::uint32_t t = k <= bias ? TMIN : k >= bias + TMAX ? TMAX : k - bias;
                    if (q < t) break;
                    out += encode_digit(t + (q - t) % (BASE - t));
                    q = (q - t) / (BASE - t);
                }
                out += encode_digit(q);
                bias = adapt(delta, h + 1, h == b);
                delta = 0;
                ++h;
            }
        }
        ++delta;
        ++n;
    }
    return out;
}

std::string punycode_decode_str(std::string_view text) {
    if (text.size() > MAX_INPUT_BYTES) fail(TOO_LONG_TEXT);
    std::vector<std::uint32_t> output;
    // The last delimiter splits the text, since basic characters may include hyphens while digits
    // do not.
    std::size_t b = text.rfind(DELIMITER);
    if (b == std::string_view::npos) b = 0;
    for (std::size_t j = 0; j < b; ++j) {
        auto c = static_cast<unsigned char>(text[j]);
        if (c >= 0x80) fail(BAD_INPUT_TEXT);
        output.push_back(c);
    }
    std::uint32_t n = INITIAL_N, i = 0, bias = INITIAL_BIAS;
    // Without basic characters there is no delimiter to skip. One at index 0 is then read as a
    // digit and refused.
    for (std::size_t in = b > 0 ? b + 1 : 0; in < text.size();) {
        const std::uint32_t oldi = i;
        std::uint32_t w = 1;
        for (std::uint32_t k = BASE;; k += BASE) {
            if (in >= text.size()) fail(BAD_INPUT_TEXT);
            const std::uint32_t digit = decode_digit(static_cast<unsigned char>(text[in++]));
            if (digit >= BASE) fail(BAD_INPUT_TEXT);
            if (digit > (U32_MAX - i) / w) fail(OVERFLOW_TEXT);
            i += digit * w;
            const std::uint32_t t = k <= bias ? TMIN : k >= bias + TMAX ? TMAX : k - bias;
            if (digit < t) break;
            if (w > U32_MAX / (BASE - t)) fail(OVERFLOW_TEXT);
            w *= BASE - t;
        }
        const auto count = static_cast<std::uint32_t>(output.size() + 1);
        // oldi is 0 only for the first number, because each insertion leaves i at 1 or more; this
        // matches the encoder's h == b.
        bias = adapt(i - oldi, count, oldi == 0);
        if (i / count > U32_MAX - n) fail(OVERFLOW_TEXT);
        // i counts states: the quotient says how many code points to move on, the remainder where
        // to insert. For "tda", i is 124 and count 1, so n becomes 252 at position 0.
        n += i / count;
        i %= count;
        if (n > MAX_CODE_POINT || (n >= 0xD800 && n <= 0xDFFF) || n < INITIAL_N) fail(BAD_INPUT_TEXT);
        output.insert(output.begin() + i, n);
        ++i;
    }
    std::string out;
    out.reserve(output.size());
    for (std::uint32_t cp : output) JSON::Unicode::append_utf8(out, cp);
    return out;
}

}  // namespace Velora::Encoder::Punycode
