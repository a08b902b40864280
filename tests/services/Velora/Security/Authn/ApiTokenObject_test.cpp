/*
 * Tests the token object made from a stored record: its expiry, its address list, how it narrows a
 * privilege map, and its export. Objects are built through the record parser, so the inputs have
 * the stored shape. filter_acls changes the caller's map in place, which is why those tests
 * compare the whole map afterwards.
 */
#include "Velora/Security/Authn/ApiTokenObject.h"

#include <gtest/gtest.h>

#include "Velora/Exception.h"
#include "Velora/Security/Authn/ApiTokenRecord.h"

using Velora::List;
using Velora::Map;
using Velora::Value;
using namespace Velora::Security::Authn;

namespace {

ApiTokenObject object_of(const Value& record) { return ApiTokenObject(ApiTokenRecord::from_value(record)); }

// The defaults describe an unrestricted token without expiry; an entry in `extra` replaces the
// default of the same key.
Value record(std::initializer_list<std::pair<std::string, Value>> extra = {}) {
    Value r = Value::map({{"name", "deploy"}, {"create_time", 1700000000}, {"expires_at", Value()}});
    for (const auto& [k, v] : extra) r.set(k, v);
    return r;
}

}  // namespace

TEST(ApiTokenObject, ExpiryAndAddressList) {
    EXPECT_EQ(object_of(record()).get_expires_at(), 0);
    EXPECT_EQ(object_of(record({{"expires_at", 0}})).get_expires_at(), 0);
    EXPECT_FALSE(object_of(record({{"expires_at", 0}})).is_expired_at(1'900'000'000));
    auto t = object_of(record({{"expires_at", 1000}}));
    EXPECT_EQ(t.get_expires_at(), 1000);
    EXPECT_FALSE(t.is_expired_at(1000));  // expiring this very second is still valid
    EXPECT_TRUE(t.is_expired_at(1001));

    // A missing address list is a null pointer, which callers must test before use.
    EXPECT_EQ(object_of(record()).get_whitelist_ips(), nullptr);
    auto w = object_of(record({{"whitelist_ips", Value::list({"10.0.0.1"})}}));
    ASSERT_NE(w.get_whitelist_ips(), nullptr);
    EXPECT_EQ(w.get_whitelist_ips()->at(0), "10.0.0.1");
}

TEST(ApiTokenObject, FullAccess) {
    // A missing privilege list and a list holding "all" both give full access; an empty list gives
    // none.
    EXPECT_TRUE(object_of(record()).has_full_access());
    EXPECT_TRUE(object_of(record({{"acls", Value::list({"all"})}})).has_full_access());
    EXPECT_FALSE(object_of(record({{"acls", Value::list({"x"})}})).has_full_access());
    EXPECT_FALSE(object_of(record({{"acls", Value::list()}})).has_full_access());
}

TEST(ApiTokenObject, FilterNeverGrantsWhatTheMapOrTheTokenRefuses) {
    auto only_x = object_of(record({{"acls", Value::list({"x", "z"})}}));

    // x is granted by both sides and stays. y is not on the token's list and drops to 0. z is on
    // the list, but the map refuses it, so it stays 0.
    Map m{{"x", 1}, {"y", 1}, {"z", 0}};
    only_x.filter_acls(m);
    EXPECT_EQ(m, (Map{{"x", 1}, {"y", 0}, {"z", 0}}));

    // `all` granted every named privilege; the token keeps x and z of them.
    Map root{{"x", 0}, {"y", 0}, {"z", 0}, {"all", 1}};
    only_x.filter_acls(root);
    EXPECT_EQ(root, (Map{{"x", 1}, {"y", 0}, {"z", 1}, {"all", 0}}));

    // A privilege the map does not name is not added, even under `all`.
    Map bare{{"all", 1}};
    only_x.filter_acls(bare);
    EXPECT_EQ(bare, (Map{{"all", 0}}));

    auto none = object_of(record({{"acls", Value::list()}}));
    Map n{{"x", 1}, {"all", 1}};
    none.filter_acls(n);
    EXPECT_EQ(n, (Map{{"x", 0}, {"all", 0}}));

    // A full-access token leaves the map as it was.
    Map f{{"x", 0}, {"all", 1}};
    object_of(record()).filter_acls(f);
    EXPECT_EQ(f, (Map{{"x", 0}, {"all", 1}}));
}

TEST(ApiTokenObject, ExportIsANewPlainMap) {
    auto t = object_of(record({{"expires_at", 0}, {"acls", Value::list({"x"})}}));
    Map e = t.export_();
    EXPECT_EQ(e.get("name"), Value("deploy"));
    EXPECT_EQ(e.get("create_time"), Value(1700000000));
    // The stored 0 comes out as an undefined value under a key that is still present, while a
    // missing address list leaves no key at all.
    EXPECT_TRUE(e.contains("expires_at"));
    EXPECT_FALSE(e.get("expires_at").is_defined());
    EXPECT_EQ(e.get("acls"), Value::list({"x"}));
    EXPECT_FALSE(e.contains("whitelist_ips"));
    e["acls"].as_list().push_back("y");  // the caller owns it
    EXPECT_EQ(t.export_().get("acls"), Value::list({"x"}));
}
