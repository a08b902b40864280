#include "Velora/HTTP/QueryString/Legacy.h"

#include <gtest/gtest.h>

#include "Velora/JSON.h"

using Velora::HTTP::QueryString::Legacy::legacy_parse_query_string_sr;

// Each case as the JSON of its result (null for an absent value), order included.
TEST(LegacyQueryString, Cases) {
    struct Case {
        const char* query;
        const char* parsed;
    } cases[] = {
        {"a=1&a=2&a=3", R"({"a":"1","a-0":"2","a-1":"3"})"},
        {"a=1&a=2&a-0=3", R"({"a":"1","a-0":"3"})"},
        {"a&b=", R"({"a":null,"b":""})"},
        {"a=1&&b=2", R"({"a":"1","":null,"b":"2"})"},
        {"a=1&", R"({"a":"1"})"},
        {"a=1&&&", R"({"a":"1"})"},
        {"x=1=2", R"({"x":"1=2"})"},
        {"n%61me=v+1%21", R"({"name":"v 1!"})"},
        {"b=2&a=1&c=3", R"({"b":"2","a":"1","c":"3"})"},
        {"%61=1&a=2", R"({"a":"1","a-0":"2"})"},
        {"", "{}"},
        {"&", "{}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Velora::JSON::Dump(Velora::Value(legacy_parse_query_string_sr(c.query))), c.parsed) << c.query;
}

TEST(LegacyQueryString, OnlyPiecesWithTriggersAreDecoded) {
    // Without % or + the bytes stay exactly as they were, whatever they are.
    std::string raw = "k\xff\x01=v\xc3\xa9;,";
    auto m = legacy_parse_query_string_sr(raw);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m.begin()->first, "k\xff\x01");
    EXPECT_EQ(m.begin()->second.as_string(), "v\xc3\xa9;,");
}
