/*
 * Checks how a user's privilege set is built and queried, and how named privilege lists are saved,
 * read and edited on disk. A test writes reseller, token and plugin files under a scratch root,
 * sets REMOTE_USER and perhaps CVX_API_TOKEN_NAME, calls init_acls, then asks ACL, hasroot or
 * checkacl. The set is kept in process state and is not rebuilt until clear_acls drops it, while
 * the defaults and plugin registrations survive that call; _reset_all drops them too. The later
 * tests use child processes to show that locks, write errors and killed writers leave whole list
 * files.
 */
#include "Corvinex/ACLS.h"
#include "Corvinex/ACLS/internal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "Corvinex/ACLS/Cache.h"
#include "Corvinex/ACLS/Data.h"
#include "Velora/Component.h"
#include "Velora/Config/ConfigObj.h"
#include "Velora/ConfigFiles.h"
#include "Velora/Exception.h"
#include "Velora/JSON.h"
#include "Velora/Reseller.h"
#include "Velora/SafeFile.h"
#include "Velora/Security/Authn/APITokens.h"
#include "Velora/Security/Authn/ApiTokenRecord.h"
#include "Velora/Sys/Io.h"
#include "support/Fixtures.h"
#include "support/TestSupport.h"

namespace ACLS = Corvinex::ACLS;
using Velora::List;
using Velora::Map;
using Velora::Value;

namespace {

class AclsTest : public ::testing::Test {
protected:
    // The environment selects the user and the token, so values inherited from the shell or an
    // earlier test would change which set gets built.
    void SetUp() override {
        ::unsetenv("REMOTE_USER");
        ::unsetenv("CVX_API_TOKEN_NAME");
        ACLS::detail::_reset_all();
    }
    // Runs while root_ still exists; the members are destroyed only after TearDown.
    void TearDown() override {
        ACLS::detail::_reset_all();
        ::unsetenv("REMOTE_USER");
        ::unsetenv("CVX_API_TOKEN_NAME");
    }

    std::string under(std::string_view p) const { return root_.under(p); }
    // The mode is set again with chmod because the umask can narrow it on creation, and an
    // existing file keeps its old mode when rewritten. Modes matter here: reseller files and the
    // cache are refused when others may write them.
    static void write(const std::string& path, const std::string& text, int mode = 0600) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        VeloraTest::write_file(path, text, mode);
        ::chmod(path.c_str(), static_cast<mode_t>(mode));
    }
    // The text is written as given, so tests can also store JSON of the wrong shape.
    void reseller(const std::string& user, const std::string& json) {
        write(under(Velora::Reseller::RESELLERS_DIR) + "/" + user + ".json", json);
    }
    void plugin(const std::string& file, const std::string& json) {
        write(under(Velora::Config::ConfigObj::PLUGINS_DIR) + "/" + file + ".json", json);
    }
    // With configured false, the plugin of the same name counts as disabled. A plugin without a
    // component file counts as enabled, which the bad-items test relies on.
    void component(const std::string& name, bool configured) {
        write(under(Velora::Component::COMPONENTS_DIR) + "/" + name + ".json",
              configured ? R"({"configured":true})" : R"({"configured":false})");
    }
    // Tokens of `user`: name to the privileges it allows (absent: all).
    void tokens(const std::string& user, const std::vector<std::pair<std::string, Value>>& list) {
        Map records;
        for (const auto& [name, acls] : list) {
            Value rec = Value::map({{"name", Value(name)}, {"create_time", Value(1767000000)}});
            // An undefined value leaves "acls" out of the record, and such a token keeps all that
            // its user holds. A list narrows the user to the names in it.
            if (acls.is_defined()) rec.set("acls", acls);
            // Records are stored under the digest of the secret, while the tests select a token by
            // the name inside the record.
            records.set(Velora::Security::Authn::token_digest("secret-" + name), rec);
        }
        write(Velora::Security::Authn::APITokens::detail::get_filename("corvinex", user),
              Velora::JSON::Dump(Value::map({{"tokens", Value(std::move(records))}})));
    }
    // A plugin with items of one software.
    void standard_plugins() {
        plugin("backup", R"({"name":"backup","hooks":{"acl_list":[
            {"acl":"backup-run","name":"Run backups","acl_subcat":"Backups","default_value":1},
            {"acl":"backup-restore","name":"Restore","acl_subcat":"Backups","default_value":0}]}})");
        plugin("mailer", R"({"name":"mailer","hooks":{"acl_list":[
            {"acl":"mailer-send","name":"Send","acl_subcat":"Mailer","default_value":0}]}})");
        // Disabled, so mailer-send is not registered. The enabled backup plugin adds two
        // privileges, which makes the defaults 64 + 2 = 66 wherever the tests count them.
        component("mailer", false);
        component("backup", true);
    }
    static Map set_of(std::initializer_list<std::pair<std::string, int>> items) {
        Map m;
        for (const auto& [k, v] : items) m.set(k, v);
        return m;
    }

    VeloraTest::ScratchRoot root_{"acls"};
    VeloraTest::CapturedLog log_;
};

// Entries present with value 0 do not count, so this differs from the size of the map.
std::size_t count_true(const Map& m) {
    std::size_t n = 0;
    for (const auto& kv : m) n += kv.second.truthy();
    return n;
}

}  // namespace

// ---- the privilege set -----------------------------------------------------

TEST_F(AclsTest, NoUserHoldsEveryPrivilegeAtZeroAndTheSetIsBuiltOnce) {
    standard_plugins();
    // Without a user the result is absent, yet a set of zeros is built and counts as initialised.
    EXPECT_TRUE(ACLS::init_acls().is_absent());
    EXPECT_TRUE(ACLS::acls_are_initialized());
    EXPECT_EQ(ACLS::ACL().size(), 64u);
    EXPECT_EQ(count_true(ACLS::ACL()), 0u);
    ::setenv("REMOTE_USER", "root", 1);
    // Returns 1 without building anything: the zero set made for no user is still in place, so
    // root has no privileges until clear_acls is called.
    EXPECT_EQ(ACLS::init_acls(), Value(1));
    EXPECT_FALSE(ACLS::hasroot());
    EXPECT_EQ(ACLS::clear_acls(), 1);
    EXPECT_FALSE(ACLS::acls_are_initialized());
    EXPECT_EQ(ACLS::init_acls(), Value(1));
    EXPECT_TRUE(ACLS::hasroot());
}

TEST_F(AclsTest, RootHoldsTheDefaultsInTheirOrderWithAllGranted) {
    standard_plugins();
    ::setenv("REMOTE_USER", "root", 1);
    ASSERT_EQ(ACLS::init_acls(), Value(1));
    // Compared as vectors of pairs so that the order counts too. Only `all` is changed to 1; the
    // other values must be exactly the defaults.
    std::vector<std::pair<std::string, Value>> want(ACLS::defaults().begin(), ACLS::defaults().end());
    for (auto& [k, v] : want)
        if (k == ACLS::ALL) v = 1;
    std::vector<std::pair<std::string, Value>> got(ACLS::ACL().begin(), ACLS::ACL().end());
    EXPECT_EQ(got, want);
    EXPECT_TRUE(ACLS::hasroot());
    // The set itself holds 0 for list-accts; the answer comes from `all`.
    EXPECT_EQ(ACLS::checkacl("list-accts"), 1);
}

TEST_F(AclsTest, SuperuserAndResellers) {
    // The superuser's set never reads the reseller store (this file would raise).
    reseller("root", "[1,2]");
    // With `all` granted, the other stored grants are not carried into the set, so only `all` is
    // expected to be truthy.
    reseller("full", R"({"all":1,"list-accts":1,"news":1})");
    // Holds the retired name. It is not in the catalogue, so the set grows to 65, and its grant
    // turns on viewglobalpackages even though the file stores 0 for that.
    reseller("plain", R"({"list-accts":1,"news":0,"onlyselfandglobalpkgs":1,"viewglobalpackages":0})");
    struct Row {
        std::string user;
        std::size_t size;
        bool root;
        std::vector<std::string> granted;
    } rows[] = {
        {"root", 64, true, {"all"}},
        {"full", 64, true, {"all"}},
        {"plain", 65, false, {"list-accts", "onlyselfandglobalpkgs", "viewglobalpackages"}},
        {"nobody", 64, false, {}},  // no reseller file; the catalogue's defaults are not granted
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.user);
        // Without this, init_acls would return 1 and the previous row's set would be checked
        // again.
        ACLS::clear_acls();
        ::setenv("REMOTE_USER", row.user.c_str(), 1);
        EXPECT_EQ(ACLS::init_acls(), Value(1));
        EXPECT_EQ(ACLS::ACL().size(), row.size);
        EXPECT_EQ(ACLS::hasroot(), row.root);
        std::vector<std::string> granted;
        for (const auto& [k, v] : ACLS::ACL())
            if (v.truthy()) granted.push_back(k);
        std::sort(granted.begin(), granted.end());
        EXPECT_EQ(granted, row.granted);
    }
    // Without `all`, the retired name answers for its replacement.
    EXPECT_EQ(ACLS::checkacl("onlyselfandglobalpkgs"), 0);  // "nobody"
    ACLS::clear_acls();
    // Now only the new name is stored. The question for the retired name still gives 1, because
    // acl_compat maps it to viewglobalpackages.
    reseller("plain", R"({"viewglobalpackages":1})");
    ::setenv("REMOTE_USER", "plain", 1);
    ACLS::init_acls();
    EXPECT_EQ(ACLS::checkacl("onlyselfandglobalpkgs"), 1);
    EXPECT_EQ(ACLS::checkacl(""), 0);
    EXPECT_EQ(ACLS::checkacl("news"), 0);
    EXPECT_EQ(ACLS::acl_compat("onlyselfandglobalpkgs"), "viewglobalpackages");
    EXPECT_EQ(ACLS::acl_compat("news"), "news");

    ::setenv("REMOTE_USER", "plain", 1);
    // Follows REMOTE_USER as it stands rather than the set already built: the user changes twice
    // below without clear_acls, and the result changes with it. Privileges stored as 0 are left
    // out, and `all` replaces the rest.
    EXPECT_EQ(ACLS::get_filtered_reseller_privs(), (Map{{"viewglobalpackages", Value(1)}}));
    ::setenv("REMOTE_USER", "full", 1);
    EXPECT_EQ(ACLS::get_filtered_reseller_privs(), (Map{{"all", Value(1)}}));
    ::unsetenv("REMOTE_USER");
    EXPECT_TRUE(ACLS::get_filtered_reseller_privs().empty());
}

TEST_F(AclsTest, TokensNarrowTheSet) {
    // Token "one" has a list, so even root is cut down to list-accts and loses `all`. Token "full"
    // has none, so its single truthy entry is `all` itself.
    tokens("root", {{"one", Value::list({Value("list-accts")})}, {"full", Value()}});
    standard_plugins();
    reseller("seller", R"({"list-accts":1})");
    tokens("seller", {{"t", Value::list({Value("list-accts")})}});
    struct Row {
        std::string user, token;
        bool root;
        std::size_t granted;
    } rows[] = {
        {"root", "one", false, 1},
        {"root", "full", true, 1},
        // Unknown: nothing, the dynamic privilege of default 1 included.
        {"root", "stranger", false, 0},
        {"seller", "stranger", false, 0},
        {"seller", "t", false, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.user + "/" + row.token);
        ACLS::clear_acls();
        ::setenv("REMOTE_USER", row.user.c_str(), 1);
        ::setenv("CVX_API_TOKEN_NAME", row.token.c_str(), 1);
        EXPECT_EQ(ACLS::init_acls(), Value(1));
        EXPECT_EQ(ACLS::hasroot(), row.root);
        EXPECT_EQ(count_true(ACLS::ACL()), row.granted);
        // A count of 1 does not say which privilege was granted, so the rows without root are
        // checked by name.
        if (row.granted == 1 && !row.root) {
            EXPECT_EQ(ACLS::checkacl("list-accts"), 1);
        }
    }
}

TEST_F(AclsTest, DynamicPrivilegesOfPluginsAndComponents) {
    standard_plugins();
    // The store grants a privilege of the disabled mailer. That grant must not take effect while
    // the component is off.
    reseller("seller", R"({"mailer-send":1,"backup-restore":1,"news":1})");
    ::setenv("REMOTE_USER", "seller", 1);
    EXPECT_EQ(ACLS::init_acls(), Value(1));
    // The disabled component's privilege is 0; the enabled one keeps its stored
    // value. The set was copied from the defaults before the registration, so
    // the default 1 of an enabled item counts only from the next build on.
    EXPECT_EQ(ACLS::ACL().get("mailer-send"), Value(0));
    EXPECT_EQ(ACLS::ACL().get("backup-restore"), Value(1));
    EXPECT_TRUE(ACLS::ACL().get("backup-run").is_absent());
    EXPECT_EQ(ACLS::ACL().get("news"), Value(1));
    ACLS::clear_acls();
    // The defaults now contain backup-run with 1, so this build copies it into the set although
    // the seller's file does not name it.
    ACLS::init_acls();
    EXPECT_EQ(ACLS::ACL().get("backup-run"), Value(1));

    auto lists = ACLS::get_dynamic_acl_lists();
    ASSERT_EQ(lists.enabled.size(), 1u);
    EXPECT_EQ(lists.enabled.at("backup").size(), 2u);
    ASSERT_EQ(lists.disabled.size(), 1u);
    EXPECT_EQ(lists.disabled.at("mailer").front().acl, "mailer-send");

    // Registered once: in the catalogue under the plugins' category, and in the defaults.
    auto catalogue = Corvinex::ACLS::Data::ACLS();
    EXPECT_EQ(catalogue.at("backup-run")->category, Corvinex::ACLS::Data::ADDITIONAL_CATEGORY);
    EXPECT_EQ(catalogue.at("backup-run")->subcategory, "Backups");
    EXPECT_FALSE(catalogue.count("mailer-send"));
    EXPECT_EQ(ACLS::defaults().get("backup-run"), Value(1));
    // 64 built-in names plus backup-run and backup-restore; the disabled mailer-send is left out.
    EXPECT_EQ(ACLS::defaults().size(), 66u);

    // With `all`: software- privileges follow the disabled map.
    ACLS::clear_acls();
    ::setenv("REMOTE_USER", "root", 1);
    ACLS::init_acls();
    // The one kind of name `all` does not cover. The part after "software-" is looked up among the
    // disabled plugins: mailer is there, while backup and the unknown "other" are not.
    EXPECT_EQ(ACLS::checkacl("software-mailer"), 0);
    EXPECT_EQ(ACLS::checkacl("software-backup"), 1);
    EXPECT_EQ(ACLS::checkacl("software-other"), 1);
    EXPECT_EQ(ACLS::checkacl("news"), 1);
    EXPECT_EQ(ACLS::checkacl(""), 0);
    // Defaults survive a second build (a cleared set refills them).
    EXPECT_EQ(ACLS::defaults().get("backup-run"), Value(1));
}

TEST_F(AclsTest, BadPluginItemsAreDroppedWithAWarning) {
    // Built-in names, names with '=' or a space, a default other than 0 or 1, a missing title and
    // a repeated key are each dropped on their own. The valid item between them survives, and the
    // first use of a key wins.
    plugin("one", R"({"name":"one","hooks":{"acl_list":[
        {"acl":"all","name":"Everything","acl_subcat":"X","default_value":1},
        {"acl":"news","name":"News again","acl_subcat":"X","default_value":1},
        {"acl":"a=b","name":"Eq","acl_subcat":"X","default_value":0},
        {"acl":"sp ace","name":"Sp","acl_subcat":"X","default_value":0},
        {"acl":"two","name":"Two","acl_subcat":"X","default_value":2},
        {"acl":"notitle","acl_subcat":"X","default_value":0},
        {"acl":"good","name":"Good","acl_subcat":"X","default_value":1},
        {"acl":"good","name":"Good twice","acl_subcat":"X","default_value":0}]}})");
    plugin("two", R"({"name":"two","hooks":{"acl_list":[
        {"acl":"good","name":"Good elsewhere","acl_subcat":"Y","default_value":0}]}})");
    ::setenv("REMOTE_USER", "seller", 1);
    EXPECT_EQ(ACLS::init_acls(), Value(1));
    auto lists = ACLS::get_dynamic_acl_lists();
    // Plugin "two" has lost its only item, so it has no entry at all rather than an empty one.
    ASSERT_EQ(lists.enabled.size(), 1u);
    ASSERT_EQ(lists.enabled.at("one").size(), 1u);
    EXPECT_EQ(lists.enabled.at("one").front().name, "Good");
    // One warning per dropped item: seven from plugin "one" and one from plugin "two", whose only
    // key was already taken.
    EXPECT_EQ(log_.messages("warn").size(), 8u);
    auto catalogue = Corvinex::ACLS::Data::ACLS();
    EXPECT_EQ(catalogue.at("all")->category, Corvinex::ACLS::Data::CATEGORY_EVERYTHING);
    EXPECT_EQ(ACLS::ACL().get("all"), Value(0));
    EXPECT_TRUE(ACLS::ACL().get("good").is_absent());  // registered after the set was copied
    EXPECT_EQ(ACLS::defaults().get("good"), Value(1));
    EXPECT_EQ(ACLS::ACL().get("news"), Value(0));
}

TEST_F(AclsTest, CacheIsUsedWhileCurrentAndOnlyWhenSafe) {
    standard_plugins();
    // Computing the lists also writes the cache file that is examined next.
    auto lists = ACLS::get_dynamic_acl_lists();
    std::string cache = Corvinex::ACLS::Cache::cache_file();
    struct stat st {};
    ASSERT_EQ(::stat(cache.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    Value current = Corvinex::ACLS::Cache::load_dynamic_acl_cache_if_current();
    ASSERT_TRUE(current.is_list());
    // The cached value has the same form as dynamic_lists_to_value: the enabled map first, then
    // the disabled one.
    EXPECT_EQ(current, ACLS::detail::dynamic_lists_to_value(lists.enabled, lists.disabled));

    // A cache that others may write is not used; a changed manifest makes it stale.
    std::string text = VeloraTest::read_file(cache);
    ::chmod(cache.c_str(), 0620);
    EXPECT_TRUE(Corvinex::ACLS::Cache::load_dynamic_acl_cache_if_current().is_absent());
    ::chmod(cache.c_str(), 0600);
    // Restoring the mode makes the same file usable again, so the refusal neither deleted nor
    // rewrote it.
    EXPECT_TRUE(Corvinex::ACLS::Cache::load_dynamic_acl_cache_if_current().is_list());
    plugin("mailer", R"({"name":"mailer","hooks":{"acl_list":[]}})");
    EXPECT_TRUE(Corvinex::ACLS::Cache::load_dynamic_acl_cache_if_current().is_absent());
    // A link is not followed.
    ::unlink(cache.c_str());
    VeloraTest::write_file(root_ / "elsewhere", text, 0600);
    ASSERT_EQ(::symlink((root_ / "elsewhere").c_str(), cache.c_str()), 0);
    EXPECT_TRUE(Corvinex::ACLS::Cache::load_dynamic_acl_cache_if_current().is_absent());

    // A forged cache item is checked like a plugin's.
    ::unlink(cache.c_str());
    EXPECT_TRUE(Corvinex::ACLS::Cache::write_dynamic_acl_cache(Value::list(
        {Value::map({{"x", Value::list({Value::map({{"acl", Value("all")},
                                                     {"name", Value("A")},
                                                     {"acl_subcat", Value("S")},
                                                     {"default_value", Value(1)}})})}}),
         Value::map()})));
    // Drops the lists held in memory, so the next call has to go to the cache file.
    ACLS::detail::_reset_all();
    // Empty for two reasons that both matter: the forged `all` was dropped, and the cache was
    // really used, since reading the manifests would have produced the backup plugin.
    EXPECT_TRUE(ACLS::get_dynamic_acl_lists().enabled.empty());
}

TEST_F(AclsTest, UserHasRootRestoresTheSetAndTheEnvironment) {
    reseller("full", R"({"all":1})");
    reseller("broken", R"("not a map")");
    ::setenv("REMOTE_USER", "plain", 1);
    ACLS::init_acls();
    // Snapshot of the set of "plain", who has no reseller file. user_has_root answers for other
    // users, and this set must come back unchanged each time, including after the call that
    // throws.
    Map before = ACLS::ACL();
    EXPECT_TRUE(ACLS::user_has_root("full"));
    EXPECT_TRUE(ACLS::user_has_root("root"));
    EXPECT_FALSE(ACLS::user_has_root("plain"));
    EXPECT_THROW(ACLS::user_has_root("broken"), Velora::PlainError);
    EXPECT_EQ(ACLS::ACL(), before);
    EXPECT_STREQ(std::getenv("REMOTE_USER"), "plain");
    EXPECT_TRUE(ACLS::acls_are_initialized());

    ::unsetenv("REMOTE_USER");
    EXPECT_TRUE(ACLS::user_has_root("full"));
    // A variable that was unset must be unset again. An empty string would not be the same state.
    EXPECT_EQ(std::getenv("REMOTE_USER"), nullptr);
}

TEST_F(AclsTest, FailuresLeaveTheSetEmptyAndUninitialised) {
    reseller("broken", "[1]");
    // The first name fails on the content of its file. The others contain path parts, and
    // "../root" must not end up being treated as root.
    const char* users[] = {"broken", "../root", "a/b", ".."};
    for (const char* user : users) {
        SCOPED_TRACE(user);
        ACLS::clear_acls();
        ::setenv("REMOTE_USER", user, 1);
        ::setenv("CVX_API_TOKEN_NAME", "tok", 1);
        EXPECT_ANY_THROW(ACLS::init_acls());
        // After a failure the set is empty, so nothing is granted, and it is not marked as
        // initialised, so a later init_acls tries again instead of returning 1.
        EXPECT_TRUE(ACLS::ACL().empty());
        EXPECT_FALSE(ACLS::acls_are_initialized());
    }
    try {
        (void)Velora::Reseller::get_one_reseller_privs("../root");
        ADD_FAILURE();
    } catch (const Velora::Exception::Error& e) {
        // init_acls was only required to throw something; here the kind of error for a bad name is
        // pinned as well.
        EXPECT_TRUE(e.isa("InvalidParameter"));
    }
    // A reseller file others may write grants nothing: it is refused.
    reseller("loose", R"({"all":1})");
    ::chmod((under(Velora::Reseller::RESELLERS_DIR) + "/loose.json").c_str(), 0666);
    EXPECT_THROW(Velora::Reseller::get_one_reseller_privs("loose"), Velora::PlainError);
}

// ---- ACL list files --------------------------------------------------------

TEST_F(AclsTest, ListNames) {
    // Besides path characters and control bytes, names ending in .lock and names with a numeric
    // temporary suffix are refused: list_acls skips such files, so a list saved under one could
    // not be read back.
    struct Row {
        std::string name;
        bool valid;
    } rows[] = {
        {"resellers", true},     {"a.b", true},          {"", false},
        {"a/b", false},          {"a..b", false},        {"a(b", false},
        {".hidden", false},      {"a\nb", false},        {std::string("a\0b", 3), false},
        {"x.lock", false},       {"x-123456789012345-1-2", false},
        {std::string(129, 'a'), false},
    };
    ::setenv("REMOTE_USER", "root", 1);
    ACLS::init_acls();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ACLS::is_valid_list_name(row.name), row.valid);
        // On failure the message is the fixed SAVE_FAILED text, which does not repeat the refused
        // name.
        auto r = ACLS::save_acl_list(Map{{"acllist", Value(row.name)}});
        EXPECT_EQ(r.first, row.valid ? 1 : 0);
        EXPECT_EQ(r.second, row.valid ? "ACL list " + row.name + " saved." : std::string(ACLS::SAVE_FAILED));
    }
    // The exact directory content shows that refused names created no file, and that the
    // successful saves left no lock or temporary file behind.
    EXPECT_EQ(VeloraTest::dir_entries(Velora::ConfigFiles::acl_lists_dir()),
              (std::set<std::string>{"a.b", "resellers"}));
}

TEST_F(AclsTest, ListRoundTripAndRemoval) {
    standard_plugins();
    // Saved before init_acls: the defaults are filled first.
    auto r = ACLS::save_acl_list(
        Map{{"acllist", Value("sellers")}, {"acl-news", Value("1")}, {"acl-backup-run", Value(1)},
            {"acl-list-accts", Value("yes")}, {"acl-unknown", Value("1")}});
    // The "acl-" prefix is removed from each option. Both "1" and the number 1 grant, "yes" is
    // stored as 0, and a name outside the defaults is ignored.
    ASSERT_EQ(r.first, 1);
    std::string text = VeloraTest::read_file(Velora::ConfigFiles::acl_lists_dir() + "/sellers");
    EXPECT_NE(text.find("news=1\n"), std::string::npos);
    EXPECT_NE(text.find("list-accts=0\n"), std::string::npos);
    EXPECT_NE(text.find("backup-run=1\n"), std::string::npos);
    EXPECT_EQ(text.find("unknown"), std::string::npos);
    // rfind with position 0 tests for a prefix: the file must begin with this line.
    EXPECT_EQ(text.rfind("acct-summary=0\n", 0), 0u);  // ascending order

    Map lists = ACLS::list_acls();
    ASSERT_EQ(lists.size(), 1u);
    const Map& sellers = lists.get("sellers").as_map();
    EXPECT_EQ(sellers.size(), 66u);
    EXPECT_EQ(sellers.get("news"), Value("1"));
    ASSERT_EQ(ACLS::save_acl_list(Map{{"acllist", Value("other")}}).first, 1);
    EXPECT_EQ(ACLS::list_acls("other").get("other").size(), 66u);
    Map other = ACLS::list_acls("other");
    // Options that are not given are saved as 0, backup-run included, although its default is 1: a
    // list does not inherit defaults.
    for (const auto& [k, v] : other.get("other").as_map()) EXPECT_EQ(v, Value("0")) << k;

    Map before = ACLS::defaults();
    // Takes one line out of each list, 66 - 1 = 65, and leaves the other values and the defaults
    // alone.
    EXPECT_EQ(ACLS::remove_acls_from_lists({"news"}), Value(1));
    for (const auto& [list, privs] : ACLS::list_acls()) {
        EXPECT_FALSE(privs.has("news")) << list;
        EXPECT_EQ(privs.size(), 65u) << list;
    }
    EXPECT_EQ(ACLS::list_acls("sellers").get("sellers").get("backup-run"), Value("1"));
    EXPECT_EQ(ACLS::defaults(), before);
    EXPECT_TRUE(ACLS::remove_acls_from_lists({}).is_absent());
}

// A removal reads each list again under its lock: a list another process
// saved while the removal waited for that lock keeps what the save wrote.
TEST_F(AclsTest, RemovalWaitingForAListsLockKeepsTheSaveMadeUnderIt) {
    ::setenv("REMOTE_USER", "root", 1);
    ACLS::init_acls();
    ASSERT_EQ(ACLS::save_acl_list(Map{{"acllist", Value("l1")}, {"acl-add-pkg", Value("1")}}).first, 1);
    const std::string path = Velora::ConfigFiles::acl_lists_dir() + "/l1";
    // This process stands for a saver: it holds l1's lock while the removal starts.
    auto lock = Velora::SafeFile::safelock(path);
    ASSERT_TRUE(lock);
    pid_t remover = ::fork();
    ASSERT_GE(remover, 0);
    // _exit keeps the child from returning into the test runner and from running the fixture's
    // cleanup, which belongs to the parent. The result travels back as the exit status.
    if (remover == 0) ::_exit(ACLS::remove_acls_from_lists({"news"}) == Value(1) ? 0 : 1);
    ::usleep(300'000);  // the removal is waiting for the lock by now
    // The change is made while the child waits. A removal that had read the list before it got the
    // lock would later write back list-accts=0 and lose this edit.
    std::string text = VeloraTest::read_file(path);
    const std::size_t at = text.find("\nlist-accts=0\n");
    ASSERT_NE(at, std::string::npos);
    // 14 is the length of the matched text with both newlines. They tie the match to a whole line,
    // so a longer name ending in list-accts cannot match.
    text.replace(at, 14, "\nlist-accts=1\n");
    ASSERT_TRUE(Velora::Sys::Io::write_file_atomically(path, text, 0644, Velora::Sys::Io::Durability::None));
    // Only now can the removal go on. The parent then waits for the child's exit before it reads
    // the result.
    ASSERT_TRUE(Velora::SafeFile::safeunlock(lock));
    int status = 0;
    ASSERT_EQ(::waitpid(remover, &status, 0), remover);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    Map l1 = ACLS::list_acls("l1").get("l1").as_map();
    EXPECT_EQ(l1.get("list-accts"), Value("1"));
    EXPECT_EQ(l1.get("add-pkg"), Value("1"));
    EXPECT_FALSE(l1.contains("news"));
}

TEST_F(AclsTest, RemovalBeforeAnythingElseKeepsTheDynamicDefaults) {
    standard_plugins();
    // There is no list to edit, but the call still fills the defaults, plugin privileges included.
    // That is why the first init_acls below already has backup-run, unlike a first build from a
    // fresh state.
    EXPECT_TRUE(ACLS::remove_acls_from_lists({"news"}).is_absent());  // no list yet
    EXPECT_EQ(ACLS::defaults().get("backup-run"), Value(1));
    ::setenv("REMOTE_USER", "seller", 1);
    ACLS::init_acls();
    EXPECT_EQ(ACLS::ACL().get("backup-run"), Value(1));
}

TEST_F(AclsTest, ListFilesAreReadLineByLine) {
    std::string dir = Velora::ConfigFiles::acl_lists_dir();
    // Lines without '=' are skipped, blank ones included. The first '=' splits the line, so
    // "c=x=y" gives c the value "x=y" and "=" gives an empty name with an empty value. The last
    // line counts even without a newline.
    write(dir + "/odd", "a=1\n\n   \nnoequals\nb=0\nc=x=y\n=\nbin\x01\xff=\x02\nlast=1", 0644);
    write(dir + "/odd.lock", "1234\n", 0644);
    write(dir + "/odd-123456789012345-1-2", "x=1\n", 0644);
    write(dir + "/.hidden", "x=1\n", 0644);
    std::filesystem::create_directories(dir + "/subdir");
    ASSERT_EQ(::symlink((dir + "/odd").c_str(), (dir + "/linked").c_str()), 0);
    Map lists = ACLS::list_acls();
    // Lock files, temporary files, hidden files, directories and symbolic links in the same
    // directory are all passed over.
    ASSERT_EQ(lists.keys(), std::vector<std::string>{"odd"});
    Map expected{{"a", Value("1")},  {"b", Value("0")},  {"c", Value("x=y")},
                 {"", Value("")},    {"bin\x01\xff", Value("\x02")}, {"last", Value("1")}};
    EXPECT_EQ(lists.get("odd").as_map(), expected);
    EXPECT_TRUE(ACLS::list_acls("missing").empty());
    EXPECT_EQ(ACLS::list_acls("odd").size(), 1u);
}

TEST_F(AclsTest, WriteErrorsGiveTheFailureResult) {
    ::setenv("REMOTE_USER", "root", 1);
    ACLS::init_acls();
    ASSERT_EQ(ACLS::save_acl_list(Map{{"acllist", Value("big")}, {"acl-news", Value("1")}}).first, 1);
    std::string path = Velora::ConfigFiles::acl_lists_dir() + "/big";
    std::string before = VeloraTest::read_file(path);
    // Runs in a child because the lowered limit applies to the whole process, and an unprivileged
    // process cannot raise its hard limit again. Ignoring SIGXFSZ makes the write fail with an
    // error instead of killing the child.
    std::string out = VeloraTest::in_child([] {
        ::signal(SIGXFSZ, SIG_IGN);
        // 100 bytes is less than a full list, which has one line for each of at least 64 names, so
        // the write fails partway.
        struct rlimit lim {100, 100};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        auto r = ACLS::save_acl_list(Map{{"acllist", Value("big")}});
        return std::to_string(r.first) + " " + r.second;
    });
    EXPECT_EQ(out, "0 " + std::string(ACLS::SAVE_FAILED));
    // The earlier list is intact, so the failed save did not write into the file in place.
    EXPECT_EQ(VeloraTest::read_file(path), before);
}

TEST_F(AclsTest, AKilledSaveLeavesOneWholeList) {
    ::setenv("REMOTE_USER", "root", 1);
    ACLS::init_acls();
    const std::size_t names = ACLS::defaults().size();
    ASSERT_EQ(ACLS::save_acl_list(Map{{"acllist", Value("busy")}}).first, 1);
    // The delay grows from 20 to 48 milliseconds over the rounds, so the kill lands at different
    // points of a save.
    for (int round = 0; round < 5; ++round) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The loop has no exit. Only SIGKILL ends the child, so it does not fall through into
            // the parent's checks.
            for (long i = 0;; ++i)
                (void)ACLS::save_acl_list(Map{{"acllist", Value("busy")}, {"acl-news", Value(i % 2 ? "1" : "0")}});
        }
        ::usleep(20000 + round * 7000);
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The child has been reaped, so nothing writes any more. The list must be complete
        // whichever save was interrupted: every name is present and the last line is ended.
        Map lists = ACLS::list_acls("busy");
        ASSERT_TRUE(lists.contains("busy")) << round;
        EXPECT_EQ(lists.get("busy").size(), names) << round;
        std::string text = VeloraTest::read_file(Velora::ConfigFiles::acl_lists_dir() + "/busy");
        ASSERT_FALSE(text.empty()) << round;
        EXPECT_EQ(text.back(), '\n') << round;
    }
    // The next save breaks the dead writer's lock.
    EXPECT_EQ(ACLS::save_acl_list(Map{{"acllist", Value("busy")}}).first, 1);
}

// A writer killed inside the first save of a list leaves no list, or the
// whole list: never an empty or partial file under the list's name.
TEST_F(AclsTest, AKilledFirstSaveLeavesNoListOrAWholeOne) {
    ::setenv("REMOTE_USER", "root", 1);
    ACLS::init_acls();
    const std::size_t names = ACLS::defaults().size();
    const std::string dir = Velora::ConfigFiles::acl_lists_dir();
    for (int round = 0; round < 5; ++round) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each save is the first of its list.
            for (long i = 0;; ++i) (void)ACLS::save_acl_list(Map{{"acllist", Value("fresh-" + std::to_string(round) + "-" + std::to_string(i))}});
        }
        ::usleep(20000 + round * 7000);
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Counts the complete lists of this round. Without it the test would also pass if the
        // child had been killed before saving anything.
        std::size_t whole = 0;
        for (const auto& entry : VeloraTest::dir_entries(dir)) {
            // The list files only: not the lock files (nor a lock file being made).
            if (entry.rfind("fresh-" + std::to_string(round) + "-", 0) != 0 || entry.find(".lock") != std::string::npos)
                continue;
            SCOPED_TRACE(entry);
            std::string text = VeloraTest::read_file(dir + "/" + entry);
            ASSERT_FALSE(text.empty()) << "round " << round;
            EXPECT_EQ(text.back(), '\n');
            // One line per privilege name, so a file cut off between two lines is noticed too, not
            // only one cut inside a line.
            EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), names);
            ++whole;
        }
        EXPECT_GT(whole, 0u) << "the writer saved nothing before it was killed";
    }
    // The next save of a list a writer died in breaks the dead writer's lock.
    for (const auto& entry : VeloraTest::dir_entries(dir)) {
        // A lock file still present marks the list whose save was interrupted, and that list
        // itself may not exist yet.
        if (!entry.ends_with(".lock")) continue;
        // Removes the five characters of ".lock": "fresh-0-12.lock" gives the list name
        // "fresh-0-12".
        std::string list = entry.substr(0, entry.size() - 5);
        EXPECT_EQ(ACLS::save_acl_list(Map{{"acllist", Value(list)}}).first, 1) << list;
        EXPECT_EQ(ACLS::list_acls(list).get(list).size(), names);
    }
}
