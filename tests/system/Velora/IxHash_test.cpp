/*
 * Tests a hash that keeps insertion order and can encode values as they are read. The modifier is
 * a static member that affects every instance, so the tests set it through a scope guard. Storage
 * always holds the raw value, and encoding happens in FETCH.
 */
#include "Velora/IxHash.h"

#include <gtest/gtest.h>

#include "Velora/Exception.h"
#include "Velora/Hooks.h"
#include "support/Fixtures.h"

using Velora::IxHash;
using Velora::Value;

namespace {

// Walks the hash through its own iteration position, so a walk already under way on the same hash
// is lost. An undefined key marks the end.
std::vector<std::string> iterate(IxHash& h) {
    std::vector<std::string> out;
    for (Value k = h.FIRSTKEY(); k.is_defined(); k = h.NEXTKEY()) out.push_back(k.as_string());
    return out;
}


// Sets the modifier for one test and puts the default back.
struct ModifierScope {
    explicit ModifierScope(std::string m) { IxHash::Modify = std::move(m); }
    // Runs even when a fatal assertion or an exception leaves the test early, so no later test
    // reads through a leftover modifier.
    ~ModifierScope() { IxHash::Modify = std::string(IxHash::NO_MODIFY); }
};

}  // namespace

TEST(IxHash, OrderStoreDeleteAndIteration) {
    IxHash h{{"a", 1}, {"b", 2}, {"c", 3}};
    h.STORE("b", 20);
    EXPECT_EQ(iterate(h), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(h.FETCH("b").as_int(), 20);
    EXPECT_EQ(h.DELETE("b").as_int(), 20);
    EXPECT_TRUE(h.DELETE("b").is_absent());
    EXPECT_EQ(iterate(h), (std::vector<std::string>{"a", "c"}));
    // c moved to position 1: storing it again keeps it there, new keys go last.
    h.STORE("c", 30);
    h.STORE("d", 4);
    EXPECT_EQ(h.keys(), (std::vector<std::string>{"a", "c", "d"}));
    EXPECT_TRUE(h.EXISTS("d"));
    EXPECT_FALSE(h.EXISTS("b"));
    EXPECT_TRUE(h.FETCH("zz").is_absent());
    // An absent key is stored under the empty string.
    h.STORE(Value(), "empty key");
    EXPECT_EQ(h.FETCH("").as_string(), "empty key");
    h.CLEAR();
    EXPECT_TRUE(h.FIRSTKEY().is_absent());
    // Push returns the number of keys afterwards. The second x overwrites the first in place,
    // giving 2, and three new keys then make 5.
    EXPECT_EQ(h.Push({{"x", 1}, {"y", 2}, {"x", 3}}), 2u);
    EXPECT_EQ(h.Push({{"p", 1}, {"q", 2}, {"r", 3}}), 5u);
    // Deleting during iteration does not move the iteration position.
    EXPECT_EQ(h.FIRSTKEY().as_string(), "x");
    h.DELETE("x");
    // With x gone, y moves to position 0 and p to position 1. The iteration steps from 0 to 1, so
    // y is skipped.
    EXPECT_EQ(h.NEXTKEY().as_string(), "p");
}

TEST(IxHash, ReadModifiers) {
    IxHash h{{"v", "a&b<c>'"}, {"n", Value()}};
    {
        ModifierScope m("html_encode");
        EXPECT_EQ(h.FETCH("v").as_string(), "a&amp;b&lt;c&gt;&#39;");
        // An undefined value stays undefined under a modifier instead of becoming an encoded empty
        // string.
        EXPECT_TRUE(h.FETCH("n").is_absent());
    }
    EXPECT_EQ(h.FETCH("v").as_string(), "a&b<c>'");  // the stored value never changed
    EXPECT_EQ(h.raw("v").as_string(), "a&b<c>'");
    {
        ModifierScope m("safe_xml_encode");
        EXPECT_EQ(h.FETCH("v").as_string(), "a&amp;b&lt;c&gt;&apos;");
    }
    {
        ModifierScope m("angle_bracket_encode");
        EXPECT_EQ(h.FETCH("v").as_string(), "a&b&lt;c&gt;'");
    }
    for (const char* refused : {"html_decode", "safe_html_decode"}) {
        ModifierScope m(refused);
        EXPECT_THROW(h.FETCH("v"), Velora::PlainError) << refused;
        // A missing key is answered before the modifier is examined, so even a refused modifier
        // raises nothing here.
        EXPECT_TRUE(h.FETCH("missing").is_absent());
    }
    std::vector<std::string> warnings;
    {
        VeloraTest::CapturedLog log;
        // An unknown modifier is not an error: the raw value comes back and one warning is logged.
        ModifierScope m("rot13");
        EXPECT_EQ(h.FETCH("v").as_string(), "a&b<c>'");
        // Copied out while the capture is still alive, since log ends with this block.
        warnings = log.messages();
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], std::string(IxHash::UNKNOWN_MODIFIER) + "rot13");
}

TEST(IxHash, DebugTraceOfLongValues) {
    IxHash h{{"short", "x"}, {"long", std::string(65, 'y')}};
    ModifierScope m("html_encode");
    Velora::VLVAR.set("debug", 1);
    testing::internal::CaptureStderr();
    h.FETCH("short");
    std::string one = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    h.FETCH("long");
    std::string two = testing::internal::GetCapturedStderr();
    Velora::VLVAR.erase("debug");
    // Exact equality shows that a short value gets the single read line only, without the length
    // and stack trace that the 65-character value adds.
    EXPECT_EQ(one, std::string(IxHash::TRACE_READ) + "short" + std::string(IxHash::TRACE_READ_WITH) + "html_encode\n");
    EXPECT_NE(two.find(std::string(IxHash::TRACE_LONG) + "long" + std::string(IxHash::TRACE_LONG_LENGTH) + "65"),
              std::string::npos);
    EXPECT_NE(two.find(IxHash::TRACE_STACK), std::string::npos);
}
