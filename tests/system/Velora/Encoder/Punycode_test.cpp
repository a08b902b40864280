/*
 * Tests Punycode conversion of UTF-8 text in both directions. Known pairs are encoded and decoded,
 * then malformed input, overflow and overlong input must each raise their own message. The
 * functions handle the text as a whole and know nothing of domain labels.
 */
#include "Velora/Encoder/Punycode.h"

#include <gtest/gtest.h>

#include <string>

#include "Velora/Exception.h"

namespace P = Velora::Encoder::Punycode;

namespace {

// Encoder and decoder share this signature, so one helper serves both. An empty result means that
// no plain error was raised, which matches none of the expected messages.
std::string error_of(std::string (*fn)(std::string_view), const std::string& in) {
    try {
        fn(in);
    } catch (const Velora::PlainError& e) {
        return e.what();
    }
    return {};
}

// RFC 3492 section 7.1 (A, B, C, D, E, L, M, P, R, S).
TEST(Punycode, SamplesOfTheStandardBothWays) {
    // Basic characters come first in their order, then a hyphen, then the encoded rest. "plain"
    // therefore ends in a hyphen, while a text without basic characters has no delimiter. Where
    // several hyphens occur, the last one divides.
    const struct {
        const char* unicode;
        const char* puny;
    } cases[] = {
        {"ليهمابتكلموشعربي؟", "egbpdaj6bu4bxfgehfvwxn"},
        {"他们为什么不说中文", "ihqwcrb4cv8a8dqg056pqjye"},
        {"他們爲什麽不說中文", "ihqwctvzc91f659drss3x8bo0yb"},
        {"Pročprostěnemluvíčesky", "Proprostnemluvesky-uyb24dma41a"},
        {"למההםפשוטלאמדבריםעברית", "4dbcagdahymbxekheh6e0a7fei0b"},
        {"3年B組金八先生", "3B-ww4c5e180e575a65lsy2b"},
        {"安室奈美恵-with-SUPER-MONKEYS", "-with-SUPER-MONKEYS-pc58ag80a8qai00g7n9n"},
        {"MajiでKoiする5秒前", "MajiKoi5-783gue6qz075azm5e"},
        {"パフィーdeルンバ", "de-jg4avhby1noc0d"},
        {"そのスピードで", "d9juau41awczczp"},
        {"plain", "plain-"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(P::punycode_encode_str(c.unicode), c.puny) << c.unicode;
        EXPECT_EQ(P::punycode_decode_str(c.puny), c.unicode) << c.puny;
    }
    // Digits are case-insensitive when decoding.
    EXPECT_EQ(P::punycode_decode_str("D9JUAU41AWCZCZP"), "そのスピードで");
}

TEST(Punycode, WholeTextNoLabelPrefix) {
    // Dots are basic code points like any other; `xn--` is neither added nor read.
    EXPECT_EQ(P::punycode_encode_str("bücher.example"), "bcher.example-wob");
    // Only the last hyphen divides, so the dot stays among the basic characters and "wob" holds
    // the position and value of the umlaut.
    EXPECT_EQ(P::punycode_decode_str("bcher.example-wob"), "bücher.example");
}

TEST(Punycode, InvalidInputIsRefused) {
    const struct {
        const char* in;
        std::string_view error;
    } decode_cases[] = {
        {"abc-\xC3\xA4", P::BAD_INPUT_TEXT},        // non-basic byte after the delimiter
        {"\xC3\xA4-abc", P::BAD_INPUT_TEXT},        // non-basic byte before it
        {"ab*c", P::BAD_INPUT_TEXT},                // not a digit
        {"a-b9", P::BAD_INPUT_TEXT},                // ends inside a number
        {"999999999999999", P::OVERFLOW_TEXT},  // section 6.4
        {"99999999a", P::OVERFLOW_TEXT},
        {"-5egb", P::BAD_INPUT_TEXT},               // decodes past U+10FFFF
    };
    for (const auto& c : decode_cases) EXPECT_EQ(error_of(&P::punycode_decode_str, c.in), c.error) << c.in;
    // The encoder checks its input first: 0xFF never occurs in UTF-8, and the last case is a lead
    // byte without its continuation.
    EXPECT_EQ(error_of(&P::punycode_encode_str, "a\xFF"), P::BAD_UTF8_TEXT);
    EXPECT_EQ(error_of(&P::punycode_encode_str, "\xED\xA0\x80"), P::BAD_UTF8_TEXT);  // a surrogate
    EXPECT_EQ(error_of(&P::punycode_encode_str, "\xC3"), P::BAD_UTF8_TEXT);
}

TEST(Punycode, LongInputsAreCappedAndLongestAllowedRoundTrips) {
    std::string many;
    for (int i = 0; i < 10000; ++i) many += "\xC3\xA4";
    // The limit counts bytes: these 10000 characters take 20000. Both directions must refuse
    // overlong input.
    EXPECT_EQ(error_of(&P::punycode_encode_str, many), P::TOO_LONG_TEXT);
    EXPECT_EQ(error_of(&P::punycode_decode_str, std::string(10000, 'a')), P::TOO_LONG_TEXT);

    std::string longest;
    // One-byte and three-byte characters alternate. Keeping room for three more bytes means no
    // step can pass the limit, and the text ends at most two bytes short of it.
    for (std::size_t i = 0; longest.size() + 3 <= P::MAX_INPUT_BYTES; ++i) longest += (i % 2 ? "\xE4\xB8\xAD" : "x");
    const std::string encoded = P::punycode_encode_str(longest);
    // The decoder has a limit too, so this also shows that it accepts what the encoder makes of
    // such a long input.
    EXPECT_EQ(P::punycode_decode_str(encoded), longest);
}

}  // namespace
