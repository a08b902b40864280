/*
 * Compiles phrases in bracket notation and runs the results, checking the rendered values and the
 * exact error texts. Compiling and running are separate steps: syntax errors and denied method
 * names show in the first, unknown methods in the second, and denial is checked again there. A
 * compiled phrase is not tied to the handle that compiled it, so several tests keep one and run it
 * after the handle's lists or the class's methods have changed. Each test starts with a handle
 * from SetUp, since some of them alter it.
 */
#include "Velora/Oakvane/Locale/Phrasemaker/Compiler.h"

#include <gtest/gtest.h>

#include "support/PhrasemakerFixture.h"

using namespace VeloraTest;
using Velora::List;
using Velora::Value;

namespace {

struct Case {
    const char* phrase;
    List args;
    const char* expected;
};

// Runs both steps and turns the result into text, so a caller can't tell which step threw or what
// type the value had. Tests that care about either call compile and run themselves.
std::string render(PM::Engine& h, const std::string& phrase, const List& args = {}) {
    PM::PhrasePtr p = PM::compile(h, phrase);
    return PM::run(h, *p, args).to_string();
}

class CompilerTest : public ::testing::Test {
protected:
    void SetUp() override {
        define_class("Test::Phrases::compiler", {});
        h = handle_of("Test::Phrases::compiler");
    }
    std::shared_ptr<PM::Utils::Handle> h;
};

// An index selects from the call's arguments: _1 is the first, _-1 the last and _* all of them. An
// index of zero, one beyond the list or one too large for an integer gives empty text, not an
// error. A tilde escapes brackets, commas inside a group and itself; elsewhere it stays, so "x~,y"
// is unchanged while "[echo,a~,b,c]" passes "a,b" and "c". Empty arguments count: "[echo,,x,]"
// passes three. In the callers row, "lccc" is one literal, then _1, then the two values of _*.
TEST_F(CompilerTest, GrammarTable) {
    const Case cases[] = {
        {"plain text", {}, "plain text"},
        {"a [] b", {}, "a  b"},
        {"a[ \t]b", {}, "ab"},
        {"[_1]", {"x"}, "x"},
        {"[_-1]", {"a", "b"}, "b"},
        {"[_1,_2]", {"a", "b"}, "ab"},
        {"[_1, word]", {"a"}, "a word"},
        {"[_*]", {"a", "b"}, "ab"},
        {"[,_1,x]", {"a"}, "ax"},
        {"[echo,a~,b,c]", {}, "a,b|c"},
        {"x~,y", {}, "x~,y"},
        {"~[~]~~", {}, "[]~"},
        {"ends~", {}, "ends~"},
        {"~a and ~ b", {}, "~a and ~ b"},
        {"[echo,_*]", {"a", "b"}, "a|b"},
        {"[echo,,x,]", {}, "|x|"},
        {"[echo, a ,b]", {}, " a |b"},
        {"[echo,a\\b\\\\c]", {}, "a\\b\\\\c"},
        {"[*,3,file,files]", {}, "3 files"},
        {"[*,1,file]", {}, "1 file"},
        {"[#,1234567]", {}, "1,234,567"},
        {"[_1] and [_2]", {"x", 5}, "x and 5"},
        {"[_3]", {"a"}, ""},
        {"[_0]|[_-0]|[echo,_0]", {"a"}, "||"},
        {"[_-1]", {}, ""},
        {"[_-5]", {"a"}, ""},
        {"[_99999999999999999999]", {"a"}, ""},
        {"[_-99999999999999999999]", {"a"}, ""},
        {"\xff\xfe [_1] \xc3", {"\x80"}, "\xff\xfe \x80 \xc3"},
        {"[callers,lit,_1,_*]", {"a", "b"}, "lccc"},
    };
    for (const auto& c : cases) EXPECT_EQ(render(*h, c.phrase, c.args), c.expected) << c.phrase;
}

// Empty groups and escapes are settled while compiling, so a phrase made of nothing else ends as
// one finished text. A reference such as _1 needs the arguments and keeps the phrase from being
// plain.
TEST_F(CompilerTest, WhatCompilesToPlainText) {
    EXPECT_TRUE(PM::compile(*h, "no specials here")->is_plain());
    auto p = PM::compile(*h, "before[]after ~[x~]");
    // Stops the test here on failure, so text() is not read from a phrase that isn't plain.
    ASSERT_TRUE(p->is_plain());
    EXPECT_EQ(p->text(), "beforeafter [x]");
    EXPECT_FALSE(PM::compile(*h, "[_1]")->is_plain());
}

// With a single piece there is nothing to join, and the value passes through with its type. The
// checks look at the Value itself because render would turn 7 and "7" into the same text.
TEST_F(CompilerTest, OnePieceKeepsTheMethodsValue) {
    Value v = PM::run(*h, *PM::compile(*h, "[seven]"), {});
    EXPECT_TRUE(v.is_int());
    EXPECT_EQ(v.as_int(), 7);
    Value arg = PM::run(*h, *PM::compile(*h, "[_1]"), {Value(2.5)});
    EXPECT_TRUE(arg.is_double());
}

// Whole messages are compared, down to the dashes before the caret. In "abc [x" five dashes put
// the caret under the x, the last character. A phrase with a line break in its middle gets no
// caret line, while one whose sole newline is at the very end still does.
TEST_F(CompilerTest, SyntaxErrorsPointAtTheirPosition) {
    const std::string via = " via Test::Phrases::compiler compiler";
    struct Err {
        const char* phrase;
        std::string expected;
    } cases[] = {
        {"abc [x", "Unterminated bracket group for:\nabc [x\n-----^ error here\n" + via},
        {"ab[c[d]", "Unexpected [ in bracket group for:\nab[c[d]\n----^ error here\n" + via},
        {"ab]", "Unbalanced ']' for:\nab]\n^ error is here\n" + via},
        {"a\tb c]", "Unbalanced ']' for:\na\tb c]\n\t ^ error is here\n" + via},
        {"[x", "Unterminated bracket group for:\n[x\n^ error is here\n" + via},
        {"line one\nline [two", "Unterminated bracket group for:\nline one\nline [two" + via},
        {"ends in [newline\n", "Unterminated bracket group for:\nends in [newline\n" + std::string(16, '-') + "^ error here\n" + via},
        {"Hello [makephrase,x] there",
         "Bad method makephrase is not allowed in bracket notation for:\nHello [makephrase,x] there\n-----^ error here\n" +
             via},
        {"[Foo::bar]", "Bad method Foo::bar is not allowed in bracket notation for:\n[Foo::bar]\n^ error is here\n" + via},
        {"xxxx[a b]", "Bad method a b is not allowed in bracket notation for:\nxxxx[a b]\n---^ error here\n" + via},
        {"xxxx[_compile]", "Bad method _compile is not allowed in bracket notation for:\nxxxx[_compile]\n"
                           "---^ error here\n" + via},
        {"lone at the end [~", std::string("Unterminated bracket group for:\nlone at the end [~\n") +
                               std::string(17, '-') + "^ error here\n" + via},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of([&] { PM::compile(*h, c.phrase); }), c.expected) << c.phrase;
}

TEST_F(CompilerTest, AllowListsBindCompilingAndRunning) {
    auto other = handle_of("Test::Phrases::compiler");
    other->add_whitelist({"numf"});
    // The whitelist belongs to this handle alone: echo is refused for it below, yet h, of the same
    // class, still compiles echo afterwards.
    EXPECT_EQ(render(*other, "[numf,1000]"), "1,000");
    EXPECT_NE(error_of([&] { PM::compile(*other, "[echo,x]"); }).find("Bad method echo"), std::string::npos);

    // Compiled while allowed, then denied: refused when it runs.
    auto p = PM::compile(*h, "[echo,x]");
    h->add_blacklist({"echo"});
    EXPECT_EQ(error_of([&] { PM::run(*h, *p, {}); }),
              std::string(PM::DENIED_METHOD_TEXT) + "echo");
}

TEST_F(CompilerTest, UnknownMethodFailsOnlyWhenRun) {
    auto p = PM::compile(*h, "[nosuch,1]");
    EXPECT_EQ(error_of([&] { PM::run(*h, *p, {}); }), std::string(PM::UNKNOWN_METHOD_TEXT) + "nosuch");
}

TEST_F(CompilerTest, MethodsAreResolvedForTheRunningHandle) {
    // Compiled before the method exists, and run once to show that it is missing. The row added
    // next must be found by this same object, so a lookup result, even a failed one, may not be
    // stored in it.
    auto p = PM::compile(*h, "[later_row,x]");
    EXPECT_NE(error_of([&] { PM::run(*h, *p, {}); }).find(PM::UNKNOWN_METHOD_TEXT), std::string::npos);
    PM::add_methods(TEST_ROOT, {{"later_row", &method_echo}});
    EXPECT_EQ(PM::run(*h, *p, {}).to_string(), "x");
    // One compiled phrase run by handles of two classes: each class's row.
    define_class("Test::Phrases::override", {});
    PM::add_methods("Test::Phrases::override", {{"later_row", &method_seven}});
    auto other = handle_of("Test::Phrases::override");
    EXPECT_EQ(PM::run(*other, *p, {}).to_string(), "7");
    // Repeats the first handle after the second has run, to catch a method remembered from the
    // other class.
    EXPECT_EQ(PM::run(*h, *p, {}).to_string(), "x");
}

TEST_F(CompilerTest, HostilePhrasesAreHarmless) {
    // A megabyte in one unterminated group: a bounded error text.
    std::string big = "[" + std::string(1 << 20, 'a');
    std::string err = error_of([&] { PM::compile(*h, big); });
    // Searching backwards from position 0 can match only there, which makes this a test for a
    // prefix.
    EXPECT_EQ(err.rfind("Unterminated bracket group (bytes ", 0), 0u) << err.substr(0, 80);
    EXPECT_LT(err.size(), 2000u);

    // Invalid UTF-8 has no character boundary: the excerpt stays within its
    // 240 bytes (and 3 more to finish a character), wherever the error is.
    for (const std::string& hostile : {std::string(1 << 20, '\x80') + "]", "]" + std::string(1 << 20, '\x80'),
                                       "[" + std::string(1 << 20, '\xBF'),
                                       std::string(1 << 19, '\x80') + "]" + std::string(1 << 19, '\x80')}) {
        err = error_of([&] { PM::compile(*h, hostile); });
        EXPECT_NE(err.find(" (bytes "), std::string::npos) << err.substr(0, 80);
        EXPECT_LT(err.size(), 600u) << err.substr(0, 80);
    }
    // A character the excerpt's edge falls into is kept whole: the excerpt
    // starts 120 bytes before the error, here on the euro sign's second byte.
    err = error_of([&] { PM::compile(*h, std::string(482, 'a') + "\xE2\x82\xAC" + std::string(118, 'b') + "]"); });
    EXPECT_NE(err.find("(bytes 482 to 604 of 604) for:\n\xE2\x82\xAC" + std::string(118, 'b') + "]\n"), std::string::npos)
        << err;

    // A megabyte of groups compiles and runs in one pass.
    std::string many;
    for (int i = 0; i < (1 << 20) / 8; ++i) many += "[_1]~[x~]";
    auto p = PM::compile(*h, many);
    // Each of the 131072 repeats renders as "y[x]", four bytes, giving 524288 in all.
    EXPECT_EQ(PM::run(*h, *p, {"y"}).as_string().size(), (1u << 20) / 8 * 4);

    // Tildes and brackets in bulk.
    EXPECT_EQ(render(*h, std::string(100000, '~')), std::string(50000, '~'));
    // The second bracket already lies inside the group opened by the first, so the error is about
    // nesting and not about a missing end.
    EXPECT_NE(error_of([&] { PM::compile(*h, std::string(100000, '[')); }).find(PM::NESTED_TEXT), std::string::npos);
    EXPECT_NE(error_of([&] { PM::compile(*h, std::string(100000, ']')); }).find(PM::STRAY_CLOSE_TEXT),
              std::string::npos);
}

TEST_F(CompilerTest, NestedRenderingIsBounded) {
    auto& rec = PM::language_class("Test::Phrases::compiler");
    // The entry renders itself, so it would recurse without end if the depth had no limit.
    rec.lexicon->table->store("loop", PM::LexValue::of_text("again [render,loop]"));
    std::string err = error_of([&] { h->makephrase("loop"); });
    EXPECT_NE(err.find(PM::TOO_DEEP_TEXT), std::string::npos);
    EXPECT_EQ(h->nesting(), 0u);  // every frame was popped
}

TEST_F(CompilerTest, ArgumentsStackFollowsTheRunningPhrase) {
    auto p = PM::compile(*h, "[boom]");
    EXPECT_EQ(error_of([&] { PM::run(*h, *p, {"a"}); }), "boom");
    // The arguments must be taken off the handle even when a method throws, or they would still be
    // there for whatever the handle does next.
    EXPECT_TRUE(h->phrase_arguments.empty());
}

}  // namespace
