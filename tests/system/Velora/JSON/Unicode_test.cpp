#include "Velora/JSON/Unicode.h"

#include <gtest/gtest.h>

#include "Velora/Exception.h"
#include "Velora/JSON.h"

namespace U = Velora::JSON::Unicode;

namespace {
std::string rewritten(std::string t, std::size_t* count = nullptr) {
    std::size_t n = U::replace_unicode_escapes_with_utf8(t);
    if (count) *count = n;
    return t;
}
// The message of the error a rewrite raises, or "" when it raises none.
std::string failure(std::string t) {
    try {
        U::replace_unicode_escapes_with_utf8(t);
    } catch (const Velora::PlainError& e) {
        return e.what();
    }
    return "";
}
}  // namespace

TEST(UnicodeEscapes, RewritesCharactersAndKeepsWhatStringsNeed) {
    struct Case {
        const char* in;
        const char* out;
        std::size_t count;
    } cases[] = {
        {R"("\u00e9")", "\"\xc3\xa9\"", 1},
        {R"("\u20AC")", "\"\xe2\x82\xac\"", 1},
        {R"("\ud83d\ude00")", "\"\xf0\x9f\x98\x80\"", 2},
        {R"("\u0000\u001F\u005c\u0022")", R"("\u0000\u001F\u005c\u0022")", 4},
        {R"("\u0041\n")", "\"A\\n\"", 1},
        {R"({"k":1})", R"({"k":1})", 0},
        // An escaped backslash is not the start of an escape.
        {R"("\\u0041")", R"("\\u0041")", 0},
        {R"("\\\u0041")", R"("\\A")", 1},
        // Outside a string nothing is an escape: the text stays invalid JSON.
        {R"([\u0020"a"])", R"([\u0020"a"])", 0},
        {R"(["x\"\u0041"])", R"(["x\"A"])", 1},
    };
    for (const auto& c : cases) {
        std::size_t n = 99;
        EXPECT_EQ(rewritten(c.in, &n), c.out) << c.in;
        EXPECT_EQ(n, c.count) << c.in;
    }
    std::string invalid = R"([\u0020"a"])";
    EXPECT_THROW(Velora::JSON::Load(invalid), Velora::Exception::Error);
}

TEST(UnicodeEscapes, SurrogatesMustPairAtOnce) {
    EXPECT_EQ(failure(R"("\ude00")"), "Tail surrogate U+DE00 without a lead");
    EXPECT_EQ(failure(R"("\ud83d)"), "Lead surrogate U+D83D not completed");
    EXPECT_EQ(failure(R"("\ud83dx")"), "Lead surrogate U+D83D not completed");
    EXPECT_EQ(failure(R"("\ud83d\uzzzz")"), "Lead surrogate U+D83D has no tail.");
    // A lead is never joined with a tail that comes later.
    EXPECT_EQ(failure(R"("\ud83d\u0041\ude00")"), "Lead surrogate U+D83D not completed");
    EXPECT_EQ(failure(R"("\ud83d\ud83d\ude00")"), "Lead surrogate U+D83D not completed");
    EXPECT_EQ(failure(R"("\ud83d" "\ude00")"), "Lead surrogate U+D83D not completed");
    // The format lengths are fixed.
    EXPECT_EQ(U::LEAD_AT_END_FORMAT.size(), 34u);
    EXPECT_EQ(U::LEAD_NOT_FOLLOWED_FORMAT.size(), 35u);
    EXPECT_EQ(U::TAIL_WITHOUT_LEAD_FORMAT.size(), 36u);
}
