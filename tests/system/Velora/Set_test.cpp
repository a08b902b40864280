/*
 * Compares the JSON text of each result, so order, duplicates and value types all count. A last
 * case checks that untaint hands its argument back, absent included.
 */
#include "Velora/Set.h"

#include <gtest/gtest.h>

#include "Velora/JSON.h"
#include "Velora/SV.h"

using Velora::List;
using Velora::Value;
namespace S = Velora::Set;

namespace {
std::string dump(const List& l) { return Velora::JSON::Dump(Value(l)); }
}  // namespace

TEST(Set, DifferenceAndIntersection) {
    EXPECT_EQ(dump(S::difference({"a", "b", "a", "c"}, {List{"a"}})), R"(["b","c"])");
    EXPECT_EQ(dump(S::difference({"a", "b"}, {List{"b"}, List{"a"}})), "[]");
    EXPECT_EQ(dump(S::difference({"a", "a"})), R"(["a","a"])");
    // Order and repeats come from the first list: c drops out and both a's stay.
    EXPECT_EQ(dump(S::intersection({"c", "a", "b", "a"}, {"a", "b"})), R"(["a","b","a"])");
    // Texts compare exactly: 1 and 1.0 differ, 1 and "1" are one element.
    EXPECT_EQ(dump(S::difference({Value(1), Value("1.0"), Value(2)}, {List{Value("1")}})), R"(["1.0",2])");
    // Matching is by text, so true meets "1", yet the result keeps the first list's own values.
    EXPECT_EQ(dump(S::intersection({Value(1.5), Value(true)}, {Value("1.5"), Value("1")})), "[1.5,true]");
}

TEST(SV, UntaintReturnsTheValue) {
    EXPECT_TRUE(Velora::SV::untaint(Value()).is_absent());
    Value v("/path");
    EXPECT_EQ(Velora::SV::untaint(v).as_string(), "/path");
}
