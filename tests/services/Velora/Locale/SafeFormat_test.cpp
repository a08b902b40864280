#include "Velora/Locale/SafeFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Velora/Exception.h"

using Velora::List;
using Velora::Value;
namespace SF = Velora::Locale::SafeFormat;

TEST(SafeFormat, Conversions) {
    struct Case {
        const char* fmt;
        List args;
        const char* expected;
    } cases[] = {
        {"%s and %s", {"a", "b"}, "a and b"},
        {"%2$s-%1$s", {"a", "b"}, "b-a"},
        {"%2$s %s %s", {"a", "b"}, "b a b"},
        {"%d|%i|%u", {42, -7, -1}, "42|-7|18446744073709551615"},
        {"%5d|%-5d|%05d|%+d", {1, 2, 3, 4}, "    1|2    |00003|+4"},
        {"%.2f|%e|%g", {3.14159, 1234.5, 0.0001}, "3.14|1.234500e+03|0.0001"},
        {"%x|%X|%o|%#x", {255, 255, 8, 255}, "ff|FF|10|0xff"},
        {"%c%c", {65, 0x263A}, "A\xE2\x98\xBA"},
        {"100%%", {}, "100%"},
        {"%y and %", {}, "%y and %"},
        {"%s|%d|%s", {"only"}, "only|0|"},
        {"%.3s|%5s|%-3s|", {"\xC3\xA9t\xC3\xA9s", "ab", "x"}, "\xC3\xA9t\xC3\xA9|   ab|x  |"},
        {"%d", {"12abc"}, "12"},
        {"%d %f", {std::numeric_limits<double>::infinity(), std::nan("")}, "Inf NaN"},
        {"%s", {Value::list({1, 2})}, ""},
        {"%99999999999999999999$s|", {"a"}, "|"},
        {"%ld %lld %hd", {1, 2, 3}, "1 2 3"},
        {"%#d|%#u|%#o|%#.1f", {5, 6, 8, 2.0}, "5|6|010|2.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(SF::format(c.fmt, c.args), c.expected) << c.fmt;
}

TEST(SafeFormat, RefusesWhatCouldHarm) {
    const char* refused[] = {"%n", "%5n", "%*d", "%.*f", "%1025d", "%.1025f", "%99999999999999999999d"};
    for (const char* f : refused) EXPECT_THROW(SF::format(f, {1, 2}), Velora::PlainError) << f;
    EXPECT_EQ(SF::format("%1024d", {1}).size(), 1024u);
    EXPECT_EQ(SF::format("%.1024f", {1e308}).size(), 309u + 1 + 1024);
}
