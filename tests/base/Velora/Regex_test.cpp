#include "Velora/Regex.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using Velora::Regex::Pattern;

TEST(Regex, SearchCaptureAndReplace) {
    ASSERT_TRUE(Velora::Regex::available());
    Pattern p("b+");
    Pattern::Span s;
    ASSERT_TRUE(p.search("aabbbc", 0, s));
    EXPECT_EQ(s.begin, 2u);
    EXPECT_EQ(s.end, 5u);
    EXPECT_FALSE(p.search("aabbbc", 5, s));
    EXPECT_EQ(p.replace_all("abcbb", "-"), "a-c-");
    // Empty matches move on by one byte and keep it.
    EXPECT_EQ(Pattern("x*").replace_all("ab", "-"), "-a-b-");
    std::string_view got;
    ASSERT_TRUE(Pattern(R"(^\s*([^(]+)\()").capture("  name(arg)", 1, got));
    EXPECT_EQ(got, "name");
    // Bytes, not characters: NUL and invalid UTF-8 are ordinary.
    EXPECT_TRUE(Pattern("a\\x00\\xff").matches(std::string("a\0\xff", 3)));
}

TEST(Regex, BadPatternNamesItsOffset) {
    try {
        Pattern p("ab(c");
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("offset 4"), std::string::npos) << e.what();
    }
}

TEST(Regex, QuotedStrings) {
    EXPECT_EQ(Velora::Regex::singlequotedstring().replace_all(R"(f('a', 'b\'c', "d"))", "Q"), R"(f(Q, Q, "d"))");
    EXPECT_EQ(Velora::Regex::doublequotedstring().replace_all(R"(f("a\"b", 'c'))", "Q"), R"(f(Q, 'c'))");
    // An unclosed quote is no string.
    EXPECT_EQ(Velora::Regex::singlequotedstring().replace_all("it's", "Q"), "it's");
    // Long strings match without running out of stack or heap.
    std::string big = "'" + std::string(1 << 20, 'x') + "'";
    EXPECT_EQ(Velora::Regex::singlequotedstring().replace_all(big, "Q"), "Q");
}
