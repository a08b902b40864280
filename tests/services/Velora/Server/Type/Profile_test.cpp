// The server profile: the table, the decision over role facts, rules and descriptions.
#include "Velora/Server/Type/Profile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "Velora/Exception.h"
#include "Velora/Server/Type.h"
#include "Velora/Server/Type/Profile/Descriptions.h"
#include "Velora/Server/Type/Role.h"
#include "Velora/Validate/AnyAllMatcher.h"
#include "support/RoleFacts.h"
#include "support/TestSupport.h"

namespace Profile = Velora::Server::Type::Profile;
namespace Role = Velora::Server::Type::Role;
namespace C = Velora::Server::Type::Profile::Constants;
using Velora::Value;

namespace {

using Roles = std::vector<std::string_view>;

// Takes the list by value, so the caller's list stays as it was and one base list can feed several
// rows.
Roles plus(Roles roles, std::initializer_list<std::string_view> more) {
    roles.insert(roles.end(), more);
    return roles;
}
// Works on its own copy and removes every entry equal to the given role; a role that is not in the
// list leaves it unchanged.
Roles without(Roles roles, std::string_view gone) {
    std::erase(roles, gone);
    return roles;
}
// Joins the roles that profiles differ in with those that every profile needs. The two tables
// share no entry, which DisabledRolesOfEachProfile checks, so no role comes out twice.
Roles every_role() {
    Roles every(Profile::all_roles.begin(), Profile::all_roles.end());
    every.insert(every.end(), Profile::ENABLED_IN_ALL_PROFILES.begin(), Profile::ENABLED_IN_ALL_PROFILES.end());
    return every;
}
// Builds the owning strings that the profile functions return, so that expected lists compare
// directly, order included.
std::vector<std::string> texts(std::initializer_list<std::string_view> items) { return {items.begin(), items.end()}; }

// Gives each test its own root and resets the state that lives for the whole process: the role
// registry, the description override and the remembered profile. Tests change facts through
// product() and roles(), which also drop the remembered profile; a test that changes files itself
// must call _reset_cache() when a decision has already been made.
class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("VELORA_ROOT", root.path().c_str(), 1);
        std::filesystem::create_directories(root / "etc/corvinex");
        restore();
    }
    void TearDown() override {
        restore();
        ::unsetenv("VELORA_ROOT");
    }
    // register_roles() replaces whatever a test registered under the same names. The null Value
    // withdraws a description override, after which the four profiles have their usual texts
    // again. The cache goes too, since a profile decided from one test's facts would otherwise
    // answer in the next.
    static void restore() {
        Role::register_roles();
        Profile::Descriptions::detail::set_descriptions(Value());
        Profile::_reset_cache();
    }
    // Writes the product type followed by a newline, which the reader must strip: the tests expect
    // "dnsonly" back without it. Without the reset, an earlier decision would hide the new file.
    void product(const std::string& type) {
        VeloraTest::write_file(root.path() + std::string(Velora::Server::Type::PRODUCT_TYPE_FILE), type + "\n");
        Profile::_reset_cache();
    }
    // Sets the facts of the enabled roles under the scratch root; the reset makes the next call
    // decide from them.
    void roles(const Roles& enabled) {
        VeloraTest::set_enabled_roles(root.path(), enabled);
        Profile::_reset_cache();
    }
    // Stand-ins for every role that count how often each is asked.
    void counting_roles(const Roles& enabled) {
        // Owning copies: each lambda below keeps its own set, which outlives the views passed in.
        std::set<std::string> on(enabled.begin(), enabled.end());
        for (auto role : every_role()) {
            std::string name(role);
            // The comma expression counts the question first and then returns whether the role is
            // in the set. A role's counter starts at zero on its first question.
            Role::register_role({name, [this, name, on] { return ++asked[name], on.count(name) > 0; }, {}});
        }
    }
    // Questions per role name. A role that was never asked has no entry, so an empty map means
    // that no role was consulted at all.
    std::map<std::string, int> asked;
    VeloraTest::ScratchDir root{"profile"};
};

}  // namespace

// Runs each set of enabled roles through a real decision. A node profile is chosen when all its
// required roles are on and none of its disabled ones is; optional roles make no difference, and
// whatever fits no node profile is the standard one.
TEST_F(ProfileTest, ProfileFollowsTheRoleFacts) {
    const Roles every = every_role();
    // The base sets hold no optional roles; the rows below add those one by one or together.
    const Roles dns = VeloraTest::node_roles(C::DNSNODE);
    const Roles mail = VeloraTest::node_roles(C::MAILNODE);
    const Roles db = VeloraTest::node_roles(C::DATABASENODE);
    struct Row {
        const char* what;
        Roles enabled;
        std::string_view expected;
    };
    // For example, the mail set plus DNS stays a mail node because DNS is optional there, while
    // the mail set plus WEB_SERVER becomes standard because that role is disabled for mail nodes.
    // Having every role on is standard for the same reason, and having none on fails the required
    // roles.
    std::vector<Row> rows{
        {"every role", every, Profile::STANDARD},
        {"no role", {}, Profile::STANDARD},
        {"dns node", dns, C::DNSNODE},
        {"dns node, both optional", plus(dns, {Role::SQLDB, Role::MAIL_RELAY}), C::DNSNODE},
        {"dns node, one optional", plus(dns, {Role::MAIL_RELAY}), C::DNSNODE},
        {"dns node with a disabled role", plus(dns, {Role::FTP}), Profile::STANDARD},
        {"mail node", mail, C::MAILNODE},
        {"mail node, every optional", plus(mail, {Role::SQLDB, Role::DOC_STORE, Role::DNS, Role::CALDAV_SYNC}),
         C::MAILNODE},
        {"mail node with a disabled role", plus(mail, {Role::WEB_SERVER}), Profile::STANDARD},
        {"database node", db, C::DATABASENODE},
        {"database node, optional", plus(db, {Role::DOC_STORE}), C::DATABASENODE},
        {"database node with a disabled role", plus(db, {Role::WEBMAIL}), Profile::STANDARD},
    };
    // Taking away a single role that all profiles need must be enough to lose the node profile, so
    // each of them gets a row for the DNS and the mail set.
    for (auto kept : Profile::ENABLED_IN_ALL_PROFILES) {
        rows.push_back({"dns node without one of the six", without(dns, kept), Profile::STANDARD});
        rows.push_back({"mail node without one of the six", without(mail, kept), Profile::STANDARD});
    }
    // Both values leave the decision to the roles. The empty one produces a file that holds just a
    // newline.
    for (std::string type : {"standard", ""}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.what) + " / product \"" + type + "\"");
            product(type);
            roles(row.enabled);
            EXPECT_EQ(Profile::get_current_profile(), row.expected);
        }
    }
}

// Covers the order of the decision: the product type is looked at first, and the roles are asked
// only when it is "standard" or empty. The counters show both that shortcut and the effect of the
// cache.
TEST_F(ProfileTest, OtherProductTypeWinsAndRolesAreAskedOncePerDecision) {
    counting_roles(VeloraTest::node_roles(C::MAILNODE));
    // "Standard" with a capital is a different type from "standard" and is returned as it stands.
    // "mailnode" would also be the answer of the roles here, so only the empty counter map tells
    // the two ways apart.
    for (std::string type : {"dnsonly", "Standard", "mailnode"}) {
        product(type);
        EXPECT_EQ(Profile::get_current_profile(), type);
    }
    EXPECT_TRUE(asked.empty());

    product("standard");
    EXPECT_EQ(Profile::get_current_profile(), C::MAILNODE);
    EXPECT_FALSE(asked.empty());
    // Roles appear in the lists of several profiles, yet one decision may ask each of them only
    // once. The map holds just the roles that were needed, so the loop makes no claim about the
    // others.
    for (const auto& [role, times] : asked) EXPECT_EQ(times, 1) << role;
    // Decided once: the cache answers.
    auto before = asked;
    EXPECT_EQ(Profile::get_current_profile(), C::MAILNODE);
    EXPECT_EQ(asked, before);
    // A new decision asks the roles again: no answer was kept.
    Profile::_reset_cache();
    EXPECT_EQ(Profile::get_current_profile(), C::MAILNODE);
    // The counters add up over both decisions: one question from the first and one from the second
    // makes two. An answer kept between decisions would leave a role at one.
    for (const auto& [role, times] : asked) EXPECT_EQ(times, 2) << role;
}

// An error while asking a role must reach the caller instead of counting as "disabled", and it
// must not leave a profile in the cache. After each failure the next call therefore runs without
// _reset_cache(), so that a remembered result would show.
TEST_F(ProfileTest, RoleThatCannotBeAskedPropagatesAndNothingIsRemembered) {
    product("standard");
    roles(VeloraTest::node_roles(C::DNSNODE));
    std::string dns_facts = root.path() + Role::fact_file(Role::DNS);
    std::string mta_facts = root.path() + Role::fact_file(Role::INCOMING_MAIL_MTA);
    // The call has to throw a PlainError whose text contains the path of the fact file at fault; a
    // normal return is reported as a test failure.
    auto expect_failure = [](const std::string& path) {
        try {
            Profile::get_current_profile();
            ADD_FAILURE() << "no error for " << path;
        } catch (const Velora::PlainError& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    };
    // A fact file that is a directory: the first role asked.
    std::filesystem::create_directory(mta_facts);
    expect_failure(mta_facts);
    std::filesystem::remove(mta_facts);
    // With the directory gone the MTA role is merely disabled, which fits a DNS node again. No
    // reset comes before this call, so the answer is a fresh decision.
    EXPECT_EQ(Profile::get_current_profile(), C::DNSNODE);

    // A loop of links, asked later in the decision.
    Profile::_reset_cache();
    // The plain fact file has to go first, because a link cannot be created over an existing name.
    std::filesystem::remove(dns_facts);
    // The two links point at each other, so following either of them never ends at a file and the
    // system reports an error other than "not found".
    std::filesystem::create_symlink(dns_facts + ".other", dns_facts);
    std::filesystem::create_symlink(dns_facts, dns_facts + ".other");
    expect_failure(dns_facts);
    std::filesystem::remove(dns_facts);
    // Removing one link leaves DNS without a fact, hence disabled. A DNS node requires that role,
    // so this time the answer is the standard profile.
    EXPECT_EQ(Profile::get_current_profile(), Profile::STANDARD);

    // A role whose own answer fails.
    Profile::_reset_cache();
    // Here the exception comes from the role's own function and not from the file system. It has
    // to pass through the decision in the same way.
    Role::register_role({std::string(Role::WEBMAIL), [] () -> bool { throw Velora::PlainError("role broke"); }, {}});
    EXPECT_THROW(Profile::get_current_profile(), Velora::PlainError);
    Role::register_roles();
    // The DNS fact is still missing from the previous step, so the result is standard again once
    // the real WEBMAIL role is back.
    EXPECT_EQ(Profile::get_current_profile(), Profile::STANDARD);
}

// Pins the disabled roles as a table, so a role moved between the lists of a profile shows up
// here. Profile names must match exactly; anything else is an error that quotes the name.
TEST_F(ProfileTest, DisabledRolesOfEachProfile) {
    EXPECT_EQ(Profile::get_disabled_roles_for_profile(C::DNSNODE).size(), 15u);
    EXPECT_EQ(Profile::get_disabled_roles_for_profile(C::DATABASENODE).size(), 16u);
    EXPECT_TRUE(Profile::get_disabled_roles_for_profile(Profile::STANDARD).empty());
    std::vector<std::string> mail;
    // The numbers are positions counted from one, so 3 stands for all_roles[2]. The comparison
    // includes order: disabled roles have to come in the order of all_roles.
    for (int n : {3, 4, 5, 6, 7, 10, 13, 14, 16, 17}) mail.emplace_back(Profile::all_roles[n - 1]);
    EXPECT_EQ(Profile::get_disabled_roles_for_profile(C::MAILNODE), mail);
    EXPECT_EQ(Profile::get_all_possible_roles(), std::vector<std::string>(Profile::all_roles.begin(), Profile::all_roles.end()));
    // A role in both tables would be required everywhere and still be listed as one that profiles
    // may disable.
    for (auto role : Profile::ENABLED_IN_ALL_PROFILES)
        EXPECT_EQ(std::count(Profile::all_roles.begin(), Profile::all_roles.end(), role), 0);

    for (std::string_view bad : {"dnsonly", "", "Standard"}) {
        std::string expected = std::string(Profile::UNKNOWN_PROFILE_TEXT) + std::string(bad) +
                               std::string(Profile::UNKNOWN_PROFILE_END);
        // Both functions have the same signature, so one loop can check that they reject an
        // unknown name with the identical text.
        for (auto call : {&Profile::get_disabled_roles_for_profile, &Profile::get_service_subdomains_for_profile}) {
            try {
                call(bad);
                ADD_FAILURE() << "no error for \"" << bad << "\"";
            } catch (const Velora::PlainError& e) {
                EXPECT_EQ(e.what(), expected);
            }
        }
    }
}

// The lists are compared in order: subdomains of the enabled roles first, then those of the
// optional ones. For the mail node, "calendar" and "contacts" come last because they belong to
// CALDAV_SYNC, which is optional there.
TEST_F(ProfileTest, ServiceSubdomainsOfEnabledThenOptionalRoles) {
    EXPECT_EQ(Profile::get_service_subdomains_for_profile(C::DNSNODE), texts({"panel"}));
    EXPECT_EQ(Profile::get_service_subdomains_for_profile(C::MAILNODE),
              texts({"mail", "webmail", "panel", "calendar", "contacts"}));
    auto all = Profile::get_service_subdomains_for_profile(Profile::STANDARD);
    EXPECT_EQ(all, texts({"mail", "ftp", "builder", "files", "calendar", "contacts", "webmail"}));
}

// Descriptions are laid over a copy of the profile table. The test checks that the table itself
// never gains texts, that an override cannot alter roles, and that editing the copy has no effect
// on later decisions.
TEST_F(ProfileTest, DescriptionsAreCopiedAndNeverChangeTheDecision) {
    auto described = Profile::get_meta_with_descriptions();
    ASSERT_EQ(described.size(), 4u);
    for (const auto& [name, meta] : described) {
        EXPECT_TRUE(meta.name && !meta.name->empty()) << name;
        EXPECT_TRUE(meta.description && !meta.description->empty()) << name;
    }
    // The plain table has neither text for any profile, even after the call above has filled them
    // in on its copy.
    for (const auto& [name, meta] : Profile::get_meta()) {
        EXPECT_FALSE(meta.name) << name;
        EXPECT_FALSE(meta.description) << name;
    }

    // A description record that carries role lists only lends its two texts.
    Profile::Descriptions::detail::set_descriptions(Value::map({
        {std::string(C::DNSNODE), Value::map({{"name", "Named"},
                                              {"enabled_roles", Value::list()},
                                              {"optional_roles", Value::list({"x"})},
                                              {"experimental", 1}})},
    }));
    described = Profile::get_meta_with_descriptions();
    const auto& dns = described.at(C::DNSNODE);
    EXPECT_EQ(dns.name, "Named");
    // The override has no description, and the field stays unset instead of falling back to the
    // usual text.
    EXPECT_FALSE(dns.description);
    EXPECT_EQ(dns.enabled_roles, Profile::get_meta().at(C::DNSNODE).enabled_roles);
    // Still the two optional roles of the table, not the single "x" of the override; likewise
    // "experimental" stays 0 although the record says 1.
    EXPECT_EQ(dns.optional_roles->size(), 2u);
    EXPECT_EQ(dns.experimental, 0);
    // Changing the copy changes nothing the decision reads.
    described.at(C::DNSNODE).enabled_roles.clear();
    product("standard");
    roles({});
    // Had the copy shared its lists with the table, a DNS node would now require nothing and could
    // match a server with no role on. The standard profile shows that the table kept its
    // requirements.
    EXPECT_EQ(Profile::get_current_profile(), Profile::STANDARD);
    EXPECT_EQ(Profile::get_meta().at(C::DATABASENODE).experimental, 1);
}

// Setting the product type to "mailnode" fixes the current profile without any role facts, so the
// rows depend on the rule alone.
TEST_F(ProfileTest, RulesOverTheCurrentProfile) {
    product("mailnode");
    EXPECT_EQ(Profile::current_profile_matches("mailnode"), texts({"mailnode"}));
    // The result holds the entries that match, not a yes or no: a name given twice comes back
    // twice, and one that differs from the current profile is left out.
    EXPECT_EQ(Profile::current_profile_matches(texts({"dnsnode", "mailnode", "mailnode"})),
              texts({"mailnode", "mailnode"}));
    EXPECT_TRUE(Profile::current_profile_matches(Value("dnsnode")).empty());
    struct Row {
        Value rule;
        bool expected;
    };
    // A rule is a name, a list of which one must match, or a map whose "items" holds a list or
    // "any"/"all" groups. Only one profile is current, so "all" over "mailnode" and "dnsnode"
    // fails. An empty list matches nothing. The last row nests a whole rule inside "all".
    std::vector<Row> rows{
        {Value("mailnode"), true},
        {Value("dnsnode"), false},
        {Value::list({"dnsnode", "mailnode"}), true},
        {Value::list(), false},
        {Value::map({{"items", Value::list({"dnsnode", "mailnode"})}}), true},
        {Value::map({{"items", Value::map({{"all", Value::list({"mailnode"})}})}}), true},
        {Value::map({{"items", Value::map({{"all", Value::list({"mailnode", "dnsnode"})}})}}), false},
        {Value::map({{"items", Value::map({{"any", Value::list({"x", "mailnode"})},
                                          {"all", Value::list({Value::map({{"items", Value::list({"mailnode"})}})})}})}}),
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Velora::Validate::AnyAllMatcher::excerpt(row.rule));
        EXPECT_EQ(Profile::is_valid_for_profile(row.rule), row.expected);
    }

    std::string bad_rule(Profile::BAD_RULE_TEXT);
    std::string long_text(5000, 'a');
    // The control characters sit near the start, so a shortened excerpt of the 5000 characters
    // would still contain them if they were not replaced.
    long_text[3] = '\x01';
    long_text[4] = '\n';
    struct Bad {
        Value rule;
        std::string prefix;
    };
    // Three kinds of error are kept apart by prefix: a map without a usable "items", a value that
    // is not a name, and a list placed directly inside a list. The 7 is rejected even though
    // "mailnode" before it already matches.
    std::vector<Bad> bad{
        {Value::map({{"items", "mailnode"}}), bad_rule},
        {Value::map({{"other", Value::list({"mailnode"})}}), bad_rule},
        {Value::map({{"items", Value(long_text)}}), bad_rule},
        {Value::list({"mailnode", 7}), std::string(Profile::NOT_A_NAME_TEXT)},
        {Value(7), std::string(Profile::NOT_A_NAME_TEXT)},
        {Value::map({{"items", Value::list({"mailnode", Value::list({"dnsnode"})})}}),
         std::string(Velora::Validate::AnyAllMatcher::BAD_ITEM_TEXT)},
    };
    for (const auto& row : bad) {
        SCOPED_TRACE(row.prefix);
        try {
            Profile::is_valid_for_profile(row.rule);
            ADD_FAILURE() << "accepted";
        } catch (const Velora::PlainError& e) {
            std::string text = e.what();
            // Only the beginning is fixed; what follows is an excerpt of the rule, whose length
            // and characters are checked next.
            EXPECT_EQ(text.substr(0, row.prefix.size()), row.prefix);
            // A bounded picture on one line.
            EXPECT_LE(text.size(), row.prefix.size() + Velora::Validate::AnyAllMatcher::MAX_EXCERPT_BYTES + 3);
            EXPECT_EQ(text.find_first_of("\x01\n"), std::string::npos);
        }
    }
}
