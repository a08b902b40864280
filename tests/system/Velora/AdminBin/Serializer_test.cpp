/*
 * Checks the JSON serializer against scratch files and in-memory texts: cloning, the difference
 * between lenient text loading and strict file loading, and a load limit. The last test covers the
 * FailOK variants, which answer a bad file with an absent value where the main loaders raise.
 */
#include "Velora/AdminBin/Serializer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "Velora/AdminBin/Serializer/FailOK.h"
#include "Velora/Exception.h"
#include "support/TestSupport.h"

namespace S = Velora::AdminBin::Serializer;
using Velora::Value;

namespace {
// An object with a JSON form of its own, which lets the clone test put something other than plain
// data in a map.
struct Tagged : Velora::ValueObject {
    Value to_json() const override { return Value::list({"tagged"}); }
};
}  // namespace

TEST(Serializer, CloneIsDeepAndKeepsBooleans) {
    Value v = Value::map({{"on", true}, {"n", 0}, {"l", Value::list({1.5, Value()})}, {"o", Value(std::make_shared<Tagged>())}});
    Value c = S::clone(v);
    EXPECT_TRUE(c.get("on").is_bool());
    EXPECT_TRUE(c.get("n").is_int());
    EXPECT_EQ(Velora::JSON::Dump(c), R"({"on":true,"n":0,"l":[1.5,null],"o":["tagged"]})");
    // The nested list is changed, not the top map, because a shallow copy would pass a check on
    // the top level only.
    c.as_map()["l"].as_list().push_back(2);
    EXPECT_EQ(v.get("l").size(), 2u);  // no sharing with the original
}

TEST(Serializer, TextsAreLenientFilesStrict) {
    // The byte 0xE9 followed by a quote is not valid UTF-8. The text loader keeps it as it is,
    // while both file loaders refuse the same bytes.
    std::string bytes = "{\"k\":\"caf\xe9\"}";
    EXPECT_EQ(S::SafeLoad(bytes).get("k").as_string(), "caf\xe9");
    VeloraTest::ScratchDir dir("ser");
    VeloraTest::write_file(dir / "l1.json", bytes);
    EXPECT_THROW(S::LoadFile(dir / "l1.json"), Velora::PlainError);
    EXPECT_THROW(S::SafeLoadFile(dir / "l1.json"), Velora::PlainError);
    EXPECT_EQ(S::looks_like_serialized_data(bytes), 1);
    // The stream limit of SafeLoadFile.
    std::string doc = "[\"" + std::string(S::MAX_LOAD_LENGTH, 'x') + "\"]";
    VeloraTest::write_file(dir / "big.json", doc);
    // The document is four bytes longer than MAX_LOAD_LENGTH, counting brackets and quotes.
    // Loading by path accepts it; loading the same file through a descriptor raises.
    EXPECT_EQ(S::SafeLoadFile(dir / "big.json").at(0).as_string().size(), S::MAX_LOAD_LENGTH);
    int fd = ::open((dir / "big.json").c_str(), O_RDONLY);
    EXPECT_THROW(S::SafeLoadFile(fd, "big"), Velora::Exception::Error);
    ::close(fd);
}

TEST(SerializerFailOK, NeverRaises) {
    namespace F = Velora::AdminBin::Serializer::FailOK;
    EXPECT_EQ(F::LoadModule(), 1);
    VeloraTest::ScratchDir dir("ser");
    VeloraTest::write_file(dir / "empty.json", "");
    VeloraTest::write_file(dir / "bad.json", "{");
    VeloraTest::write_file(dir / "good.json", "{\"a\":[1]}");
    EXPECT_TRUE(F::LoadFile(dir / "missing.json").is_absent());
    EXPECT_TRUE(F::LoadFile(dir / "empty.json").is_absent());
    EXPECT_TRUE(F::LoadFile(dir / "bad.json").is_absent());
    EXPECT_EQ(F::LoadFile(dir / "good.json").get("a").at(0).as_int(), 1);
}
