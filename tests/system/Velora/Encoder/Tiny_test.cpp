/*
 * Pins the exact output of the HTML, XML, angle-bracket and CSS escapers and of the HTML decoder
 * by comparing with strings written out in full. A round trip through the HTML encoder and decoder
 * ties those two together. Absent input stays absent in the HTML functions, while inside a list
 * given to the XML encoder it adds nothing.
 */
#include "Velora/Encoder/Tiny.h"

#include <gtest/gtest.h>

#include "Velora/Encoder/Tiny/Rare.h"

namespace T = Velora::Encoder::Tiny;
using Velora::List;
using Velora::Value;

TEST(EncoderTiny, HtmlAndXmlEscaping) {
    EXPECT_TRUE(T::safe_html_encode_str(Value()).is_absent());
    EXPECT_EQ(T::safe_html_encode_str(Value("plain text")).as_string(), "plain text");
    EXPECT_EQ(T::safe_html_encode_str(Value("a&b<c>\"d'")).as_string(), "a&amp;b&lt;c&gt;&quot;d&#39;");
    // One pass: an ampersand is escaped exactly once, and the escape of an
    // ampersand that is already an entity is not undone.
    EXPECT_EQ(T::safe_html_encode_str(Value("&amp;")).as_string(), "&amp;amp;");
    EXPECT_EQ(T::safe_html_encode_str(Value("<a"), Value("b>"), 7).as_string(), "&lt;ab&gt;7");
    EXPECT_EQ(Velora::Form::cleanfield(Value("<")).as_string(), "&lt;");
    EXPECT_EQ(T::safe_xml_encode_str("a&b<c>\"d'"), "a&amp;b&lt;c&gt;&quot;d&apos;");
    EXPECT_EQ(T::safe_xml_encode_str(List{Value("x"), Value(), Value("<")}), "x&lt;");
    // The two maps differ only in the apostrophe.
    for (const char* s : {"&<>\"", "plain", "it's"}) {
        bool same = T::safe_xml_encode_str(s) == T::safe_html_encode_str(Value(s)).as_string();
        EXPECT_EQ(same, std::string(s).find('\'') == std::string::npos) << s;
    }
    // A bare ampersand passes through here, so text that already holds &lt; cannot be told from an
    // escaped bracket afterwards.
    EXPECT_EQ(T::angle_bracket_encode("<b>&</b>"), "&lt;b&gt;&&lt;/b&gt;");
}

TEST(EncoderTiny, DecoderKnowsOnlySixNames) {
    EXPECT_TRUE(T::safe_html_decode_str(Value()).is_absent());
    EXPECT_EQ(T::safe_html_decode_str(Value("&quot;&apos;&gt;&lt;&#39;&amp;")).as_string(), "\"'><'&");
    EXPECT_EQ(T::safe_html_decode_str(Value("a&nbsp;b &copy; &#40; &amp")).as_string(), "a&nbsp;b &copy; &#40; &amp");
    // Decoding is a single pass too: the &lt; produced from &amp;lt; is not decoded again to <.
    EXPECT_EQ(T::safe_html_decode_str(Value("&amp;lt;")).as_string(), "&lt;");
    // List elements are joined before decoding, so an entity split across two of them is still
    // recognised.
    EXPECT_EQ(T::safe_html_decode_str(List{Value("&a"), Value("mp;")}).as_string(), "&");
    Value s("it's <x> & \"y\"");
    EXPECT_EQ(T::safe_html_decode_str(T::safe_html_encode_str(s)), s);
}

TEST(EncoderTiny, CssEscaping) {
    // The space after the hex digits ends the escape. Without it the b in "\20 b" would be read as
    // a third digit.
    EXPECT_EQ(T::css_encode_str("a b;\xc3\xa9"), "a\\20 b\\3b \xc3\xa9");
    EXPECT_EQ(T::css_encode_str("x"), Velora::Encoder::Tiny::Rare::css_encode_str("x"));
}
