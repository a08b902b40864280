// The log's escaping rule, and its one-line form.
#include "Velora/Encoder/LogText.h"

#include <gtest/gtest.h>

#include <string>

namespace LogText = Velora::Encoder::LogText;

TEST(LogText, EscapesControlBytesSoNoTextStartsALine) {
    // Each input has two expected forms. In the default one a line break stays but is followed by
    // a tab, so a continuation cannot pass for a new record, and tabs are kept. The joined form
    // writes both as hex escapes and so stays on one line. The input with a NUL is given its
    // length, 20, because a plain literal would end there.
    struct Case {
        std::string in, continued, joined;
    } cases[] = {
        {"plain text", "plain text", "plain text"},
        {"", "", ""},
        {"a\nb", "a\n\tb", "a\\x0ab"},
        {"a\n\n", "a\n\t\n\t", "a\\x0a\\x0a"},
        {"tab\tkept", "tab\tkept", "tab\\x09kept"},
        {std::string("nul\0cr\resc\x1b[31m del\x7f", 20), "nul\\x00cr\\x0desc\\x1b[31m del\\x7f",
         "nul\\x00cr\\x0desc\\x1b[31m del\\x7f"},
        {"\x01\x1f", "\\x01\\x1f", "\\x01\\x1f"},
        // Other bytes stand as they are, invalid UTF-8 too.
        {"caf\xc3\xa9 \xff\xfe ~", "caf\xc3\xa9 \xff\xfe ~", "caf\xc3\xa9 \xff\xfe ~"},
        {"\\x41 stays", "\\x41 stays", "\\x41 stays"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LogText::escaped(c.in), c.continued) << c.in;
        EXPECT_EQ(LogText::escaped(c.in, LogText::Lines::Joined), c.joined) << c.in;
    }
    // Appending keeps what is there.
    std::string out = "lead ";
    LogText::append_escaped(out, "x\ny");
    EXPECT_EQ(out, "lead x\n\ty");
}

// Tries each control byte at each of 40 positions, which would expose a scan that works on blocks
// of bytes and misses a place inside a block or in the tail.
TEST(LogText, ControlByteAtEveryOffset) {
    // Bytes either side of the control characters: letters, DEL's neighbours,
    // the space and bytes above 0x7f.
    for (char filler : {'a', '~', ' ', '\x80', '\xff'}) {
        for (char control : {'\0', '\n', '\x1f', '\x7f', '\t'}) {
            for (std::size_t at = 0; at < 40; ++at) {
                std::string in(40, filler);
                in[at] = control;
                // A line break and a tab have their own forms; the other control bytes become a
                // backslash, an x and two hex digits.
                std::string shown = control == '\n'   ? std::string("\n\t")
                                    : control == '\t' ? std::string("\t")
                                    : control == '\0' ? std::string("\\x00")
                                    : control == '\x1f' ? std::string("\\x1f")
                                                        : std::string("\\x7f");
                // One byte of the 40 is the control byte, so 39 fillers surround its escaped form:
                // none before it at position 0, none after it at 39.
                std::string want = std::string(at, filler) + shown + std::string(39 - at, filler);
                ASSERT_EQ(LogText::escaped(in), want) << int(filler) << " " << int(control) << " at " << at;
            }
        }
    }
}

TEST(LogText, MebibyteOfLineBreaks) {
    std::string breaks(1 << 20, '\n');
    std::string out = LogText::escaped(breaks);
    // Each break grows to two bytes here and to four when joined. No two breaks may end up side by
    // side, since each has its tab.
    ASSERT_EQ(out.size(), 2u << 20);
    EXPECT_EQ(out.find("\n\n"), std::string::npos);
    EXPECT_EQ(LogText::escaped(breaks, LogText::Lines::Joined).size(), 4u << 20);
}
