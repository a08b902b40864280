/*
 * Builds attribute text and link tags from given names, values and URLs, byte by byte and with no
 * state outside the Attributes object. That object keeps reserved and written names together,
 * lower-cased, in one set, so a single insert decides whether add writes. A link starts with
 * Attributes::for_link, takes the caller's attributes through add, and ends in link_start, which
 * throws if the names it relies on are not taken. url_is_allowed judges a decoded copy of the URL
 * from url_as_read, while the tag gets the URL as it was given, escaped.
 */
#include "Velora/Oakvane/Locale/Phrasemaker/Utils/HTML.h"

#include <stdexcept>

#include "Velora/JSON/Unicode.h"

namespace Velora::Oakvane::Locale::Phrasemaker::Utils::HTML {

namespace {

// Ranges are compared directly, so the process locale plays no part and the bytes of multi-byte
// UTF-8 characters are neither letters nor digits.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

// The length of a character reference starting at `s` (`&name;`, `&#N;`,
// `&#xH;`), or 0.
std::size_t reference_length(std::string_view s) {
    // The shortest reference has three bytes (`&a;`), so s[1] can be read below without another
    // check.
    if (s.size() < 3 || s[0] != '&') return 0;
    std::size_t i = 1;
    if (s[1] == '#') {
        i = 2;
        const bool hex = i < s.size() && (s[i] == 'x' || s[i] == 'X');
        if (hex) ++i;
        const std::size_t start = i;
        while (i < s.size() && (hex ? is_hex(s[i]) : is_digit(s[i]))) ++i;
        // `&#;` and `&#x;` have no digits and are not references.
        if (i == start) return 0;
    } else {
        while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]))) ++i;
        if (i == 1) return 0;
    }
    // The closing `;` is required here: for `&#39;` the scan stops at i = 4 and the length is 5,
    // while `&amp` without it gives 0.
    return i < s.size() && s[i] == ';' ? i + 1 : 0;
}

// A URL as a browser reads the attribute, for url_is_allowed: character
// references decoded (with or without the closing `;`), controls and white
// space removed. Named references are matched without case: more are read
// than a browser reads, never fewer.
std::string url_as_read(std::string_view url) {
    // No name here is the start of another, so the order of the rows does not change which one
    // matches.
    static constexpr std::pair<std::string_view, char> NAMED[] = {
        {"colon", ':'}, {"tab", '\t'}, {"newline", '\n'}, {"amp", '&'}, {"sol", '/'}, {"num", '#'}, {"quest", '?'}};
    std::string out;
    for (std::size_t i = 0; i < url.size();) {
        const char c = url[i];
        if (c == '&' && i + 1 < url.size()) {
            std::size_t j = i + 1;
            if (url[j] == '#') {
                ++j;
                const bool hex = j < url.size() && (url[j] == 'x' || url[j] == 'X');
                if (hex) ++j;
                unsigned long v = 0;
                const std::size_t start = j;
                while (j < url.size() && (hex ? is_hex(url[j]) : is_digit(url[j]))) {
                    const char d = lower(url[j]);
                    // Once v reaches 0x110000 it stops growing, so a long run of digits cannot
                    // overflow it. `&#x6A;` gives 6 * 16 + 10 = 106, the letter `j`.
                    if (v < 0x110000) v = v * (hex ? 16 : 10) + static_cast<unsigned long>(d <= '9' ? d - '0' : d - 'a' + 10);
                    ++j;
                }
                if (j > start) {
                    if (j < url.size() && url[j] == ';') ++j;
                    // A number past the last Unicode code point adds no character, but its text is
                    // still skipped.
                    if (v < 0x110000) JSON::Unicode::append_utf8(out, static_cast<std::uint32_t>(v));
                    i = j;
                    continue;
                }
            } else {
                bool matched = false;
                for (const auto& [name, ch] : NAMED) {
                    const std::string_view rest = url.substr(j);
                    // Only the start of the rest is compared, so `&colonx` is read as `:x`.
                    if (rest.size() >= name.size() && same_name(rest.substr(0, name.size()), name)) {
                        j += name.size();
                        if (j < url.size() && url[j] == ';') ++j;
                        out += ch;
                        // Scanning goes on behind the reference, so its result is not decoded a
                        // second time: `&amp;#58;` becomes `&#58;` and not `:`.
                        i = j;
                        matched = true;
                        break;
                    }
                }
                if (matched) continue;
            }
        }
        out += c;
        ++i;
    }
    // Removal has to follow decoding, so that white space written as a reference goes too:
    // `mail&Tab;to:a` ends as `mailto:a`.
    std::string clean;
    for (char ch : out) {
        // As a signed char, a byte from 0x80 up would be negative and would be dropped with the
        // controls.
        const auto u = static_cast<unsigned char>(ch);
        if (u <= 0x20 || u == 0x7F) continue;
        clean += ch;
    }
    return clean;
}

// The two modes differ in `&` alone: `&lt;` stays `&lt;` with keep_references and becomes
// `&amp;lt;` without it, while `a&b` becomes `a&amp;b` in both.
std::string escape(std::string_view s, bool keep_references) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            case '&': out += keep_references && reference_length(s.substr(i)) ? "&" : "&amp;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

std::string escape_attribute(std::string_view value) { return escape(value, true); }
std::string escape_text(std::string_view text) { return escape(text, false); }

bool same_name(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Just the prefix is compared, so a name such as `only` is refused along with `onclick`.
bool is_event_handler(std::string_view name) noexcept {
    return name.size() >= EVENT_HANDLER_PREFIX.size() &&
           same_name(name.substr(0, EVENT_HANDLER_PREFIX.size()), EVENT_HANDLER_PREFIX);
}

bool attribute_name_allowed(std::string_view n) noexcept {
    // The test for an empty name must come before n[0] is read.
    if (n.empty() || n.size() > MAX_ATTRIBUTE_NAME || is_event_handler(n)) return false;
    auto first = [](char c) { return is_alpha(c) || c == '_' || c == ':'; };
    if (!first(n[0])) return false;
    for (char c : n)
        if (!first(c) && !is_digit(c) && c != '-' && c != '.') return false;
    return true;
}

bool url_is_allowed(std::string_view url) {
    const std::string read = url_as_read(url);
    // A colon ends a scheme only if no `/`, `?` or `#` comes first: `a/b:c` is relative, and `:x`
    // has an empty scheme, which is refused.
    const std::size_t end = read.find_first_of(":/?#");
    if (end == std::string::npos || read[end] != ':') return true;  // relative
    const std::string scheme = lowered(std::string_view(read).substr(0, end));
    for (auto s : URL_SCHEMES)
        if (scheme == s) return true;
    return false;
}

Attributes::Attributes(std::initializer_list<std::string_view> reserved) {
    for (auto r : reserved) names_.insert(lowered(r));
}

Attributes Attributes::for_link(bool offsite, std::initializer_list<std::string_view> reserved) {
    Attributes a(reserved);
    // Reserving `href` makes add drop one from the caller, so the tag carries just the one
    // link_start writes.
    a.names_.insert("href");
    if (offsite) {
        a.names_.insert("target");
        a.names_.insert("rel");
    }
    return a;
}

bool Attributes::add(std::string_view name, std::string_view value) {
    // The name is checked before the insert, so a refused name is not recorded as taken. The
    // insert both tests for a reserved or earlier name and records this one.
    if (!attribute_name_allowed(name) || !names_.insert(lowered(name)).second) return false;
    text_ += ' ';
    text_.append(name);
    text_ += "=\"";
    text_ += escape_attribute(value);
    text_ += '"';
    return true;
}

bool Attributes::taken(std::string_view name) const { return names_.count(lowered(name)) > 0; }

std::optional<std::string> link_start(std::string_view url, const Attributes& attributes, bool offsite) {
    if (!attributes.taken("href") || (offsite && !(attributes.taken("target") && attributes.taken("rel"))))
        throw std::logic_error("link attributes without their reserved names");
    // With nothing returned, no tag is open and the caller must not write a closing one.
    if (!url_is_allowed(url)) return std::nullopt;
    std::string out = "<a";
    out += attributes.text();
    if (offsite) out += OFFSITE_ATTRIBUTES;
    out += " href=\"";
    // The URL is escaped as given, not in its cleaned form, and references already in it are kept.
    out += escape_attribute(url);
    out += "\">";
    return out;
}

}  // namespace Velora::Oakvane::Locale::Phrasemaker::Utils::HTML
