/*
 * Checks the text that bracket functions of the output method give in the plain, html and ansi
 * contexts. Most tests are tables: a row's phrase is run through makethis on a shared handle and
 * its result compared with the expected string. The context is state on the handle and stays in
 * force until the next switch, so the order of calls inside a test matters. The tests of
 * output_chr and attribute_text call those functions directly, which lets them pass raw characters
 * and ready-made maps without a phrase around them.
 */
#include "Velora/Oakvane/Locale/Phrasemaker/Utils/Output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "Velora/Oakvane/Locale/Phrasemaker/Utils/HTML.h"
#include "support/PhrasemakerFixture.h"

using namespace VeloraTest;
using Velora::List;
using Velora::Map;
using Velora::Value;
namespace U = PM::Utils;

namespace {

// Callers that leave texts empty pass whole phrases to makethis, which needs no lexicon entry.
// Phrases given here can be looked up by key with makephrase, as the context test does with "b"
// and "boom".
std::shared_ptr<U::Handle> out_handle(std::initializer_list<std::pair<const std::string, std::string>> texts = {}) {
    define_class("Test::Output::en", texts);
    return handle_of("Test::Output::en");
}

// The phrase is the text itself, not a key to look up; args become _1, _2 and so on inside it.
std::string say(U::Handle& h, const std::string& phrase, const List& args = {}) {
    return h.makethis(phrase, args).to_string();
}

// The context is not put back afterwards, so a later say() on the same handle runs in the one set
// here.
std::string in_context(U::Handle& h, std::string_view ctx, const std::string& phrase, const List& args = {}) {
    U::set_context(h, ctx);
    return say(h, phrase, args);
}

// Each row runs once per context. For "[output,class,t _1,a,b]" with the argument z, the text
// becomes "t z"; plain shows just that, html joins a and b into one class attribute on a span, and
// ansi puts the bold code before the text and the reset code after it.
TEST(OutputFunctions, EachFunctionInEachContext) {
    auto h = out_handle();
    const struct {
        // A reference inside a longer piece of text is expanded when it stands by itself: "see _2
        // below" with a and b gives "see b below". In "see step_2 below" a letter comes before the
        // underscore, so the text stays as written.
        const char* phrase;
        List args;
        const char* plain;
        // Pieces after the text are read as attribute names and values. With an odd number of them
        // the first is dropped, so t,z,id,x leaves just id="x". A class given to acronym is added
        // after the fixed "initialism" instead of replacing it.
        const char* html;
        // Functions without a terminal style, such as sup, inline and block, expect the same text
        // here as in plain.
        const char* ansi;
    } cases[] = {
        {"[output,asis,a<b>]", {}, "a<b>", "a<b>", "a<b>"},
        {"[output,asis_for_tests,x _1]", {"y"}, "x y", "x y", "x y"},
        {"[output,amp]", {}, "&", "&amp;", "&"},
        {"[output,lt][output,gt][output,apos][output,quot]", {}, "<>'\"", "&lt;&gt;&#39;&quot;", "<>'\""},
        {"[output,shy]", {}, "\xAD", "&shy;", "\xAD"},  // the handle's encoding (iso-8859-1)
        {"[output,class,t _1,a,b]", {"z"}, "t z", "<span class=\"a b\">t z</span>", "\x1B[1mt z\x1B[0m"},
        {"[output,inline,t,id,x,title,y]", {}, "t", "<span id=\"x\" title=\"y\">t</span>", "t"},
        {"[output,attr,t,z,id,x]", {}, "t", "<span id=\"x\">t</span>", "t"},
        {"[output,block,t,id,x]", {}, "t", "<div id=\"x\">t</div>", "t"},
        {"[output,sup,2,class,c]", {}, "2", "<sup class=\"c\">2</sup>", "2"},
        {"[output,sub,2]", {}, "2", "<sub>2</sub>", "2"},
        {"[output,underline,u]", {}, "u", "<span style=\"text-decoration: underline\">u</span>", "\x1B[4mu\x1B[0m"},
        {"[output,strong,s]", {}, "s", "<strong>s</strong>", "\x1B[1ms\x1B[0m"},
        {"[output,strong,see step_2 below]", {"a", "b"}, "see step_2 below", "<strong>see step_2 below</strong>",
         "\x1B[1msee step_2 below\x1B[0m"},
        {"[output,em,see _2 below]", {"a", "b"}, "see b below", "<em>see b below</em>", "\x1B[3msee b below\x1B[0m"},
        {"[output,em,e]", {}, "e", "<em>e</em>", "\x1B[3me\x1B[0m"},
        {"[output,img,/i.png,pic _1,width,2]", {"one"}, "pic one", "<img src=\"/i.png\" alt=\"pic one\" width=\"2\"/>",
         "pic one"},
        {"[output,img,/i.png]", {}, "/i.png", "<img src=\"/i.png\" alt=\"/i.png\"/>", "/i.png"},
        {"[output,abbr,Jan,January]", {}, "Jan (January)", "<abbr title=\"January\">Jan</abbr>", "Jan (January)"},
        {"[output,acronym,NIC,network card,class,x]", {}, "NIC (network card)",
         "<abbr title=\"network card\" class=\"initialism x\">NIC</abbr>", "NIC (network card)"},
        {"[output,acronym,NIC,network card]", {}, "NIC (network card)",
         "<abbr title=\"network card\" class=\"initialism\">NIC</abbr>", "NIC (network card)"},
        {"[output,encode_puny,bücher]", {}, "bcher-kva", "bcher-kva", "bcher-kva"},
        {"[output,decode_puny,bcher-kva]", {}, "bücher", "bücher", "bücher"},
        {"[output,chr,200]", {}, "\xC8", "\xC8", "\xC8"},  // the handle's encoding (iso-8859-1)
        {"[output,chr,147]", {}, "\x93", "&quot;", "\x93"},
        {"[output,chr,ab]", {}, "", "", ""},
    };
    // makethis keeps a compiled phrase for reuse, so the later runs of a row execute what the
    // first one compiled. The results can differ by context because the context is read when the
    // phrase runs, not when it is compiled.
    for (const auto& c : cases) {
        EXPECT_EQ(in_context(*h, "plain", c.phrase, c.args), c.plain) << c.phrase;
        EXPECT_EQ(in_context(*h, "html", c.phrase, c.args), c.html) << c.phrase;
        EXPECT_EQ(in_context(*h, "ansi", c.phrase, c.args), c.ansi) << c.phrase;
    }
}

// The argument is either a decimal code point or one character. What comes out depends on both the
// context and the handle's encoding, which is changed twice at the end.
TEST(OutputChr, NumbersCharactersControlsAndEncodings) {
    auto h = out_handle();
    const struct {
        // 1114112 is 0x110000, one past the last code point, and 55296 is 0xD800, the first
        // surrogate; both give nothing. 8364 is the euro sign: plain has to fall back to "?" in
        // iso-8859-1, while html can still name the character with a numeric entity.
        const char* arg;
        const char* plain;
        const char* html;
    } cases[] = {
        {"65", "A", "A"},       {"<", "<", "&lt;"},        {"&", "&", "&amp;"},
        {"0", "", ""},          {"27", "", ""},            {"127", "", ""},  // NUL, ESC, DEL: nothing
        {"9", "\t", "\t"},      {"1114112", "", ""},       {"55296", "", ""},  // past U+10FFFF, a surrogate
        {"-5", "", ""},         {"\xE2\x82\xAC", "\xE2\x82\xAC", "\xE2\x82\xAC"},  // one character, as it is
        {"8364", "?", "&#8364;"},  // not in iso-8859-1
    };
    for (const auto& c : cases) {
        U::set_context(*h, "plain");
        EXPECT_EQ(U::output_chr(*h, PM::MethodArgs(List{c.arg})).to_string(), c.plain) << c.arg;
        U::set_context(*h, "html");
        EXPECT_EQ(U::output_chr(*h, PM::MethodArgs(List{c.arg})).to_string(), c.html) << c.arg;
    }
    // The new encoding applies from the next call on the same handle. 200 was the single byte C8
    // in iso-8859-1 and is now the two bytes C3 88.
    h->encoding = "utf-8";
    U::set_context(*h, "plain");
    EXPECT_EQ(U::output_chr(*h, PM::MethodArgs(List{"8364"})).to_string(), "\xE2\x82\xAC");
    EXPECT_EQ(U::output_chr(*h, PM::MethodArgs(List{"200"})).to_string(), "\xC3\x88");
    // windows-1252 has the euro sign at byte 80, so the "?" fallback is not used.
    h->encoding = "windows-1252";
    EXPECT_EQ(U::output_chr(*h, PM::MethodArgs(List{"8364"})).to_string(), "\x80");
}

// attribute_text turns a flat list of names and values, with an optional map at its end, into the
// text that follows an element's name. The leading space belongs to the result.
TEST(OutputAttributes, PairsMapsDropsAdditionsAndEscaping) {
    Map general{{"data-x", Value("1")}};
    const Value general_value(general);
    const struct {
        // A map at the end is taken off before the pairs are counted, so id, x and a map is not an
        // odd list. When a value is escaped, a bare & becomes &amp;, but entities already in it,
        // such as &amp; and &#39;, are kept and not escaped twice.
        List attrs;
        const char* expected;
    } cases[] = {
        {{"id", "x", "title", "y"}, " id=\"x\" title=\"y\""},
        {{"z", "id", "x"}, " id=\"x\""},  // odd: the first is not an attribute
        {{"id", "x", general_value}, " id=\"x\" data-x=\"1\""},
        {{"title", "a\"b<c>'d&e&amp;&#39;"}, " title=\"a&quot;b&lt;c&gt;&#39;d&amp;e&amp;&#39;\""},
        {{"on\"click", "x", "a b", "y", "", "z", "ok", "1"}, " ok=\"1\""},  // not plain names: dropped
    };
    for (const auto& c : cases) EXPECT_EQ(U::attribute_text(c.attrs), c.expected);
    Map add{{"class", Value("lead")}};
    Map caller{{"class", Value("mine")}};
    // The second argument names attributes to leave out, so id is dropped although the caller gave
    // it. The added map's value goes in front of the caller's for the same name: "lead" and "mine"
    // give "lead mine".
    EXPECT_EQ(U::attribute_text(List{"id", "x", Value(caller)}, {"id"}, &add), " class=\"lead mine\"");
    EXPECT_EQ(caller.get("class").to_string(), "mine");  // the caller's map is not changed
    // Additions are written even when the caller passes no attributes.
    EXPECT_EQ(U::attribute_text(List{}, {}, &add), " class=\"lead\"");
}

// Covers how the link text and the URL are combined in plain and html, and which URLs become
// links.
TEST(OutputUrl, PlainHtmlConfigurationAndRefusedSchemes) {
    auto h = out_handle();
    const struct {
        const char* ctx;
        // In plain, the URL is added after the "plain" text unless that text already contains it:
        // "see _1" expands to the URL and gets nothing more, while "go there" has it appended. In
        // html, the text after "html" is used as markup, and an href among the attributes does not
        // replace the URL.
        const char* phrase;
        List args;
        const char* expected;
    } cases[] = {
        {"plain", "[output,url,https://x.test/]", {}, "https://x.test/"},
        {"plain", "[output,url,https://x.test/,site]", {}, "site (https://x.test/)"},
        {"plain", "[output,url,https://x.test/,plain,see _1]", {"https://x.test/"}, "see https://x.test/"},
        {"plain", "[output,url,https://x.test/,plain,go there]", {}, "go there https://x.test/"},
        {"html", "[output,url,https://x.test/]", {}, "<a href=\"https://x.test/\">https://x.test/</a>"},
        {"html", "[output,url,/rel?a=1&b=2,site]", {}, "<a href=\"/rel?a=1&amp;b=2\">site</a>"},
        {"html", "[output,url,mailto:a@x.test,html,<b>mail</b>]", {}, "<a href=\"mailto:a@x.test\"><b>mail</b></a>"},
        {"html", "[output,url,https://x.test/,site,target,x]", {}, "<a target=\"x\" href=\"https://x.test/\">site</a>"},
        {"html", "[output,url,https://x.test/,site,_type,offsite]", {},
         "<a target=\"_blank\" rel=\"noopener\" href=\"https://x.test/\">site</a>"},
        {"html", "[output,url,https://x.test/,site,href,javascript:alert(1)]", {}, "<a href=\"https://x.test/\">site</a>"},
        {"html", "[output,url,_1,site]", {"https://x.test/\" onclick=\"x"},
         "<a href=\"https://x.test/&quot; onclick=&quot;x\">site</a>"},
        {"html", "[output,url,_1]", {"https://x.test/?a=<b>&c"},
         "<a href=\"https://x.test/?a=&lt;b&gt;&amp;c\">https://x.test/?a=&lt;b&gt;&amp;c</a>"},
    };
    for (const auto& c : cases) EXPECT_EQ(in_context(*h, c.ctx, c.phrase, c.args), c.expected) << c.phrase;

    // Schemes that run code or load from elsewhere are shown as text.
    U::set_context(*h, "html");
    // The spellings vary case, leading blanks, inner tabs and newlines, quotes, and character
    // references with or without a semicolon. 106 and hexadecimal 6A are both the letter j, so a
    // check on the raw text alone would miss these.
    for (const char* url : {"javascript:alert(1)", "JaVaScRiPt:alert(1)", " data:text/html,x", "&#106;avascript:x",
                            "&#x6A;avascript:x", "&#106avascript:x", "java\tscript:x", "java\nscript:x",
                            "javascript&colon;x", "vbscript:x", "\"javascript:x\""}) {
        EXPECT_FALSE(U::HTML::url_is_allowed(url)) << url;
        std::string shown = say(*h, "[output,url,_1,click]", {url});
        // The refusal must show in the rendered phrase too, not just in url_is_allowed: no link is
        // opened.
        EXPECT_EQ(shown.find("<a"), std::string::npos) << shown;
        // One of the URLs carries quotes of its own, and these must come out escaped.
        EXPECT_EQ(shown.find('"'), std::string::npos) << shown;
    }
    // A colon marks a scheme only when it ends the leading name; in "/a/b:c" it belongs to the
    // path.
    for (const char* url : {"https://x.test/", "HTTP://x.test/", "mailto:a@x.test", "/a/b:c", "page.html", "?q=1#f"})
        EXPECT_TRUE(U::HTML::url_is_allowed(url)) << url;
}

// HTML compares attribute names without regard to case, so the names refused, reserved or repeated
// have to be matched the same way.
TEST(OutputUrl, AttributeNamesWithoutCaseAndNoEventHandlers) {
    auto h = out_handle();
    U::set_context(*h, "html");
    const std::string ok = "https://ok.example/";
    const std::string script = "javascript:alert(1)";
    const Value href_map(Map{{"HREF", Value(script)}});
    // Just the handler entry is dropped from this map; id next to it is still written.
    const Value events_map(Map{{"OnMouseOver", Value("x")}, {"id", Value("i")}});
    const struct {
        const char* phrase;
        List args;
        // The link writes its own href last, and HTML parsers keep the first attribute of a name,
        // so a second href written earlier would win. An accepted name keeps the caller's
        // spelling, as CLASS does.
        const char* expected;
    } cases[] = {
        // A second href, in any case, never comes before the URL's own.
        {"[output,url,_1,Click,HREF,_2]", {ok, script}, "<a href=\"https://ok.example/\">Click</a>"},
        {"[output,url,_1,Click,hReF,_2]", {ok, script}, "<a href=\"https://ok.example/\">Click</a>"},
        {"[output,url,_1,Click,_2]", {ok, href_map}, "<a href=\"https://ok.example/\">Click</a>"},
        // Event handlers are refused, from pairs and from the map.
        {"[output,url,_1,Click,onclick,_2,ONCLICK,_2]", {ok, script}, "<a href=\"https://ok.example/\">Click</a>"},
        {"[output,url,_1,Click,_2]", {ok, events_map}, "<a id=\"i\" href=\"https://ok.example/\">Click</a>"},
        {"[output,inline,t,onclick,x,id,y,oNlOaD,z]", {}, "<span id=\"y\">t</span>"},
        {"[output,img,/i.png,pic,ONERROR,alert(1)]", {}, "<img src=\"/i.png\" alt=\"pic\"/>"},
        // The names an element writes itself, in any case.
        {"[output,img,/i.png,pic,SRC,/x.png,Alt,x]", {}, "<img src=\"/i.png\" alt=\"pic\"/>"},
        {"[output,abbr,Jan,January,TITLE,x]", {}, "<abbr title=\"January\">Jan</abbr>"},
        {"[output,acronym,NIC,network card,CLASS,x]", {}, "<abbr title=\"network card\" CLASS=\"initialism x\">NIC</abbr>"},
        {"[output,url,_1,site,_type,offsite,rel,opener,TARGET,_self]", {ok},
         "<a target=\"_blank\" rel=\"noopener\" href=\"https://ok.example/\">site</a>"},
        {"[output,url,_1,site,HTML,x,Plain,y,_TYPE,z]", {ok}, "<a href=\"https://ok.example/\">site</a>"},
        // The first attribute of a name is the one written.
        {"[output,inline,t,id,a,ID,b,Id,c]", {}, "<span id=\"a\">t</span>"},
    };
    for (const auto& c : cases) EXPECT_EQ(say(*h, c.phrase, c.args), c.expected) << c.phrase;
}

// Text written in the phrase is scanned for embedded calls, while text that arrives through an
// argument is not. The same characters therefore give different results depending on where they
// come from.
TEST(OutputDispatch, EmbeddedMethodsUnknownFunctionsAndCallerText) {
    auto h = out_handle();
    U::set_context(*h, "html");
    // The backslash lets a closing parenthesis be part of the embedded call's argument; without it
    // the call would end after x.
    EXPECT_EQ(say(*h, "[output,strong,a chr(60) b amp() c {em(x\\)y)}]"), "<strong>a &lt; b &amp; c <em>x)y</em></strong>");
    // The expected number comes from a direct numf call, so this does not depend on how the locale
    // groups digits.
    EXPECT_EQ(say(*h, "[output,strong,n numf(1234.5)]"), "<strong>n " + say(*h, "[numf,1234.5]") + "</strong>");
    // Text from the caller is data: not scanned for embedded methods.
    EXPECT_EQ(say(*h, "[output,strong,_1]", {"chr(60) {em(x)}"}), "<strong>chr(60) {em(x)}</strong>");
    EXPECT_EQ(say(*h, "[output,url,/p,_1]", {"{em(x)}"}), "<a href=\"/p\">{em(x)}</a>");
    EXPECT_EQ(say(*h, "[output,url,/p,go chr(38)]"), "<a href=\"/p\">go &amp;</a>");
    // Cleared first, so that ENOSYS can only have been set by the next call.
    errno = 0;
    EXPECT_EQ(say(*h, "[output,nosuch,text amp()]"), "text &amp;");
    EXPECT_EQ(errno, ENOSYS);
    // An unknown function after "output," falls back to its text, but an unknown call in braces
    // raises an error.
    EXPECT_NE(error_of([&] { say(*h, "[output,strong,{nosuch(x)}]"); }), "");
}

// Follows one handle through a chain of switches; each expectation relies on the context left by
// the step before.
TEST(OutputContexts, DefaultsSwitchesAndRestores) {
    auto h = out_handle({{"boom", "[boom]"}, {"b", "[output,strong,b]"}});
    // The default depends on whether standard input is a terminal, so the expectation asks the
    // same question and holds in both cases.
    EXPECT_EQ(U::get_context(*h), isatty(STDIN_FILENO) ? "ansi" : "html");
    // The setters return the context that was in force before, which here is still the default.
    EXPECT_EQ(U::set_context_plain(*h).value_or("-"), isatty(STDIN_FILENO) ? "ansi" : "html");
    EXPECT_TRUE(U::context_is_plain(*h));
    EXPECT_EQ(U::set_context_html(*h).value_or("-"), "plain");
    EXPECT_TRUE(U::context_is(*h, "html"));
    // These calls switch the context for one phrase and then restore it, so html is still in force
    // after the plain and the ansi run.
    EXPECT_EQ(U::makephrase_plain_context(*h, "b").to_string(), "b");
    EXPECT_EQ(U::makephrase_ansi_context(*h, "b").to_string(), "\x1B[1mb\x1B[0m");
    EXPECT_TRUE(U::context_is_html(*h));
    EXPECT_NE(error_of([&] { U::makephrase_plain_context(*h, "boom"); }), "");
    EXPECT_TRUE(U::context_is_html(*h));  // restored after the error too
    // Starting from plain makes the restore visible after the html variant; from html it could not
    // be told from no restore.
    U::set_context(*h, "plain");
    EXPECT_EQ(U::makephrase_html_context(*h, "b").to_string(), "<strong>b</strong>");
    EXPECT_TRUE(U::context_is_plain(*h));

    // Capture has to start before the unknown name is set, since the warning is written during
    // that call.
    testing::internal::CaptureStderr();
    U::set_context(*h, "fancy");
    const std::string warned = testing::internal::GetCapturedStderr();
    EXPECT_NE(warned.find(std::string(U::UNKNOWN_CONTEXT_LEAD) + "fancy" + std::string(U::UNKNOWN_CONTEXT_TAIL)),
              std::string::npos)
        << warned;
    // An unknown name does not leave the old context, plain, in place; it selects ansi.
    EXPECT_TRUE(U::context_is_ansi(*h));
}

// Callers may change the table they get: the changed ellipsis in one copy must not show in the
// next one.
TEST(OutputGraphemes, TableIsANewCopyEachTime) {
    Map a = U::get_grapheme_helper_hashref();
    EXPECT_EQ(a.size(), 9u);
    EXPECT_EQ(a.get("ellipsis").to_string(), "\xE2\x80\xA6");
    EXPECT_EQ(a.get("copyright").to_string().size(), 2u);
    a.set("ellipsis", Value("..."));
    EXPECT_EQ(U::get_grapheme_helper_hashref().get("ellipsis").to_string(), "\xE2\x80\xA6");
    EXPECT_EQ(U::OUTPUT_NBSP, "\xC2\xA0");
}

}  // namespace
