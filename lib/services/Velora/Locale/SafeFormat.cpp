/*
 * Expands a printf-style phrase against an array of Values without handing the phrase itself to
 * the C library. The main loop copies literal text, parses one conversion at a time into a Spec,
 * picks its argument and dispatches on the conversion letter. Text and characters go through pad,
 * which counts UTF-8 characters, while numbers go through snprintf with a format string rebuilt
 * from the parsed parts. A refused construct throws out of the loop, so the caller gets no partial
 * text.
 */
#include "Velora/Locale/SafeFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "Velora/Exception.h"
#include "Velora/JSON/Unicode.h"

namespace Velora::Locale::SafeFormat {

namespace {

// Error texts (a PlainError carries them, followed by a bounded excerpt).
constexpr std::string_view REFUSED_N_TEXT = "The %n conversion is refused in phrase formats";
constexpr std::string_view REFUSED_STAR_TEXT = "A '*' width or precision is refused in phrase formats";
constexpr std::string_view FIELD_TOO_WIDE_TEXT = "A width or precision above 1024 is refused in phrase formats";

// Counted in bytes and measured from the offending '%', because callers pass the format from that
// point on.
constexpr std::size_t kExcerpt = 64;

[[noreturn]] void refuse(std::string_view text, std::string_view fmt) {
    std::string msg(text);
    msg += ": \"";
    msg.append(fmt.substr(0, kExcerpt));
    if (fmt.size() > kExcerpt) msg += "...";
    msg += '"';
    throw PlainError(msg);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits at `i`, saturating above `cap` (the caller refuses or ignores big ones).
std::size_t read_number(std::string_view s, std::size_t& i, std::size_t cap) {
    std::size_t n = 0;
    while (i < s.size() && is_digit(s[i])) {
        if (n <= cap) n = n * 10 + static_cast<std::size_t>(s[i] - '0');
        ++i;
    }
    return n;
}

// Characters of a UTF-8 text: every byte that does not continue a sequence.
std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The first `chars` characters of a text.
std::string_view first_chars(std::string_view s, std::size_t chars) {
    // The cut falls only in front of a lead byte, so a multi-byte character is never split. For
    // "héllo" and 2 characters, the third lead byte is at offset 3, giving the three bytes of
    // "hé".
    std::size_t seen = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (seen == chars) return s.substr(0, i);
            ++seen;
        }
    }
    return s;
}

std::string text_of(const Value& v) {
    if (v.is_scalar()) return v.to_string();
    if (v.is_object()) return v.to_string();
    return {};  // a list or map has no text (and never shows an address)
}

void append_code_point(std::string& out, std::int64_t cp) {
    // Values outside Unicode and the surrogate range become the replacement character U+FFFD,
    // which also guarantees that the cast to unsigned below loses nothing.
    if (cp < 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    JSON::Unicode::append_utf8(out, static_cast<unsigned>(cp));
}

struct Spec {
    // Each flag is stored once, in order of appearance; numeric pastes this string into the
    // snprintf format, while pad looks only at left and zero.
    std::string flags;
    std::size_t width = 0;
    bool has_width = false;
    std::size_t precision = 0;
    bool has_precision = false;
    bool left = false;
    bool zero = false;
};

void pad(std::string& out, std::string_view body, const Spec& sp) {
    // Width is measured in characters, where printf would count bytes: "é" in a width of 3 gets
    // two spaces, although it takes two bytes itself. A body as long as the width or longer is
    // never cut.
    std::size_t n = char_count(body);
    if (!sp.has_width || n >= sp.width) {
        out.append(body);
        return;
    }
    if (sp.left) {
        out.append(body);
        out.append(sp.width - n, ' ');
    } else {
        out.append(sp.width - n, sp.zero ? '0' : ' ');
        out.append(body);
    }
}

// One numeric conversion through snprintf, with a format built here from
// parsed and bounded parts only.
template <typename T>
void numeric(std::string& out, const Spec& sp, std::string_view length, char conv, T value) {
    // For flags "0", width 8, precision 2 and conversion 'f' this builds "%08.2f". The length
    // modifier must match T, since snprintf reads the argument by what the format says.
    std::string f = "%";
    f += sp.flags;
    if (sp.has_width) f += std::to_string(sp.width);
    if (sp.has_precision) {
        f += '.';
        f += std::to_string(sp.precision);
    }
    f.append(length);
    f += conv;
    char buf[2600];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = std::snprintf(buf, sizeof buf, f.c_str(), value);
    if (n < 0) return;
    // snprintf returns the length without the terminator, so a result of exactly sizeof buf has
    // been truncated and must take the path below.
    if (static_cast<std::size_t>(n) < sizeof buf) {
        out.append(buf, static_cast<std::size_t>(n));
        return;
    }
    // The extra byte is for the terminator snprintf writes; the resize afterwards drops it again.
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), f.c_str(), value);
#pragma GCC diagnostic pop
    big.resize(static_cast<std::size_t>(n));
    out += big;
}

// Not-a-number and the infinities as integers: a fixed text, as for %f.
bool non_finite(std::string& out, const Spec& sp, double d) {
    if (std::isfinite(d)) return false;
    // Zero padding is switched off so that "%05d" of infinity gives "  Inf" and not "00Inf".
    Spec plain = sp;
    plain.zero = false;
    pad(out, std::isnan(d) ? "NaN" : (d < 0 ? "-Inf" : "Inf"), plain);
    return true;
}

// Integers beyond 2^53 can lose digits as a double, so the integer conversions use this result
// only to test for NaN and infinity and take their value from integer_of.
double number_of(const Value& v) { return v.is_int() ? static_cast<double>(v.as_int()) : v.to_double(); }

std::int64_t integer_of(const Value& v) {
    if (v.is_int()) return v.as_int();
    double d = v.to_double();
    // Both limits are 2^63 in magnitude. Casting a double outside the int64 range is undefined, so
    // it saturates first: 1e19 gives the largest int64. Values within range truncate toward zero,
    // so -3.7 becomes -3.
    if (d >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

}  // namespace

std::string format(std::string_view fmt, const Value* args, std::size_t count) {
    // Stands in for an argument the caller did not supply, so the switch below can dereference arg
    // without a null check.
    static const Value absent;
    std::string out;
    out.reserve(fmt.size() + 16);
    std::size_t next = 0;
    std::size_t i = 0;
    while (i < fmt.size()) {
        std::size_t pct = fmt.find('%', i);
        if (pct == std::string_view::npos) {
            out.append(fmt.substr(i));
            break;
        }
        out.append(fmt.substr(i, pct - i));
        std::size_t j = pct + 1;
        if (j < fmt.size() && fmt[j] == '%') {
            out += '%';
            i = j + 1;
            continue;
        }
        // An explicit index: digits followed by '$'.
        std::size_t index = 0;
        bool explicit_index = false;
        {
            // A separate cursor is used because the digits may turn out to be a flag and a width:
            // in "%05d" no '$' follows, j stays put and the same characters are parsed again
            // below.
            std::size_t k = j;
            // Capping at count + 1 is enough, since every index above count means the same thing,
            // a missing argument.
            std::size_t n = read_number(fmt, k, count + 1);
            if (k > j && k < fmt.size() && fmt[k] == '$') {
                explicit_index = true;
                index = n;
                j = k + 1;
            }
        }
        Spec sp;
        // A leading 0 is taken here as a flag, so a width parsed afterwards starts with a digit
        // from 1 to 9.
        while (j < fmt.size() && std::string_view("-+ 0#").find(fmt[j]) != std::string_view::npos) {
            if (sp.flags.find(fmt[j]) == std::string::npos) sp.flags += fmt[j];
            if (fmt[j] == '-') sp.left = true;
            if (fmt[j] == '0') sp.zero = true;
            ++j;
        }
        if (sp.left) sp.zero = false;
        if (j < fmt.size() && fmt[j] == '*') refuse(REFUSED_STAR_TEXT, fmt.substr(pct));
        if (j < fmt.size() && is_digit(fmt[j])) {
            sp.width = read_number(fmt, j, MAX_FIELD);
            sp.has_width = true;
            if (sp.width > MAX_FIELD) refuse(FIELD_TOO_WIDE_TEXT, fmt.substr(pct));
        }
        if (j < fmt.size() && fmt[j] == '.') {
            ++j;
            if (j < fmt.size() && fmt[j] == '*') refuse(REFUSED_STAR_TEXT, fmt.substr(pct));
            // A '.' without digits reads as precision 0, as in printf, so "%.s" yields an empty
            // text.
            sp.precision = read_number(fmt, j, MAX_FIELD);
            sp.has_precision = true;
            if (sp.precision > MAX_FIELD) refuse(FIELD_TOO_WIDE_TEXT, fmt.substr(pct));
        }
        // Size modifiers change nothing here: every integer is 64 bits.
        while (j < fmt.size() && std::string_view("hlqLVjzt").find(fmt[j]) != std::string_view::npos) ++j;
        // The format ended inside a conversion, so its start is kept as literal text: "50%" comes
        // out as "50%".
        if (j >= fmt.size()) {
            out.append(fmt.substr(pct));
            break;
        }
        char conv = fmt[j];
        // Tested after flags, width and size modifiers have been skipped, so "%5n" and "%lln" are
        // refused as well.
        if (conv == 'n') refuse(REFUSED_N_TEXT, fmt.substr(pct));
        if (std::string_view("sdiufFeEgGxXoc").find(conv) == std::string_view::npos) {
            out.append(fmt.substr(pct, j + 1 - pct));  // unknown: copied as it stands
            i = j + 1;
            continue;
        }
        const Value* arg = &absent;
        if (explicit_index) {
            // Indexes count from 1, and index 0 or one above count leaves the absent value in
            // place. An explicit index does not move next, so "%2$s %s" prints the second argument
            // and then the first.
            if (index >= 1 && index <= count) arg = &args[index - 1];
        } else {
            if (next < count) arg = &args[next];
            ++next;
        }
        switch (conv) {
            case 's': {
                std::string s = text_of(*arg);
                std::string_view body = s;
                // Precision cuts before padding, so "%5.2s" of "abc" gives three spaces and "ab".
                if (sp.has_precision) body = first_chars(body, sp.precision);
                pad(out, body, sp);
                break;
            }
            case 'c': {
                std::string s;
                append_code_point(s, integer_of(*arg));
                Spec plain = sp;
                plain.zero = false;
                pad(out, s, plain);
                break;
            }
            case 'd':
            case 'i': {
                double d = number_of(*arg);
                if (!arg->is_int() && non_finite(out, sp, d)) break;
                Spec signed_spec = sp;  // '#' means nothing for a decimal integer
                signed_spec.flags.erase(std::remove(signed_spec.flags.begin(), signed_spec.flags.end(), '#'),
                                        signed_spec.flags.end());
                // The phrase's own size modifiers were dropped, so "ll" is supplied here to match
                // the long long argument.
                numeric(out, signed_spec, "ll", 'd', static_cast<long long>(integer_of(*arg)));
                break;
            }
            case 'u':
            case 'x':
            case 'X':
            case 'o': {
                double d = number_of(*arg);
                if (!arg->is_int() && non_finite(out, sp, d)) break;
                // Negative values wrap modulo 2^64: -1 prints as ffffffffffffffff with %x.
                auto u = static_cast<unsigned long long>(integer_of(*arg));
                Spec unsigned_spec = sp;
                // For x, X and o the '#' stays, so "%#x" of 255 gives 0xff.
                if (conv == 'u')
                    unsigned_spec.flags.erase(std::remove(unsigned_spec.flags.begin(), unsigned_spec.flags.end(), '#'),
                                              unsigned_spec.flags.end());
                numeric(out, unsigned_spec, "ll", conv, u);
                break;
            }
            // The letter check before the switch lets only the floating-point conversions get this
            // far.
            default: {  // f F e E g G
                double d = number_of(*arg);
                if (non_finite(out, sp, d)) break;
                numeric(out, sp, "", conv, d);
                break;
            }
        }
        i = j + 1;
    }
    return out;
}

}  // namespace Velora::Locale::SafeFormat
