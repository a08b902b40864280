#include "Velora/UTF8/Strict.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "Velora/Exception.h"
#include "support/TestSupport.h"

namespace S = Velora::UTF8::Strict;

TEST(UTF8Strict, ValidTextComesBackInvalidRaisesWithHex) {
    EXPECT_EQ(S::decode(std::string("plain ascii")), "plain ascii");
    EXPECT_EQ(S::decode(std::string("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80")), "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    errno = 7;
    try {
        S::decode(std::string("\xc3\x28"));
        FAIL();
    } catch (const Velora::PlainError& e) {
        EXPECT_EQ(std::string(e.what()), "Text is not valid UTF-8 (hex): c328, first invalid byte at offset 0");
    }
    EXPECT_EQ(errno, 7);
    EXPECT_EQ(S::INVALID_UTF8_FORMAT.size(), 33u);
    const char* bad[] = {"\x80", "\xc3", "\xe2\x82", "\xf0\x9f\x98", "\xc0\xaf", "\xed\xa0\x80",
                         "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80", "\xfe", "a\xffz"};
    for (const char* b : bad) EXPECT_FALSE(S::is_valid(b)) << b;
    EXPECT_TRUE(S::is_valid(std::string_view("\0", 1)));
    EXPECT_TRUE(S::is_valid("\xef\xbf\xbe\xf4\x8f\xbf\xbf"));  // U+FFFE and U+10FFFF
}

// A long input shows only a bounded excerpt around its first bad byte, and where it is.
TEST(UTF8Strict, ErrorOfALongInputIsBoundedAndGivesTheOffset) {
    struct Case {
        std::size_t size, bad;
    };
    for (Case c : {Case{1 << 20, 500000}, Case{1 << 20, 3}, Case{1 << 20, (1 << 20) - 1}, Case{100, 50}}) {
        std::string text(c.size, 'a');
        text[c.bad] = '\xff';
        try {
            S::decode(text);
            FAIL() << c.bad;
        } catch (const Velora::PlainError& e) {
            std::string msg = e.what();
            EXPECT_LT(msg.size(), S::INVALID_UTF8_FORMAT.size() + 2 * S::EXCERPT_BYTES + 80) << msg;
            EXPECT_NE(msg.find("61ff"), std::string::npos) << msg;
            EXPECT_NE(msg.find("first invalid byte at offset " + std::to_string(c.bad)), std::string::npos) << msg;
        }
    }
}

// The numbered cases of the UTF-8 stress test, by the classes of its note.
TEST(UTF8Strict, StressTestCorpus) {
    std::string text = VeloraTest::read_file(VeloraTest::corpora_dir() + "/utf8/UTF-8-test.txt");
    ASSERT_FALSE(text.empty());
    auto well_formed = [](const std::string& id) {
        int a = 0, b = 0, c = 0;
        std::sscanf(id.c_str(), "%d.%d.%d", &a, &b, &c);
        if (a == 1) return true;
        if (a == 2 && b == 1) return c <= 4;
        if (a == 2 && b == 2) return c <= 3;
        if (a == 2 && b == 3) return c <= 4;
        if (a == 5) return b == 3;
        return false;  // sections 3 and 4, 5.1 and 5.2
    };
    // A case is a numbered line and the lines up to the next numbered one; its bytes
    // are those between the block's first and last double quote (the white space of
    // wrapped cases is ASCII and changes nothing).
    std::vector<std::pair<std::string, std::string>> blocks;  // number, text
    std::istringstream lines(text);
    std::string line;
    std::regex numbered(R"(^(\d+(\.\d+)*)\s)");
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_search(line, m, numbered)) {
            blocks.emplace_back(m[1], line.substr(static_cast<std::size_t>(m.length(0))) + "\n");
            continue;
        }
        if (!blocks.empty()) blocks.back().second += line + "\n";
    }
    int good = 0, bad = 0;
    for (const auto& [id, block] : blocks) {
        // The numbered cases: three-part numbers, and the two cases numbered 1 and 3.4;
        // the other headings only explain.
        if (std::count(id.begin(), id.end(), '.') != 2 && id != "1" && id != "3.4") continue;
        auto open = block.find('"');
        auto close = block.rfind('"');
        if (open == std::string::npos || close == open) continue;
        std::string bytes = block.substr(open + 1, close - open - 1);
        bool want = well_formed(id);
        EXPECT_EQ(S::is_valid(bytes), want) << id << ": " << bytes;
        if (!want) {
            EXPECT_THROW(S::decode(bytes), Velora::PlainError) << id;
        }
        (want ? good : bad)++;
    }
    EXPECT_GT(good, 10);
    EXPECT_GT(bad, 40);
}
