/*
 * Renders text for the bracket methods in one of three contexts: html markup, ansi terminal codes
 * or plain text. A call enters through output, which expands the method calls embedded in the
 * text, finds the function by its prefixed name and hands it the remaining arguments. The
 * functions ask for the current context and build their result from it, with attributes gathered
 * in one place for the html forms. The context is shared state on the handle: the first read
 * settles it when nothing has set it, and the makephrase variants change it only for the length of
 * one call.
 */
#include "Velora/Oakvane/Locale/Phrasemaker/Utils/Output.h"

#include <unistd.h>


#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "Velora/CarpReporter.h"
#include "Velora/Encoder/Punycode.h"
#include "Velora/Exception.h"
#include "Velora/JSON/Unicode.h"
#include "Velora/ICU.h"
#include "Velora/Oakvane/Locale/Phrasemaker/Utils.h"
#include "Velora/Oakvane/Locale/Phrasemaker/Utils/Dates.h"
#include "Velora/Oakvane/Locale/Phrasemaker/Utils/HTML.h"

namespace Velora::Oakvane::Locale::Phrasemaker::Utils {

namespace {

std::string refs(const Engine& h, const Value& v) { return expand_embedded_references(h, text_of(v)); }

// Asking for the context can also set it: on a handle with none yet, the first question settles it
// through get_context.
bool is_html(Engine& h) { return context_is_html(h); }
bool is_ansi(Engine& h) { return context_is_ansi(h); }

// ---------------------------------------------------------------------------
// Characters

bool is_utf8_name(std::string_view enc) {
    // ASCII letters are lowered and '-' and '_' dropped before comparing, so "UTF-8", "utf_8" and
    // "Utf8" all match.
    std::string e;
    for (char c : enc)
        if (c != '-' && c != '_') e += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return e == "utf8";
}

// Whether ICU's converters can be used, decided once per process.
bool converter_available() {
    // The probe runs once and its answer stays for the life of the process. A PlainError from
    // loading ICU becomes false here, so encode_character falls back to UTF-8 instead of failing.
    static const bool ok = [] {
        try {
            ICU::api();
            return true;
        } catch (const PlainError&) {
            return false;
        }
    }();
    return ok;
}

// The character in the encoding; nullopt when the encoding has no such character.
std::optional<std::string> encode_character(std::uint32_t cp, const std::string& encoding) {
    std::string utf8;
    JSON::Unicode::append_utf8(utf8, cp);
    // Without ICU the UTF-8 bytes are returned whatever encoding was asked for, so nullopt can
    // only come from a real converter.
    if (is_utf8_name(encoding) || !converter_available()) return utf8;
    const ICU::Api& a = ICU::api();
    UErrorCode st = U_ZERO_ERROR;
    ICU::Handle<UConverter> cnv(a.ucnv_open(encoding.c_str(), &st));
    ICU::check(st, "ucnv_open");
    // By default a converter writes a substitute for a character it cannot map. The stop callback
    // makes it report an error instead, which is how the missing character is noticed below.
    a.ucnv_setFromUCallBack(cnv.get(), a.UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &st);
    ICU::check(st, "ucnv_setFromUCallBack");
    std::u16string u = ICU::to_utf16(utf8);
    char buf[16];
    int32_t n = a.ucnv_fromUChars(cnv.get(), buf, sizeof buf, u.data(), static_cast<int32_t>(u.size()), &st);
    // Tested before the general check because a character missing from the encoding is an expected
    // answer here, not a failure of ICU.
    if (st == U_INVALID_CHAR_FOUND || st == U_ILLEGAL_CHAR_FOUND) return std::nullopt;
    ICU::check(st, "ucnv_fromUChars");
    return std::string(buf, static_cast<std::size_t>(n));
}

// An empty view means the character needs no reference. 145 and 146 give the same reference as the
// apostrophe 39, and 147 and 148 the same as the double quote 34. chr_text asks for codes from 128
// up only when the argument was a number.
std::string_view html_reference(std::uint32_t cp) {
    switch (cp) {
        case 34:
        case 147:
        case 148: return "&quot;";
        case 38: return "&amp;";
        case 39:
        case 145:
        case 146: return "&#39;";
        case 60: return "&lt;";
        case 62: return "&gt;";
        case 173: return "&shy;";
        default: return {};
    }
}

// NUL and the C0 controls (but tab, line feed and carriage return) and DEL
// give nothing: they cannot be shown and would reach a terminal as controls.
bool is_hidden_control(std::uint32_t cp) { return (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0x7F; }

// The code point of a text that is exactly one UTF-8 character, or -1.
long single_character(std::string_view s) {
    if (s.empty()) return -1;
    auto c = static_cast<unsigned char>(s[0]);
    // The first byte fixes the length. 0xC0 and 0xC1 are left out because they could only start
    // overlong forms, and a continuation byte in first place gives 0, which is refused.
    std::size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || s.size() != n) return -1;
    // Keeps only the payload bits of the first byte; each following byte then adds six. For E2 82
    // AC: 0x02, then 0x82, then 0x20AC.
    std::uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (std::size_t i = 1; i < n; ++i) {
        auto d = static_cast<unsigned char>(s[i]);
        if ((d & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (d & 0x3F);
    }
    // The length alone does not prove the form valid: E0 80 80 has three bytes but decodes to 0,
    // which is below 0x800 and so overlong. Surrogates and values above 0x10FFFF are no characters
    // either.
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return -1;
    return static_cast<long>(cp);
}

// One to seven digits are a code point in decimal; any other argument must be exactly one
// character. So "65" gives A and "A" gives A, but "5" is code point 5, a hidden control, and gives
// nothing. Seven digits are enough for the highest code point, 1114111.
std::string chr_text(Engine& h, std::string_view arg) {
    bool number = !arg.empty() && arg.size() <= 7 && arg.find_first_not_of("0123456789") == std::string_view::npos;
    if (!number) {
        long cp = single_character(arg);
        if (cp < 0 || is_hidden_control(static_cast<std::uint32_t>(cp))) return {};
        if (is_html(h)) {
            // Limited to ASCII, so a character given as itself from 128 up stays as it is, while
            // the same code given as a number can become a reference.
            std::string_view ref = cp < 128 ? html_reference(static_cast<std::uint32_t>(cp)) : std::string_view();
            if (!ref.empty()) return std::string(ref);
        }
        return std::string(arg);
    }
    // The copy supplies the terminating NUL that strtoul needs and a string view does not promise.
    // With at most seven digits the value cannot overflow.
    const unsigned long cp = std::strtoul(std::string(arg).c_str(), nullptr, 10);
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || is_hidden_control(static_cast<std::uint32_t>(cp))) return {};
    const auto c = static_cast<std::uint32_t>(cp);
    // References are tried before encoding, so in html the special characters come out the same in
    // every encoding.
    if (is_html(h)) {
        std::string_view ref = html_reference(c);
        if (!ref.empty()) return std::string(ref);
    }
    if (c < 128) return std::string(1, static_cast<char>(c));
    std::optional<std::string> encoded = encode_character(c, h.get_encoding());
    if (encoded) return *encoded;
    // Not in the handle's encoding: a reference in html, else a question mark.
    return is_html(h) ? "&#" + std::to_string(c) + ";" : std::string("?");
}

// ---------------------------------------------------------------------------
// Attributes and URLs (sanitised by Utils/HTML)

using HTML::escape_attribute;
using HTML::escape_text;

// The additions entry of a name (names compared without case), or nullptr.
const Value* addition_for(const Map* additions, std::string_view name) {
    // A null map means the caller has no additions. The pointer returned points into the map, so
    // it is valid only while the map is unchanged.
    if (!additions) return nullptr;
    for (const auto& [n, v] : *additions)
        if (HTML::same_name(n, name)) return &v;
    return nullptr;
}

// The attribute text of the attribute arguments (pairs, optionally a trailing
// map) into `out`; an addition goes in front of the caller's value of its
// name, or is added when the caller gives none. The caller's map is not
// changed.
void add_attributes(HTML::Attributes& out, const List& attributes, const Map* additions) {
    // A map in last place is not part of the pairs, so it is excluded here and read separately
    // after them.
    const std::size_t pairs_end = !attributes.empty() && attributes.back().is_map() ? attributes.size() - 1 : attributes.size();
    auto add = [&](const std::string& name, const std::string& value) {
        if (const Value* add_value = addition_for(additions, name))
            out.add(name, text_of(*add_value) + " " + value);
        else
            out.add(name, value);
    };
    // With an odd number of elements the first has no partner and is skipped: for three elements
    // the loop starts at 1 and adds the single pair (1, 2).
    for (std::size_t i = pairs_end % 2; i + 1 < pairs_end; i += 2) add(text_of(attributes[i]), text_of(attributes[i + 1]));
    if (pairs_end < attributes.size())
        for (const auto& [name, value] : attributes.back().as_map()) add(name, text_of(value));
    // Runs last, so that where the caller gave a value for a name, the merged one has already been
    // added first.
    if (additions)
        for (const auto& [name, value] : *additions) out.add(name, text_of(value));
}

// Configuration pairs of output_url (the keys read, and the rest as attributes).
struct UrlArgs {
    // Unset when there was no link text or it was false; url_plain and output_url then fall back
    // to other texts.
    std::optional<std::string> link_text;
    List pairs;
    Map config;
    Value attributes;  // a map or absent
};

// Splits the arguments into the URL at 0, an optional link text, key and value pairs, and an
// optional trailing map of attributes.
UrlArgs url_args(const MethodArgs& args) {
    UrlArgs u;
    std::size_t end = args.size();
    // The test on the count keeps the URL itself from being taken as the attribute map.
    if (end > 1 && args[end - 1].is_map()) {
        u.attributes = args[end - 1];
        --end;
    }
    std::size_t i = 1;
    // Pairs take an even number of places, so an odd count after the URL means that a link text
    // comes first. For (url, text, key, value) three remain and pairs start at 2; for (url, key,
    // value) two remain and they start at 1. A false text still uses up its place.
    if ((end - 1) % 2 == 1) {
        if (args[1].truthy()) u.link_text = text_of(args[1]);
        i = 2;
    }
    for (; i + 1 < end + 1 && i < end; i += 2) {
        std::string key = text_of(args[i]);
        // The pair is kept twice: in config for lookup by key, and in pairs so that the attributes
        // keep the caller's order.
        u.config.set(key, args[i + 1]);
        u.pairs.push_back(Value(key));
        u.pairs.push_back(args[i + 1]);
    }
    return u;
}

// The link as text, for contexts without markup and for links that link_start refuses. A link text
// wins over the plain setting: text "Docs" gives "Docs" followed by the URL in parentheses.
std::string url_plain(Engine& h, const std::string& url, const UrlArgs& u) {
    if (u.link_text) return *u.link_text + " (" + url + ")";
    if (u.config.contains(URL_PLAIN_KEY)) {
        std::string plain = text_of(u.config.get(URL_PLAIN_KEY));
        if (plain.empty()) plain = url;
        std::string shown = expand_embedded_references(h, plain);
        // The URL is left off only when expanding references changed the text and the result holds
        // the URL already. Otherwise it is appended after a space, so that the reader still gets
        // the address.
        if (shown != plain && shown.find(url) != std::string::npos) return shown;
        return shown + " " + url;
    }
    return url;
}

// ---------------------------------------------------------------------------
// Output functions

List attributes_from(const MethodArgs& args, std::size_t from) {
    List l;
    for (std::size_t i = from; i < args.size(); ++i) l.push_back(args[i]);
    return l;
}

// The open part carries no closing bracket, because the attributes are written between the two. An
// empty ansi_open means the text is shown unmarked in the ansi context.
struct Tags {
    std::string_view open, close, ansi_open, ansi_close;
};

// Functions shaped `<open attrs>text</close>` (ansi: highlighted or plain).
Value wrapped(Engine& h, const MethodArgs& args, const Tags& t) {
    // References are expanded before the context is looked at, so the same text serves all three
    // forms. Arguments from 1 on matter only in html.
    std::string text = refs(h, args[0]);
    if (is_html(h)) return Value(std::string(t.open) + attribute_text(attributes_from(args, 1)) + ">" + text + std::string(t.close));
    if (is_ansi(h) && !t.ansi_open.empty()) return Value(std::string(t.ansi_open) + text + std::string(t.ansi_close));
    return Value(text);
}

// The reset code ends all highlighting at once, not only the kind that was opened last.
constexpr std::string_view ANSI_BOLD = "\x1B[1m", ANSI_ITALIC = "\x1B[3m", ANSI_UNDERLINE = "\x1B[4m", ANSI_RESET = "\x1B[0m";

// Returns the text without expanding references, unlike the variant for tests below.
Value output_asis(Engine&, const MethodArgs& args) { return Value(text_of(args[0])); }
Value output_asis_for_tests(Engine& h, const MethodArgs& args) { return Value(refs(h, args[0])); }
// The fixed characters go through chr_text by number, so each follows the context: 38 is a
// reference in html and a bare ampersand elsewhere.
Value output_amp(Engine& h, const MethodArgs&) { return Value(chr_text(h, "38")); }
Value output_lt(Engine& h, const MethodArgs&) { return Value(chr_text(h, "60")); }
Value output_gt(Engine& h, const MethodArgs&) { return Value(chr_text(h, "62")); }
Value output_apos(Engine& h, const MethodArgs&) { return Value(chr_text(h, "39")); }
Value output_quot(Engine& h, const MethodArgs&) { return Value(chr_text(h, "34")); }
// Unlike the others this one is not ASCII, so outside html it depends on the handle's encoding and
// becomes a question mark where that lacks it.
Value output_shy(Engine& h, const MethodArgs&) { return Value(chr_text(h, "173")); }

// The arguments after the text are class names, not attribute pairs as in the wrapped functions.
// They are joined with spaces and escaped as one attribute value; the ansi form shows bold
// whatever the classes are.
Value output_class(Engine& h, const MethodArgs& args) {
    std::string text = refs(h, args[0]);
    if (is_html(h)) {
        std::string classes;
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (i > 1) classes += ' ';
            classes += text_of(args[i]);
        }
        return Value("<span class=\"" + escape_attribute(classes) + "\">" + text + "</span>");
    }
    if (is_ansi(h)) return Value(std::string(ANSI_BOLD) + text + std::string(ANSI_RESET));
    return Value(text);
}

Value output_inline(Engine& h, const MethodArgs& args) { return wrapped(h, args, {"<span", "</span>", {}, {}}); }
Value output_block(Engine& h, const MethodArgs& args) { return wrapped(h, args, {"<div", "</div>", {}, {}}); }
Value output_sup(Engine& h, const MethodArgs& args) { return wrapped(h, args, {"<sup", "</sup>", {}, {}}); }
Value output_sub(Engine& h, const MethodArgs& args) { return wrapped(h, args, {"<sub", "</sub>", {}, {}}); }
Value output_underline(Engine& h, const MethodArgs& args) {
    // The style is already inside the opening tag, so the caller's attributes come after it.
    return wrapped(h, args, {"<span style=\"text-decoration: underline\"", "</span>", ANSI_UNDERLINE, ANSI_RESET});
}
Value output_strong(Engine& h, const MethodArgs& args) {
    return wrapped(h, args, {"<strong", "</strong>", ANSI_BOLD, ANSI_RESET});
}
Value output_em(Engine& h, const MethodArgs& args) { return wrapped(h, args, {"<em", "</em>", ANSI_ITALIC, ANSI_RESET}); }

Value output_img(Engine& h, const MethodArgs& args) {
    const std::string src = text_of(args[0]);
    std::string alt = text_of(args[1]);
    // An image without alternative text uses its source for it, so the non-html contexts have
    // something to show.
    alt = alt.empty() ? src : expand_embedded_references(h, alt);
    if (!is_html(h)) return Value(alt);
    // src and alt are written here and dropped from the caller's attributes, so neither can appear
    // twice.
    return Value("<img src=\"" + escape_attribute(src) + "\" alt=\"" + escape_attribute(alt) + "\"" +
                 attribute_text(attributes_from(args, 2), {"src", "alt"}) + "/>");
}

Value abbr(Engine& h, const MethodArgs& args, bool acronym) {
    const std::string short_form = text_of(args[0]);
    const std::string full = text_of(args[1]);
    if (!is_html(h)) return Value(short_form + " (" + full + ")");
    Map add;
    // The class goes in as an addition, not as fixed markup, so a class given by the caller is
    // kept after it in the same attribute.
    if (acronym) add.set("class", Value(std::string(ACRONYM_CLASS)));
    return Value("<abbr title=\"" + escape_attribute(full) + "\"" +
                 attribute_text(attributes_from(args, 2), {"title"}, acronym ? &add : nullptr) + ">" + short_form +
                 "</abbr>");
}
Value output_abbr(Engine& h, const MethodArgs& args) { return abbr(h, args, false); }
Value output_acronym(Engine& h, const MethodArgs& args) { return abbr(h, args, true); }

Value output_url(Engine& h, const MethodArgs& args) {
    const std::string url = args[0].truthy() ? text_of(args[0]) : std::string();
    UrlArgs u = url_args(args);
    if (!is_html(h)) return Value(url_plain(h, url, u));
    // The map goes after the pairs because add_attributes looks for one only in last place.
    List attrs = u.pairs;
    if (u.attributes.is_map()) attrs.push_back(u.attributes);
    // The configuration keys are no attributes; `href` (any case) is the
    // URL's, and an offsite link's `target` and `rel` are its own.
    const bool offsite = text_of(u.config.get(URL_TYPE_KEY)) == URL_OFFSITE_TYPE;
    HTML::Attributes attributes = HTML::Attributes::for_link(offsite, {URL_HTML_KEY, URL_PLAIN_KEY, URL_TYPE_KEY});
    add_attributes(attributes, attrs, nullptr);
    std::optional<std::string> start = HTML::link_start(url, attributes, offsite);
    // A link the browser would run or load from elsewhere is shown as text.
    if (!start) return Value(escape_text(url_plain(h, url, u)));
    std::string content;
    // The configured html may contain references and is inserted as markup. When it is missing or
    // expands to nothing, the link text is used, and then the escaped URL.
    if (u.config.contains(URL_HTML_KEY)) content = expand_embedded_references(h, text_of(u.config.get(URL_HTML_KEY)));
    // The URL shown as the link's text is text, not markup.
    if (content.empty()) content = u.link_text ? *u.link_text : escape_text(url);
    return Value(*start + content + "</a>");
}

Value output_encode_puny(Engine&, const MethodArgs& args) {
    return Value(Encoder::Punycode::punycode_encode_str(text_of(args[0])));
}
Value output_decode_puny(Engine&, const MethodArgs& args) {
    return Value(Encoder::Punycode::punycode_decode_str(text_of(args[0])));
}

// ---------------------------------------------------------------------------
// Embedded methods

Method find_output_function(Engine& h, std::string_view name) {
    // Only functions that were found are cached, per handle and under the name without prefix. A
    // miss is looked up again each time, so a function registered later is still found.
    auto it = h._output_function_cache.find(std::string(name));
    if (it != h._output_function_cache.end() && it->second) return it->second;
    Method m = find_method(h.class_name(), std::string(OUTPUT_PREFIX) + std::string(name));
    if (m) h._output_function_cache[std::string(name)] = m;
    return m;
}

// An unknown name raises here, whereas output returns its text for one. The message carries an
// excerpt of the name.
Value call_output_function(Engine& h, std::string_view name, const std::string& arg) {
    Method m = find_output_function(h, name);
    if (!m) throw PlainError(std::string(UNKNOWN_METHOD_TEXT) + std::string(OUTPUT_PREFIX) + key_excerpt(name));
    return m(h, MethodArgs(List{Value(arg)}));
}

// `{name(argument)}`.
std::string embedded_calls(Engine& h, const std::string& s) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t open = s.find('{', i);
        if (open == std::string::npos) break;
        std::size_t j = open + 1;
        while (j < s.size() && ((s[j] >= 'a' && s[j] <= 'z') || s[j] == '_')) ++j;
        // A call needs a name of at least one lowercase letter or underscore with the parenthesis
        // directly after it.
        bool ok = j > open + 1 && j < s.size() && s[j] == '(';
        std::string arg;
        std::size_t k = j + 1;
        if (ok) {
            ok = false;
            for (; k < s.size(); ++k) {
                // A backslash before a closing parenthesis puts the parenthesis into the argument
                // without ending it; a backslash before anything else is kept as text.
                if (s[k] == '\\' && k + 1 < s.size() && s[k + 1] == ')') {
                    arg += ')';
                    ++k;
                } else if (s[k] == ')') {
                    // The first unescaped closing parenthesis decides: with a brace right after it
                    // the call is complete, otherwise there is no call. Calls therefore do not
                    // nest, since an inner one would end the outer argument.
                    ok = k + 1 < s.size() && s[k + 1] == '}';
                    break;
                } else {
                    arg += s[k];
                }
            }
        }
        // What is not a call stays as text. Only the brace is passed over, so a real call that
        // begins further inside is still found.
        if (!ok) {
            out.append(s, i, open + 1 - i);
            i = open + 1;
            continue;
        }
        out.append(s, i, open - i);
        out += text_of(call_output_function(h, std::string_view(s).substr(open + 1, j - open - 1), arg));
        // Continues after the closing parenthesis and brace; the result of the call is not scanned
        // again in this pass.
        i = k + 2;
    }
    out.append(s, std::min(i, s.size()), std::string::npos);
    return out;
}

// `<lead>argument)` with an argument accepted by `valid`, each replaced by `fn`.
template <typename Valid, typename Fn>
std::string replace_calls(const std::string& s, std::string_view lead, Valid valid, Fn fn) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t at = s.find(lead, i);
        if (at == std::string::npos) break;
        std::size_t a = at + lead.size();
        std::size_t close = s.find(')', a);
        // An argument that is refused stays in the text with its lead, and the search resumes
        // right after the lead. There are no escapes here: the argument ends at the first closing
        // parenthesis.
        if (close == std::string::npos || !valid(std::string_view(s).substr(a, close - a))) {
            out.append(s, i, a - i);
            i = a;
            continue;
        }
        out.append(s, i, at - i);
        out += fn(s.substr(a, close - a));
        i = close + 1;
    }
    out.append(s, std::min(i, s.size()), std::string::npos);
    return out;
}

// Accepts an optional minus, digits and one dot between digits, at most 40 characters in all:
// "-12.50" passes, while "", "-", ".5", "5." and "1.2.3" do not.
bool plain_number(std::string_view s) {
    std::size_t i = !s.empty() && s[0] == '-' ? 1 : 0;
    std::size_t digits = 0, dots = 0;
    for (; i < s.size(); ++i) {
        if (s[i] == '.' && digits > 0 && dots == 0) {
            ++dots;
            continue;
        }
        if (s[i] < '0' || s[i] > '9') return false;
        ++digits;
    }
    return digits > 0 && s.back() != '.' && s.size() <= 40;
}

// The passes run in turn over the whole text, so a later one also sees what an earlier one
// produced. Each is entered only when its marker occurs.
std::string embedded_methods(Engine& h, std::string s) {
    if (s.find(EMBEDDED_CALL_MARK) != std::string::npos) s = embedded_calls(h, s);
    if (s.find(EMBEDDED_CHR) != std::string::npos)
        s = replace_calls(
            s, EMBEDDED_CHR, [](std::string_view a) { return !a.empty() && a.size() <= EMBEDDED_CHR_MAX; },
            [&](const std::string& a) { return chr_text(h, a); });
    if (s.find(EMBEDDED_NUMF) != std::string::npos)
        s = replace_calls(s, EMBEDDED_NUMF, plain_number, [&](const std::string& a) {
            // Called through the handle by name, not directly, so the numf that applies to the
            // handle's class does the formatting.
            return text_of(h.call_method("numf", MethodArgs(List{Value(a)})));
        });
    for (std::size_t at; (at = s.find(EMBEDDED_AMP)) != std::string::npos;)
        s.replace(at, EMBEDDED_AMP.size(), chr_text(h, "38"));
    return s;
}

bool wants_processing(const MethodArgs& args, std::size_t i) {
    // Texts from the caller's arguments are data, never scanned for methods.
    return !args.from_caller(i) && args[i].is_string() && args[i].as_string().find(EMBEDDED_TRIGGER) != std::string::npos;
}

// Context values.
Value stored_value(std::string_view name) {
    // The numbers fit the truth test of get_context: 0 reads as html and 1 as ansi. Any other name
    // gives an absent value, which set_context replaces for plain.
    if (name == CONTEXT_HTML) return Value(std::int64_t{0});
    if (name == CONTEXT_ANSI) return Value(std::int64_t{1});
    return Value();
}

// Returns the context that was in force before, or nothing when the new one did not take hold.
// Reading it first settles an unset context, so there is a name to return.
std::optional<std::string> switch_to(Engine& h, std::string_view name) {
    std::string before = get_context(h);
    set_context(h, name);
    if (get_context(h) == name) return before;
    return std::nullopt;
}

// Restores the stored context when the scope ends, however it ends.
class ContextRestore {
public:
    // Saves the stored value and not the context's name, so the destructor can put it back without
    // going through set_context and its warning. The handle must outlive this object.
    explicit ContextRestore(Engine& h) : h_(h), saved_(h.output_context) {}
    ~ContextRestore() { h_.output_context = saved_; }
    ContextRestore(const ContextRestore&) = delete;
    ContextRestore& operator=(const ContextRestore&) = delete;

private:
    Engine& h_;
    Value saved_;
};

Value makephrase_in(Engine& h, std::string_view context, std::string_view key, const List& args) {
    get_context(h);  // a context nobody set is settled first, so it is what comes back
    // Must be made before the switch, or it would save the new context. It also restores when
    // makephrase throws.
    ContextRestore restore(h);
    switch_to(h, context);
    return h.makephrase(key, args);
}

}  // namespace

// The values are UTF-8 whatever the handle's encoding or context. Each call makes a new map, which
// the caller may change.
Map get_grapheme_helper_hashref() {
    return Map{{"left_double_quote", Value("\xE2\x80\x9C")}, {"right_double_quote", Value("\xE2\x80\x9D")},
               {"left_single_quote", Value("\xE2\x80\x98")}, {"right_single_quote", Value("\xE2\x80\x99")},
               {"ellipsis", Value("\xE2\x80\xA6")},          {"infinity", Value("\xE2\x88\x9E")},
               {"trademark", Value("\xE2\x84\xA2")},         {"copyright", Value("\xC2\xA9")},
               {"registered", Value("\xC2\xAE")}};
}

// Four states are stored: absent for never set, 0 for html, 1 for ansi and an empty string for
// plain. Code that reads the field directly has to tell absent from empty.
Value set_context(Engine& h, std::optional<std::string_view> name, std::source_location where) {
    if (!name || !Value(std::string(*name)).truthy()) {
        // Without a name the context follows standard input: ansi when it is a terminal, html
        // otherwise. Plain is never chosen this way.
        h.output_context = Value(std::int64_t{isatty(STDIN_FILENO) ? 1 : 0});
    } else if (*name == CONTEXT_PLAIN || *name == CONTEXT_HTML || *name == CONTEXT_ANSI) {
        h.output_context = stored_value(*name);
        // Plain is stored as absent; remember that it was set.
        if (*name == CONTEXT_PLAIN) h.output_context = Value(std::string());
    } else {
        // An unknown name only warns. The name itself is stored, and being a true, non-empty
        // string it reads as ansi in get_context.
        Carp::warn(std::string(UNKNOWN_CONTEXT_LEAD) + key_excerpt(*name) + std::string(UNKNOWN_CONTEXT_TAIL), where);
        h.output_context = Value(std::string(*name));
    }
    return h.output_context;
}

std::string get_context(Engine& h) {
    if (h.output_context.is_absent()) set_context(h);
    const Value& v = h.output_context;
    // The empty string must be tested before the truth test, because it is false and would
    // otherwise read as html.
    if (v.is_string() && v.as_string().empty()) return std::string(CONTEXT_PLAIN);
    return std::string(v.truthy() ? CONTEXT_ANSI : CONTEXT_HTML);
}

bool context_is(Engine& h, std::string_view name) { return get_context(h) == name; }

// The previous context is returned so that the caller can switch back to it; nothing is restored
// automatically here.
std::optional<std::string> set_context_html(Engine& h) { return switch_to(h, CONTEXT_HTML); }
std::optional<std::string> set_context_ansi(Engine& h) { return switch_to(h, CONTEXT_ANSI); }
std::optional<std::string> set_context_plain(Engine& h) { return switch_to(h, CONTEXT_PLAIN); }

Value makephrase_html_context(Engine& h, std::string_view key, const List& args) {
    return makephrase_in(h, CONTEXT_HTML, key, args);
}
Value makephrase_ansi_context(Engine& h, std::string_view key, const List& args) {
    return makephrase_in(h, CONTEXT_ANSI, key, args);
}
Value makephrase_plain_context(Engine& h, std::string_view key, const List& args) {
    return makephrase_in(h, CONTEXT_PLAIN, key, args);
}

// Callers put the result directly after a tag name or a quoted value, so the text has to bring its
// own leading space.
std::string attribute_text(const List& attributes, std::initializer_list<std::string_view> drop, const Map* additions) {
    HTML::Attributes out(drop);
    add_attributes(out, attributes, additions);
    return out.text();
}

Value output_chr(Engine& h, const MethodArgs& args) { return Value(chr_text(h, text_of(args[0]))); }

Value output(Engine& h, const MethodArgs& args) {
    const std::string name = text_of(args[0]);
    // The arguments move down by one, so the function called finds its text at 0. Each keeps its
    // mark of whether it came from the caller, which must survive the move for later checks.
    MethodArgs call;
    call.reserve(args.size());
    for (std::size_t i = 1; i < args.size(); ++i) {
        // Only the text is scanned for embedded calls, and for the link function the argument
        // after it as well, where a link text may stand.
        bool process = i == 1 || (i == 2 && name == LINK_FUNCTION);
        if (process && wants_processing(args, i))
            call.push(Value(embedded_methods(h, args[i].as_string())), args.from_caller(i));
        else
            call.push(args[i], args.from_caller(i));
    }
    Method m = find_output_function(h, name);
    if (m) return m(h, call);
    // An unknown function is not fatal: the text comes back, with its embedded calls already
    // expanded, and errno tells the caller why nothing was applied.
    errno = ENOSYS;
    return call[0];
}

void register_output_methods() {
    // The names matter beyond the direct calls: output and the embedded calls find a function by
    // adding the prefix to the short name. One function serves both the inline and the attr row.
    add_methods(CLASS_NAME, {{"output", &output},
                             {"output_asis", &output_asis},
                             {"output_asis_for_tests", &output_asis_for_tests},
                             {"output_chr", &output_chr},
                             {"output_amp", &output_amp},
                             {"output_lt", &output_lt},
                             {"output_gt", &output_gt},
                             {"output_apos", &output_apos},
                             {"output_quot", &output_quot},
                             {"output_shy", &output_shy},
                             {"output_class", &output_class},
                             {"output_inline", &output_inline},
                             {"output_attr", &output_inline},
                             {"output_block", &output_block},
                             {"output_img", &output_img},
                             {"output_abbr", &output_abbr},
                             {"output_acronym", &output_acronym},
                             {"output_sup", &output_sup},
                             {"output_sub", &output_sub},
                             {"output_underline", &output_underline},
                             {"output_strong", &output_strong},
                             {"output_em", &output_em},
                             {"output_url", &output_url},
                             {"output_encode_puny", &output_encode_puny},
                             {"output_decode_puny", &output_decode_puny}});
}

}  // namespace Velora::Oakvane::Locale::Phrasemaker::Utils
