/*
 * Escapes and unescapes text for HTML and XML. Lists are joined first and then treated as one
 * string; the HTML and XML paths share escape and differ in how they write the apostrophe. The
 * HTML calls pass an absent value on as absent, while the XML calls return a string in every case.
 */
#include "Velora/Encoder/Tiny.h"

#include "Velora/Encoder/Tiny/Rare.h"

namespace Velora::Encoder::Tiny {

namespace {

std::string joined(const List& texts) {
    std::string out;
    for (const auto& t : texts)
        if (t.is_defined()) out += t.to_string();
    return out;
}

std::string escape(std::string_view s, std::string_view apos) {
    std::string out;
    out.reserve(s.size() + 16);
    for (char c : s) {
        switch (c) {
            case '&': out += AMP; break;
            case '<': out += LT; break;
            case '>': out += GT; break;
            case '"': out += QUOT; break;
            case '\'': out += apos; break;
            default: out += c;
        }
    }
    return out;
}

// Lets text holding none of the listed characters skip the copying loop.
bool needs_escape(std::string_view s) noexcept { return s.find_first_of(PRECHECK_SET) != std::string_view::npos; }

std::string html(std::string s) {
    if (!needs_escape(s)) return s;
    return escape(s, HTML_APOS);
}

std::string xml(std::string_view s) {
    if (!needs_escape(s)) return std::string(s);
    return escape(s, XML_APOS);
}

// The six names of the decoder and what each stands for.
struct Entity {
    std::string_view name;
    char c;
};
constexpr Entity kEntities[] = {{"quot", '"'}, {"apos", '\''}, {"gt", '>'},
                                {"lt", '<'},   {"#39", '\''}, {"amp", '&'}};

// Makes one pass with no second look at the output, so "&amp;lt;" becomes "&lt;" and not "<".
// Unknown names such as "&nbsp;" stay as they are, and case counts.
std::string decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '&') {
            bool done = false;
            for (const auto& e : kEntities) {
                std::size_t end = i + 1 + e.name.size();
                // The bound is tested first because s[end] is read next; a name cut off by the end
                // of the text is left alone.
                if (end < s.size() && s[end] == ';' && s.compare(i + 1, e.name.size(), e.name) == 0) {
                    out += e.c;
                    i = end;
                    done = true;
                    break;
                }
            }
            if (done) continue;
        }
        out += s[i];
    }
    return out;
}

}  // namespace

Value safe_html_encode_str(const Value& text) {
    if (text.is_absent()) return text;
    return Value(html(text.to_string()));
}

Value safe_html_encode_str(const List& texts) {
    // The first text decides alone: if it is absent the result is absent, whatever follows. Later
    // undefined ones are just left out by joined.
    if (texts.empty() || texts[0].is_absent()) return Value();
    if (texts.size() == 1) return safe_html_encode_str(texts[0]);
    return Value(html(joined(texts)));
}

std::string safe_xml_encode_str(const List& texts) { return xml(joined(texts)); }
std::string safe_xml_encode_str(std::string_view text) { return xml(text); }

Value safe_html_decode_str(const Value& text) {
    if (text.is_absent()) return text;
    return Value(decode(text.to_string()));
}

Value safe_html_decode_str(const List& texts) {
    if (texts.empty() || texts[0].is_absent()) return Value();
    return Value(decode(joined(texts)));
}

// Ampersands and quotes stay, so entities already in the text are not escaped twice.
std::string angle_bracket_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '<') out += LT;
        else if (c == '>') out += GT;
        else out += c;
    }
    return out;
}

std::string css_encode_str(std::string_view text) { return Rare::css_encode_str(text); }

}  // namespace Velora::Encoder::Tiny
