// Velora::Encoder::Tiny: HTML and XML escaping of text, and the small decoder.
//
// The five characters & < > " ' are replaced in one left-to-right pass
// (replacements are never scanned again). The XML and HTML maps differ only in
// the apostrophe. The decoder knows six entity names and nothing else, so
// "&nbsp;" and other entities pass through unchanged.
#pragma once

#include <string>
#include <string_view>

#include "Velora/Value.h"

namespace Velora::Encoder::Tiny {

// Texts of the maps.
inline constexpr std::string_view AMP = "&amp;";
inline constexpr std::string_view LT = "&lt;";
inline constexpr std::string_view GT = "&gt;";
inline constexpr std::string_view QUOT = "&quot;";
inline constexpr std::string_view XML_APOS = "&apos;";
inline constexpr std::string_view HTML_APOS = "&#39;";
// A text holding none of these is returned unchanged.
inline constexpr std::string_view PRECHECK_SET = "&<>\"'";

// Absent first argument: absent. A text: escaped (unchanged when it holds
// nothing of PRECHECK_SET). Several texts: their concatenation, escaped.
Value safe_html_encode_str(const Value& text);
Value safe_html_encode_str(const List& texts);
template <typename... More>
Value safe_html_encode_str(const Value& first, const Value& second, const More&... more) {
    return safe_html_encode_str(List{first, second, Value(more)...});
}

// All texts joined (absent ones count as empty), escaped with the XML map.
std::string safe_xml_encode_str(const List& texts);
std::string safe_xml_encode_str(std::string_view text);

// Absent first argument: absent; otherwise all texts joined, with &quot;
// &apos; &gt; &lt; &#39; and &amp; decoded.
Value safe_html_decode_str(const Value& text);
Value safe_html_decode_str(const List& texts);

// < to &lt;, then > to &gt;.
std::string angle_bracket_encode(std::string_view text);

// Passed through to Velora::Encoder::Tiny::Rare::css_encode_str.
std::string css_encode_str(std::string_view text);

}  // namespace Velora::Encoder::Tiny

namespace Velora::Form {
// The form module's name for the HTML escaper.
inline Value cleanfield(const Value& text) { return Encoder::Tiny::safe_html_encode_str(text); }
inline Value cleanfield(const List& texts) { return Encoder::Tiny::safe_html_encode_str(texts); }
}  // namespace Velora::Form
