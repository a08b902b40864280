/*
 * Tests the stored form of a token: the digest used as its key, the parsing and writing of a
 * record, and the helpers that reach the `tokens` member and match a record's name. Parsing is
 * strict about types but lenient about how an expiry is written, and the tests pin down both
 * sides. The last one parses JSON text, because the form of a number there decides how it is read.
 */
#include "Velora/Security/Authn/ApiTokenRecord.h"

#include <gtest/gtest.h>

#include "Velora/Exception.h"
#include "Velora/JSON.h"

using Velora::Map;
using Velora::Value;
using namespace Velora::Security::Authn;

namespace {

// A well-formed record; a test overrides one member to make just that member special.
Value record(std::initializer_list<std::pair<std::string, Value>> extra = {}) {
    Value r = Value::map({{"name", "deploy"}, {"create_time", 1700000000}, {"expires_at", Value()}});
    for (const auto& [k, v] : extra) r.set(k, v);
    return r;
}

}  // namespace

TEST(ApiTokenRecord, DigestIsLowercaseSha512Hex) {
    EXPECT_EQ(token_digest("abc"),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
              "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    // SHA-512 gives 64 bytes, hence 128 hex digits, for empty input as well.
    EXPECT_EQ(token_digest("").size(), 128u);
}

TEST(ApiTokenRecord, ReadsStoredRecordsAndRefusesMalformedOnes) {
    // The expiry is given as digits in a text; it is parsed to a number and written back as a
    // number.
    auto r = ApiTokenRecord::from_value(record({{"expires_at", "1800000000"},
                                                {"whitelist_ips", Value::list({"10.0.0.0/8"})},
                                                {"acls", Value::list({"list-accts"})}}));
    EXPECT_EQ(r.name, "deploy");
    EXPECT_EQ(r.create_time, 1700000000);
    EXPECT_EQ(r.expires_at, 1800000000);
    ASSERT_TRUE(r.whitelist_ips);
    EXPECT_EQ(*r.whitelist_ips, std::vector<std::string>{"10.0.0.0/8"});
    ASSERT_TRUE(r.acls);

    auto back = r.to_value();
    EXPECT_EQ(back.get("expires_at"), Value(1800000000));
    EXPECT_EQ(back.get("acls"), Value::list({"list-accts"}));
    // A record without the optional members writes expires_at as null and nothing else.
    auto bare = ApiTokenRecord::from_value(record()).to_value();
    EXPECT_TRUE(bare.has("expires_at"));
    EXPECT_FALSE(bare.get("expires_at").is_defined());
    EXPECT_FALSE(bare.has("acls"));
    EXPECT_FALSE(bare.has("whitelist_ips"));

    // Each record here differs from a good one in a single member, so the error can only come from
    // that member.
    for (const Value& bad : {Value("text"), Value::list(), record({{"name", 7}}), record({{"acls", "all"}}),
                             record({{"expires_at", "soon"}}), record({{"whitelist_ips", Value::list({Value::map()})}})}) {
        EXPECT_THROW(ApiTokenRecord::from_value(bad), Velora::PlainError);
    }
}

TEST(ApiTokenRecord, EveryFalseExpiryMeansNeverExpires) {
    for (const Value& never : {Value(), Value(""), Value("0"), Value(0), Value(0.0), Value(false)}) {
        // The field must end up without a value. A stored zero taken literally would be a moment
        // long past and make the token expired.
        auto r = ApiTokenRecord::from_value(record({{"expires_at", never}}));
        EXPECT_FALSE(r.expires_at) << never.kind_name();
    }
}

TEST(ApiTokenFile, TokensMember) {
    Map empty;
    EXPECT_EQ(ApiTokenFile::tokens(empty), nullptr);
    // The missing member is created and a reference into the map is returned, so the entry set
    // through it is visible in `empty` below.
    Map& made = ApiTokenFile::tokens_for_update(empty);
    made.set("d", 1);
    ASSERT_NE(ApiTokenFile::tokens(empty), nullptr);
    EXPECT_EQ(ApiTokenFile::tokens(empty)->size(), 1u);
    Map bad{{"tokens", Value::list()}};
    EXPECT_THROW(ApiTokenFile::tokens(bad), Velora::PlainError);
}

TEST(ApiTokenFile, HasNameWhereverTheNameStands) {
    // has_name works on unparsed records: a numeric name, a list or a bare text gives false, where
    // from_value would throw. The name must match in full, so "deploy2" does not count.
    struct Case {
        Value record;
        bool named_deploy;
    } cases[] = {
        {Value::map({{"name", "deploy"}, {"create_time", 1}}), true},
        {Value::map({{"create_time", 1}, {"name", "deploy"}}), true},
        {Value::map({{"name", "deploy2"}}), false},
        {Value::map({{"create_time", 1}, {"name", 7}}), false},
        {Value::map({{"names", "deploy"}}), false},
        {Value::list({"name", "deploy"}), false},
        {Value("deploy"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ApiTokenFile::has_name(c.record, "deploy"), c.named_deploy) << Velora::JSON::Dump(c.record);
}

TEST(ApiTokenRecord, ExpiriesBeyondTheRangeClampToItsEnds) {
    // Read from the stored text, as a file holds it: numbers and digit texts
    // past 2^63 - 1 mean "the far future" alike, never "long expired".
    constexpr std::int64_t max = 9223372036854775807LL;
    // 2^63 is about 9.22e18, so 9.3e18 is just past the end and 1.8e9 well inside. Converting a
    // double beyond the range to an integer is undefined in C++, so the limit has to be applied
    // before the conversion.
    struct Case {
        const char* json;
        std::int64_t want;
    } cases[] = {
        {"1e19", max},
        {"9.3e18", max},
        {"1e300", max},
        {"\"99999999999999999999\"", max},
        {"9223372036854775807", max},
        {"1.8e9", 1800000000},
        {"\"1800000000\"", 1800000000},
    };
    for (const auto& c : cases) {
        // The expiry is pasted in unparsed; its own quotes decide whether it is read as a number
        // or a text.
        Value r = Velora::JSON::Load(std::string(R"({"name":"deploy","create_time":1,"expires_at":)") + c.json + "}");
        auto rec = ApiTokenRecord::from_value(r);
        // Must stop here when there is no value, since the next check dereferences it.
        ASSERT_TRUE(rec.expires_at) << c.json;
        EXPECT_EQ(*rec.expires_at, c.want) << c.json;
    }
}
