#include "Velora/Oakvane/Locale/Phrasemaker/Utils/HTML.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

namespace HTML = Velora::Oakvane::Locale::Phrasemaker::Utils::HTML;

TEST(HtmlEscape, QuotesNeverSurviveAndReferencesAreKeptInValues) {
    const struct {
        std::string in;
        const char* attribute;
        const char* text;
    } cases[] = {
        {"a\"b'c<d>e", "a&quot;b&#39;c&lt;d&gt;e", "a&quot;b&#39;c&lt;d&gt;e"},
        {"&amp; &#39; &#x6A; &#X6A; &nbsp;", "&amp; &#39; &#x6A; &#X6A; &nbsp;",
         "&amp;amp; &amp;#39; &amp;#x6A; &amp;#X6A; &amp;nbsp;"},
        {"& &; &# &#; &#x; &#xg; &a b &#12", "&amp; &amp;; &amp;# &amp;#; &amp;#x; &amp;#xg; &amp;a b &amp;#12",
         "&amp; &amp;; &amp;# &amp;#; &amp;#x; &amp;#xg; &amp;a b &amp;#12"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HTML::escape_attribute(c.in), c.attribute) << c.in;
        EXPECT_EQ(HTML::escape_text(c.in), c.text) << c.in;
    }
    const std::string big(1 << 20, '"');
    EXPECT_EQ(HTML::escape_attribute(big).find('"'), std::string::npos);
}

TEST(HtmlAttributes, NamesAllowedWithoutCaseAndEventHandlersRefused) {
    const struct {
        std::string name;
        bool allowed;
    } cases[] = {
        {"id", true},           {"data-x", true},        {"xml:lang", true},       {"_a.b", true},
        {"o", true},            {std::string(64, 'a'), true},                      {std::string(65, 'a'), false},
        {"onclick", false},     {"ONCLICK", false},      {"OnMouseOver", false},   {"on", false},
        {"oN-x", false},        {"1a", false},           {"-a", false},            {"a b", false},
        {"a\"b", false},        {"a=b", false},          {"a>", false},            {"", false},
        {std::string("i\0d", 3), false},                 {"\xC3\xA9", false},
    };
    for (const auto& c : cases) EXPECT_EQ(HTML::attribute_name_allowed(c.name), c.allowed) << c.name;
    EXPECT_TRUE(HTML::same_name("HrEf", "href"));
    EXPECT_FALSE(HTML::same_name("href", "hre"));
    EXPECT_FALSE(HTML::same_name("\xC3\xA9", "\xC3\x89"));  // ASCII letters only
}

TEST(HtmlAttributes, ReservedAndRepeatedNamesAreDroppedWithoutCase) {
    HTML::Attributes a({"src", "ALT"});
    const struct {
        const char* name;
        const char* value;
        bool written;
    } steps[] = {
        {"SRC", "x", false}, {"alt", "x", false}, {"id", "a\"b", true}, {"ID", "c", false},
        {"onload", "x", false}, {"class", "k", true}, {"Class", "l", false},
    };
    for (const auto& s : steps) EXPECT_EQ(a.add(s.name, s.value), s.written) << s.name;
    EXPECT_EQ(a.text(), " id=\"a&quot;b\" class=\"k\"");
    EXPECT_TRUE(a.taken("Src"));
    EXPECT_TRUE(a.taken("CLASS"));
    EXPECT_FALSE(a.taken("title"));

    // A million attributes of a thousand names: each name once.
    HTML::Attributes many;
    for (int i = 0; i < 1000000; ++i) many.add("n" + std::to_string(i % 1000), "v");
    EXPECT_EQ(many.text().size(), 1000u * std::string(" n=\"v\"").size() + (10 * 1 + 90 * 2 + 900 * 3));
}

TEST(HtmlLinks, OnlyAllowedUrlsAndReservedNames) {
    HTML::Attributes plain = HTML::Attributes::for_link(false);
    EXPECT_FALSE(plain.add("HREF", "javascript:x"));
    EXPECT_TRUE(plain.add("target", "t"));
    EXPECT_EQ(HTML::link_start("https://x.test/?a=\"b\"", plain, false).value_or("-"),
              "<a target=\"t\" href=\"https://x.test/?a=&quot;b&quot;\">");
    EXPECT_FALSE(HTML::link_start("javascript:alert(1)", plain, false));

    HTML::Attributes offsite = HTML::Attributes::for_link(true, {"html"});
    EXPECT_FALSE(offsite.add("Rel", "opener"));
    EXPECT_FALSE(offsite.add("TARGET", "_self"));
    EXPECT_FALSE(offsite.add("html", "x"));
    EXPECT_EQ(HTML::link_start("/p", offsite, true).value_or("-"),
              "<a" + std::string(HTML::OFFSITE_ATTRIBUTES) + " href=\"/p\">");
    // Attributes that do not reserve the link's own names are a programming error.
    EXPECT_THROW(HTML::link_start("/p", HTML::Attributes(), false), std::logic_error);
    EXPECT_THROW(HTML::link_start("/p", plain, true), std::logic_error);
}

TEST(HtmlLinks, SchemesAsABrowserReadsThem) {
    for (const std::string& url : std::initializer_list<std::string>{"javascript:x", "JAVASCRIPT:x", "&#x6A;avascript:x", "&#X6A;avascript:x", "&#0000106avascript:x",
          "jav&#x09;ascript:x", "jav&Tab;ascript:x", "jav&NewLine;ascript:x", "javascript&#58;x", "javascript&COLON;x",
          "\x01javascript:x", "\x7F java script:x", "data:text/html,x", "vbscript:x", "file:///etc/passwd",
          "java\xC2\xA0script:x", std::string(1 << 20, ' ') + "javascript:x"})
        EXPECT_FALSE(HTML::url_is_allowed(url)) << url.substr(0, 40);
    for (const char* url : {"https://x.test/", "Https://x.test/", "mailto:a@x.test", "/a:b", "a/b:c", "?x:y", "#f:g",
                            "page.html", "", "&#104;ttp://x.test/"})
        EXPECT_TRUE(HTML::url_is_allowed(url)) << url;
}

}  // namespace
