// libFuzzer target for the HTML sanitiser of the output methods (run by
// scripts/fuzz-html.sh, never by CI).
//
// The input is split at NUL bytes: the first byte chooses the reserved names
// and whether the link is offsite, the first field is a URL, the rest are
// attribute name, value pairs. What the sanitiser writes is read back the way
// a browser reads it (a reader written here, not the sanitiser's own): no
// value may end its quotes, no attribute may be an event handler, reserved or
// repeated (without case), and a link's href must have no scheme other than
// http, https or mailto.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Velora/Oakvane/Locale/Phrasemaker/Utils/HTML.h"

namespace {

namespace HTML = Velora::Oakvane::Locale::Phrasemaker::Utils::HTML;

void check(bool ok) {
    if (!ok) std::abort();
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}
bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool hex(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Named references that stand for an ASCII character (the only ones that can
// change a scheme), case-sensitive; `legacy` ones are read without `;` too.
struct Named {
    std::string_view name;
    char ch;
    bool legacy;
};
constexpr Named NAMED[] = {
    {"Tab", '\t', false},      {"NewLine", '\n', false},  {"excl", '!', false},    {"quot", '"', true},
    {"QUOT", '"', true},       {"num", '#', false},       {"dollar", '$', false},  {"percnt", '%', false},
    {"amp", '&', true},        {"AMP", '&', true},        {"apos", '\'', false},   {"lpar", '(', false},
    {"rpar", ')', false},      {"ast", '*', false},       {"midast", '*', false},  {"plus", '+', false},
    {"comma", ',', false},     {"period", '.', false},    {"sol", '/', false},     {"colon", ':', false},
    {"semi", ';', false},      {"lt", '<', true},         {"LT", '<', true},       {"equals", '=', false},
    {"gt", '>', true},         {"GT", '>', true},         {"quest", '?', false},   {"commat", '@', false},
    {"lsqb", '[', false},      {"lbrack", '[', false},    {"bsol", '\\', false},   {"rsqb", ']', false},
    {"rbrack", ']', false},    {"Hat", '^', false},       {"lowbar", '_', false},  {"UnderBar", '_', false},
    {"grave", '`', false},     {"DiacriticalGrave", '`', false},                   {"lcub", '{', false},
    {"lbrace", '{', false},    {"verbar", '|', false},    {"vert", '|', false},    {"VerticalLine", '|', false},
    {"rcub", '}', false},      {"rbrace", '}', false},
};

// An attribute value as a browser reads it (character references decoded).
std::string read_value(std::string_view v) {
    std::string out;
    for (std::size_t i = 0; i < v.size();) {
        if (v[i] != '&') {
            out += v[i++];
            continue;
        }
        std::size_t j = i + 1;
        if (j < v.size() && v[j] == '#') {
            ++j;
            const bool is_hex = j < v.size() && (v[j] == 'x' || v[j] == 'X');
            if (is_hex) ++j;
            const std::size_t start = j;
            std::uint64_t n = 0;
            while (j < v.size() && (is_hex ? hex(v[j]) : digit(v[j]))) {
                const char d = lower(v[j]);
                if (n <= 0x10FFFF) n = n * (is_hex ? 16 : 10) + static_cast<std::uint64_t>(d <= '9' ? d - '0' : d - 'a' + 10);
                ++j;
            }
            if (j == start) {
                out += '&';
                ++i;
                continue;
            }
            if (j < v.size() && v[j] == ';') ++j;
            if (n == 0 || n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) n = 0xFFFD;
            if (n >= 0x80 && n <= 0x9F) n = 0xFFFD;  // windows-1252 letters: none is ASCII
            append_utf8(out, static_cast<std::uint32_t>(n));
            i = j;
            continue;
        }
        bool matched = false;
        for (const auto& e : NAMED) {
            std::string_view rest = v.substr(j);
            if (rest.substr(0, e.name.size()) != e.name) continue;
            std::size_t k = j + e.name.size();
            if (k < v.size() && v[k] == ';') {
                out += e.ch;
                i = k + 1;
                matched = true;
                break;
            }
            // In an attribute a legacy name without `;` before `=` or an
            // alphanumeric stays as it is.
            if (e.legacy && !(k < v.size() && (v[k] == '=' || alpha(v[k]) || digit(v[k])))) {
                out += e.ch;
                i = k;
                matched = true;
                break;
            }
        }
        if (!matched) out += v[i++];
    }
    return out;
}

// The scheme of a URL as a browser parses it, lower-cased; empty when none.
std::string scheme_of(std::string url) {
    std::size_t b = 0, e = url.size();
    while (b < e && static_cast<unsigned char>(url[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(url[e - 1]) <= 0x20) --e;
    std::string s;
    for (char c : url.substr(b, e - b))
        if (c != '\t' && c != '\n' && c != '\r') s += c;
    if (s.empty() || !alpha(s[0])) return {};
    std::size_t i = 1;
    while (i < s.size() && (alpha(s[i]) || digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
    if (i >= s.size() || s[i] != ':') return {};
    return lowered(s.substr(0, i));
}

struct Attr {
    std::string name, value;
};

// ` name="value"...` back into attributes; nullopt when it is not that shape.
std::optional<std::vector<Attr>> read_attributes(std::string_view t) {
    std::vector<Attr> out;
    std::size_t i = 0;
    while (i < t.size()) {
        if (t[i] != ' ') return std::nullopt;
        const std::size_t eq = t.find("=\"", i + 1);
        if (eq == std::string_view::npos) return std::nullopt;
        const std::size_t close = t.find('"', eq + 2);
        if (close == std::string_view::npos) return std::nullopt;
        Attr a{std::string(t.substr(i + 1, eq - i - 1)), std::string(t.substr(eq + 2, close - eq - 2))};
        for (char c : a.name)
            if (!(alpha(c) || digit(c) || c == '_' || c == ':' || c == '-' || c == '.')) return std::nullopt;
        for (char c : a.value)
            if (c == '<' || c == '>' || c == '\'') return std::nullopt;
        out.push_back(std::move(a));
        i = close + 1;
    }
    return out;
}

bool no_markup(std::string_view s) { return s.find_first_of("\"'<>") == std::string_view::npos; }

// The reserved names of the output functions, chosen by the input.
constexpr std::size_t RESERVED_SETS = 4;
HTML::Attributes plain_attributes(std::size_t set, std::vector<std::string>& reserved) {
    switch (set) {
        case 1: reserved = {"src", "alt"}; return HTML::Attributes({"src", "alt"});
        case 2: reserved = {"title"}; return HTML::Attributes({"title"});
        case 3: reserved = {"html", "plain", "_type"}; return HTML::Attributes({"html", "plain", "_type"});
        default: reserved = {}; return HTML::Attributes();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned flags = data[0];
    std::vector<std::string> fields(1);
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == 0)
            fields.emplace_back();
        else
            fields.back() += static_cast<char>(data[i]);
    }
    const bool offsite = flags & 1;
    const std::size_t set = (flags >> 1) % RESERVED_SETS;

    for (const auto& f : fields) {
        check(no_markup(HTML::escape_attribute(f)));
        const std::string text = HTML::escape_text(f);
        check(no_markup(text));
        check(read_value(text) == f);  // text is shown exactly as it stands
    }

    // Attributes with reserved names, then a link's.
    for (int link = 0; link < 2; ++link) {
        std::vector<std::string> lowered_reserved;
        HTML::Attributes attrs = link ? HTML::Attributes::for_link(offsite) : plain_attributes(set, lowered_reserved);
        if (link) {
            lowered_reserved = {"href"};
            if (offsite) lowered_reserved.insert(lowered_reserved.end(), {"target", "rel"});
        }
        for (std::size_t i = 1; i + 1 < fields.size(); i += 2) attrs.add(fields[i], fields[i + 1]);
        auto read = read_attributes(attrs.text());
        check(read.has_value());
        std::vector<std::string> seen;
        for (const auto& a : *read) {
            const std::string n = lowered(a.name);
            check(n.substr(0, 2) != "on");
            for (const auto& r : lowered_reserved) check(n != r);
            for (const auto& s : seen) check(n != s);
            seen.push_back(n);
        }
        if (!link) continue;
        const std::optional<std::string> tag = HTML::link_start(fields[0], attrs, offsite);
        check(tag.has_value() == HTML::url_is_allowed(fields[0]));
        if (!tag) continue;
        // `<a` attributes `>`: exactly one href, with an allowed scheme or none.
        check(tag->size() >= 3 && tag->compare(0, 2, "<a") == 0 && tag->back() == '>');
        auto all = read_attributes(std::string_view(*tag).substr(2, tag->size() - 3));
        check(all.has_value());
        int hrefs = 0;
        for (const auto& a : *all) {
            if (lowered(a.name) != "href") continue;
            ++hrefs;
            const std::string scheme = scheme_of(read_value(a.value));
            check(scheme.empty() || scheme == "http" || scheme == "https" || scheme == "mailto");
        }
        check(hrefs == 1);
    }
    return 0;
}
