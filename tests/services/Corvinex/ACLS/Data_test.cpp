/*
 * Pins the built-in privilege catalogue and the rules for adding to it at run time. Added
 * privileges live in process-wide state that is kept between calls, so the fixture resets it
 * around each test. A marker file under the scratch root switches later calls to the DNS-only
 * subset. Most tests register something through add_additional, then compare what ACLS, names,
 * SUB_CATEGORIES and get_default_acls return, since these views must agree with each other.
 */
#include "Corvinex/ACLS/Data.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <set>

#include "Velora/Exception.h"
#include "Velora/JSON.h"
#include "Velora/Server/Type.h"
#include "support/Fixtures.h"
#include "support/TestSupport.h"

namespace Data = Corvinex::ACLS::Data;
using Velora::Map;
using Velora::Value;

namespace {

class CatalogueTest : public ::testing::Test {
protected:
    // Registrations outlive any Catalogue a test holds, so they are dropped on both sides: a
    // leftover one would shift the exact sizes checked below.
    void SetUp() override { Data::_reset_additional(); }
    void TearDown() override { Data::_reset_additional(); }
    // The marker file is empty, so its presence is what counts. Tests call this midway, and the
    // calls that follow see the new mode without any reset. The mkdir results are ignored because
    // a directory may already exist.
    void make_dnsonly() {
        ::mkdir((root_ / "var").c_str(), 0755);
        ::mkdir((root_ / "var/velora").c_str(), 0755);
        VeloraTest::write_file(Velora::Server::Type::_get_dnsonly_file_path(), "");
    }
    // Builds the argument add_additional takes: options("Alpha", {{"alpha-x", "X"}}) gives title
    // "Alpha" and an acls list holding one map with key "alpha-x" and title "X".
    static Map options(const std::string& title, std::initializer_list<std::pair<std::string, std::string>> acls) {
        Velora::List list;
        for (const auto& [k, t] : acls) list.push_back(Value::map({{"key", Value(k)}, {"title", Value(t)}}));
        return Map{{"title", Value(title)}, {"acls", Value(std::move(list))}};
    }
    // Turns the outcome into text, so that an unexpected success shows up as a readable mismatch.
    // Only PlainError is caught; another exception type escapes and fails the test.
    static std::string error_of(const Map& opts) {
        try {
            Data::add_additional(opts);
        } catch (const Velora::PlainError& e) {
            return e.what();
        }
        return "(no error)";
    }
    VeloraTest::ScratchRoot root_{"catalogue"};
};

}  // namespace

TEST_F(CatalogueTest, BuiltInTable) {
    Data::Catalogue c = Data::ACLS();
    ASSERT_EQ(c.size(), 64u);
    int defaults = 0, dnsonly = 0, multiuser = 0;
    std::set<std::string> categories, subcategories;
    for (const auto& [name, e] : c) {
        defaults += e->is_default();
        dnsonly += e->dnsonly;
        multiuser += e->multiuser_required;
        categories.insert(e->category);
        subcategories.insert(e->subcategory);
        // This has to be an ASSERT, because the next line dereferences the title.
        ASSERT_TRUE(e->title) << name;
        EXPECT_FALSE(e->title->to_string().empty()) << name;
        if (e->is_default()) {
            EXPECT_EQ(e->subcategory, "standard_set") << name;
        }
    }
    EXPECT_EQ(defaults, 20);
    EXPECT_EQ(dnsonly, 17);
    EXPECT_EQ(multiuser, 5);
    // Category 4 holds no built-in privilege; nothing is filed under 6.2.
    EXPECT_EQ(categories.size(), 6u);
    // Six categories are in use while seven are listed below: the additional one stays in the
    // metadata even when nothing is registered under it.
    EXPECT_EQ(categories.count(std::string(Data::ADDITIONAL_CATEGORY)), 0u);
    EXPECT_EQ(subcategories.size(), 19u);
    // The default is optional, so an explicit 0 is a different state from having no default at
    // all.
    EXPECT_EQ(c.at("file-restore")->default_value, std::optional<int>(0));
    EXPECT_EQ(c.at("viewglobalpackages")->description->args().size(), 1u);

    auto ordered = Data::ORDERED_CATEGORIES();
    ASSERT_EQ(ordered.size(), 7u);
    EXPECT_EQ(ordered[3], Data::ADDITIONAL_CATEGORY);
    Map cats = Data::CATEGORIES_METADATA();
    Map subs = Data::SUB_CATEGORIES();
    EXPECT_EQ(cats.size(), 7u);
    ASSERT_EQ(subs.size(), 20u);
    std::vector<std::size_t> lengths;
    std::set<std::string> shown;
    // Counts the subcategories reached through the categories. It must equal subs.size(), or a
    // subcategory would exist that no category leads to.
    std::size_t listed_subs = 0;
    for (const auto& cat : ordered) {
        const Value& rec = cats.get(cat);
        ASSERT_TRUE(rec.get("title").is_object()) << cat;
        for (const Value& sub : rec.get("subcategories").as_list()) {
            ++listed_subs;
            const Value& srec = subs.get(sub.as_string());
            // Stops on a subcategory that a category names but the table lacks, before its fields
            // are read.
            ASSERT_TRUE(srec.is_map()) << sub.as_string();
            lengths.push_back(srec.get("acls").size());
            for (const Value& n : srec.get("acls").as_list()) {
                EXPECT_TRUE(c.count(n.as_string())) << n.as_string();
                shown.insert(n.as_string());
            }
        }
    }
    EXPECT_EQ(listed_subs, 20u);
    // The lengths follow display order and add up to 64. As 64 distinct names were shown as well,
    // each built-in privilege appears in one list and in no second one. A new privilege changes
    // one length here and the totals above.
    EXPECT_EQ(lengths, (std::vector<std::size_t>{20, 2, 10, 4, 2, 1, 1, 1, 1, 1, 1, 8, 2, 1, 1, 4, 1, 1, 1, 1}));
    EXPECT_EQ(shown.size(), 64u);
    EXPECT_EQ(cats.get(std::string(Data::CATEGORY_PACKAGES)).get(Data::META_NEEDS_EXTRA_REVIEW), Value(1));
    EXPECT_EQ(subs.get("standard_set").get(Data::META_GRANTED_TO_NEW_SELLERS), Value(1));
}

TEST_F(CatalogueTest, DefaultListsAndDnsOnly) {
    std::vector<std::string> expected = {
        "acct-summary", "basic-cvx-functions", "basic-system-info", "connected-applications", "cors-proxy-get",
        "create-user-session", "digest-auth", "generate-email-config", "list-pkgs", "manage-api-tokens",
        "manage-dns-records", "manage-oidc", "manage-styles", "mysql-info", "ns-config", "public-contact",
        "ssl-info", "track-email", "velora-api", "velora-integration"};
    EXPECT_EQ(Data::get_default_acls(), expected);

    // Registered before the switch to DNS-only mode, to show that an added privilege stays in the
    // catalogue there but does not join the default list.
    Data::add_additional(options("Backups", {{"backup-run", "Run backups"}}));
    make_dnsonly();
    EXPECT_EQ(Data::get_default_acls(),
              (std::vector<std::string>{"basic-cvx-functions", "basic-system-info", "create-user-session",
                                        "manage-api-tokens", "manage-dns-records", "manage-styles", "ns-config",
                                        "ssl-info"}));
    Data::Catalogue c = Data::ACLS();
    // 17 built-in entries carry the dnsonly flag, plus backup-run: 18.
    EXPECT_EQ(c.size(), 18u);
    EXPECT_TRUE(c.count("backup-run"));
    EXPECT_TRUE(c.count("all"));
    EXPECT_FALSE(c.count("list-accts"));
}

TEST_F(CatalogueTest, EachCallIsANewMapOverSharedEntries) {
    Data::Catalogue a = Data::ACLS();
    // Changes only the caller's map. The next call must still return `all` and must not know the
    // forged name.
    a.erase("all");
    a["forged"] = a.begin()->second;
    Data::Catalogue b = Data::ACLS();
    EXPECT_EQ(b.size(), 64u);
    EXPECT_TRUE(b.count("all"));
    EXPECT_FALSE(b.count("forged"));
    // Compares addresses: the maps are separate, but both point to the same entry object.
    EXPECT_EQ(a.at("acct-summary").get(), b.at("acct-summary").get());
}

TEST_F(CatalogueTest, AdditionalPrivileges) {
    Data::add_additional(options("Zeta Tools", {{"zeta-b", "[_1] Bee"}, {"zeta-a", "[output,strong,A]"}}));
    Data::add_additional(options("Alpha", {{"alpha-x", "X"}}));
    // Registering a key again under the same title replaces its entry: the title becomes "X again"
    // and the size stays 64 + 3 = 67.
    Data::add_additional(options("Alpha", {{"alpha-x", "X again"}}));

    Data::Catalogue c = Data::ACLS();
    EXPECT_EQ(c.size(), 67u);
    const auto& e = c.at("zeta-b");
    EXPECT_EQ(e->category, Data::ADDITIONAL_CATEGORY);
    EXPECT_EQ(e->subcategory, "Zeta Tools");
    // Bracket notation in a plugin's title comes back as written; neither the placeholder nor the
    // output markup is expanded.
    EXPECT_EQ(e->title->to_string(), "[_1] Bee");
    EXPECT_EQ(c.at("zeta-a")->title->to_string(), "[output,strong,A]");
    EXPECT_EQ(c.at("alpha-x")->title->to_string(), "X again");
    EXPECT_FALSE(e->is_default());
    EXPECT_EQ(Velora::JSON::Dump(c.at("zeta-b")->to_value()),
              R"({"category":"additional_plugins","subcategory":"Zeta Tools","title":"[_1] Bee"})");

    Value cat4 = Data::CATEGORIES_METADATA().get(std::string(Data::ADDITIONAL_CATEGORY));
    // Sorted by title, although Zeta Tools was registered first. The privileges inside a
    // subcategory are sorted too: zeta-a comes before zeta-b.
    EXPECT_EQ(cat4.get("subcategories"), Value::list({Value("Alpha"), Value("Zeta Tools")}));
    Map subs = Data::SUB_CATEGORIES();
    // The 20 built-in subcategories plus the two added titles; the repeated Alpha counts once.
    EXPECT_EQ(subs.size(), 22u);
    EXPECT_EQ(subs.get("Zeta Tools").get("acls"), Value::list({Value("zeta-a"), Value("zeta-b")}));
    EXPECT_EQ(subs.get("Zeta Tools").get("title").object_ptr()->to_json(), Value("Zeta Tools"));

    Data::_reset_additional();
    EXPECT_EQ(Data::ACLS().size(), 64u);
    EXPECT_EQ(Data::SUB_CATEGORIES().size(), 20u);
}

TEST_F(CatalogueTest, FailingRegistrationsChangeNothing) {
    // One good registration comes first, so the loop can check that a failure neither adds to
    // earlier state nor loses it: 64 + 1 = 65 throughout.
    Data::add_additional(options("Kept", {{"kept-one", "Kept"}}));
    Velora::List with_gap;
    // A valid entry stands ahead of the faulty one. If entries were stored while being checked,
    // "fine" would remain after the error.
    with_gap.push_back(Value::map({{"key", Value("fine")}, {"title", Value("Fine")}}));
    with_gap.push_back(Value::map({{"key", Value("untitled")}}));
    Velora::List no_key;
    no_key.push_back(Value::map({{"title", Value("No key")}}));
    // An empty list or an empty title counts as missing. Refused names are quoted in the message
    // with control bytes escaped, so a newline shows as \x0a. The name with a NUL byte needs its
    // explicit length, or the string would end at "a".
    struct Case {
        Map opts;
        std::string error;
    } cases[] = {
        {Map{{"acls", Value(Velora::List{})}}, "Needs options: title acls."},
        {options("", {{"p", "P"}}), "Needs options: title."},
        {Map{{"title", Value("T")}, {"acls", Value(with_gap)}}, "Entry needs: title."},
        {Map{{"title", Value("T")}, {"acls", Value(no_key)}}, "Entry needs: key."},
        // Built-in names, `all` above all, and names a list line cannot hold.
        {options("T", {{"fine", "Fine"}, {"all", "Everything"}}), "Refused additional privilege name: all"},
        {options("T", {{"news", "News"}}), "Refused additional privilege name: news"},
        {options("T", {{"a=b", "A"}}), "Refused additional privilege name: a=b"},
        {options("T", {{"a b", "A"}}), "Refused additional privilege name: a b"},
        {options("T", {{"a\nb", "A"}}), "Refused additional privilege name: a\\x0ab"},
        {options("T", {{std::string("a\0b", 3), "A"}}), "Refused additional privilege name: a\\x00b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(c.opts), c.error);
        Data::Catalogue cat = Data::ACLS();
        EXPECT_EQ(cat.size(), 65u);
        EXPECT_FALSE(cat.count("fine"));
        // The refused attempt to register `all` must leave the built-in entry in place, not just
        // keep the count right.
        EXPECT_EQ(cat.at("all")->category, "everything");
    }
    EXPECT_EQ(Data::SUB_CATEGORIES().size(), 21u);
}

// The names are read without building entries; they must stay the catalogue's keys.
TEST_F(CatalogueTest, NamesAreTheCatalogueKeys) {
    // Collects the keys in the catalogue's own order, so comparing the vectors checks order as
    // well as content.
    auto keys = [] {
        std::vector<std::string> k;
        for (const auto& kv : Data::ACLS()) k.push_back(kv.first);
        return k;
    };
    EXPECT_EQ(Data::names().size(), 64u);
    EXPECT_EQ(Data::names(), keys());
    Data::add_additional(options("Zeta", {{"zz-last", "Z"}, {"aa-first", "A"}}));
    // aa-first is repeated under another title and still counts once: 64 + zz-last, aa-first and
    // mid-one is 67. In DNS-only mode the same three join 17 built-ins, which gives 20.
    Data::add_additional(options("Other", {{"aa-first", "A again"}, {"mid-one", "M"}}));
    EXPECT_EQ(Data::names().size(), 67u);
    EXPECT_EQ(Data::names(), keys());
    make_dnsonly();
    EXPECT_EQ(Data::names().size(), 20u);
    EXPECT_EQ(Data::names(), keys());

    // DNS-only mode is still on here and drops acct-summary from the default list, yet it remains
    // a built-in name.
    for (const auto* name : {"acct-summary", "all", "velora-integration", "viewglobalpackages"})
        EXPECT_TRUE(Data::is_builtin(name)) << name;
    // Near misses on both sides of a real name, one character too long or too short, guard against
    // prefix matching. zz-last is registered but not built in.
    for (const auto* name : {"", "a", "zz-last", "acct-summary2", "velora-integratio"})
        EXPECT_FALSE(Data::is_builtin(name)) << name;
}
