// The token API's create, list, details and update calls on real files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "Corvinex/ACLS.h"
#include "Corvinex/ACLS/internal.h"
#include "Corvinex/API/V1/Tokens.h"
#include "Corvinex/API/V1/Tokens/internal.h"
#include "Velora/Config/ConfigObj.h"
#include "Velora/ConfigFiles.h"
#include "Velora/Exception.h"
#include "Velora/JSON.h"
#include "Velora/Logger.h"
#include "Velora/Reseller.h"
#include "Velora/Security/Authn/APITokens/Write/corvinex.h"
#include "Velora/Security/Authn/APITokens/corvinex.h"
#include "Velora/Server/Type.h"
#include "support/RecordingNotifier.h"
#include "support/Fixtures.h"

using namespace Corvinex::API::V1;
using Velora::List;
using Velora::Map;
using Velora::Value;
namespace APITokens = Velora::Security::Authn::APITokens;

namespace {

class TokensApi : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("REMOTE_USER", "root", 1);
        ::setenv("REMOTE_ADDR", "192.0.2.7", 1);
        for (const char* v : {"CVX_API_TOKEN_NAME", "HTTP_X_FORWARDED_FOR", "HTTP_X_REAL_IP"}) ::unsetenv(v);
        std::filesystem::create_directories(
            std::filesystem::path(Velora::ConfigFiles::accounting_log_file()).parent_path());
        std::filesystem::create_directories(std::filesystem::path(err_log()).parent_path());
        Velora::Logger::clear_singleton_stash();
        Corvinex::ACLS::detail::_reset_all();
    }
    void TearDown() override {
        Corvinex::ACLS::detail::_reset_all();
        Velora::Logger::clear_singleton_stash();
        for (const char* v : {"REMOTE_USER", "REMOTE_ADDR", "HTTP_X_FORWARDED_FOR", "HTTP_X_REAL_IP", "CVX_API_TOKEN_NAME"})
            ::unsetenv(v);
    }

    static std::string err_log() { return Velora::ConfigFiles::under_root(Velora::Logger::STD_LOG_FILE); }
    static std::string log_text() {
        Velora::Logger::clear_singleton_stash();
        return VeloraTest::file_exists(err_log()) ? VeloraTest::read_file(err_log()) : "";
    }
    static int count(const std::string& text, const std::string& piece) {
        int n = 0;
        for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
        return n;
    }
    static std::string accounting() {
        std::string p = Velora::ConfigFiles::accounting_log_file();
        return VeloraTest::file_exists(p) ? VeloraTest::read_file(p) : "";
    }
    static std::string token_file(const std::string& user = "root") {
        return APITokens::detail::get_filename("corvinex", user);
    }
    // Logs in as `user` afresh (the privilege set is built again).
    static void as(const std::string& user) {
        ::setenv("REMOTE_USER", user.c_str(), 1);
        Corvinex::ACLS::clear_acls();
    }
    void write(const std::string& layout_path, const std::string& text) {
        std::string p = root_.under(layout_path);
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        VeloraTest::write_file(p, text, 0600);
    }
    static std::vector<std::string> names(const std::string& user = "root") {
        std::vector<std::string> out;
        for (const auto& [d, t] : APITokens::corvinex::open_for_user(user)->read_tokens()) out.push_back(t->get_name());
        return out;
    }

    VeloraTest::ScratchRoot root_{"tokensapi"};
};

}  // namespace

TEST_F(TokensApi, CreatingAToken) {
    VeloraTest::NotifierScope notifier;
    ApiCallMetadata m;
    Map made = Tokens::api_token_create(Map{{"token_name", "deploy"},
                                            {"acl", "create-dns"},
                                            {"acl-1", "acct-summary"},
                                            {"whitelist_ip", "10.0.0.0/8"},
                                            {"whitelist_ip-1", "192.0.2.7"},
                                            {"expires_at", "0"}},
                                        m);
    ASSERT_TRUE(m.ok()) << m.reason.to_string();
    const std::string token = made.get("token").to_string();
    ASSERT_EQ(token.size(), 32u);
    EXPECT_EQ(made.get("acls"), Value::list({"acct-summary", "create-dns"}));
    EXPECT_EQ(made.get("whitelist_ips"), Value::list({"10.0.0.0/8", "192.0.2.7"}));
    EXPECT_FALSE(made.get("expires_at").is_defined());

    // The secret is in no file and no record.
    const std::string logs = log_text();
    for (const std::string& text : {VeloraTest::read_file(token_file()), accounting(), logs})
        EXPECT_EQ(text.find(token), std::string::npos);
    EXPECT_EQ(count(accounting(), ":CREATEAPITOKEN:root:root:api_token_name:deploy\n"), 1);
    EXPECT_NE(logs.find("made the token “deploy” from the address 192.0.2.7 through the API"), std::string::npos)
        << logs;

    ASSERT_EQ(notifier.fake->sent.size(), 1u);
    const auto& n = notifier.fake->sent[0];
    EXPECT_EQ(n.notification_class, Tokens::detail::NOTIFICATION_CLASS);
    Map fields;
    for (const auto& [k, v] : n.constructor_args) fields.set(k, v);
    EXPECT_EQ(fields.get("token_name"), Value("deploy"));
    EXPECT_EQ(fields.get("has_full_access"), Value(0));
    EXPECT_EQ(fields.get("notify_the_account_owner_directly"), Value(0));
    EXPECT_EQ(fields.get("source_ip_address"), Value("192.0.2.7"));
    EXPECT_EQ(fields.get("user"), Value("root"));
    EXPECT_FALSE(fields.contains("token"));

    // The plaintext finds it; the details are its export.
    ApiCallMetadata dm;
    Value details = Tokens::api_token_get_details(Map{{"token", token}}, dm);
    EXPECT_TRUE(dm.ok());
    EXPECT_EQ(details.get("name"), Value("deploy"));
    EXPECT_FALSE(details.has("token"));
    EXPECT_FALSE(Tokens::api_token_get_details(Map{{"token", std::string(32, '0')}}, dm).is_defined());
    EXPECT_THROW(Tokens::api_token_get_details(Map{{"token", ""}}, dm), Velora::Exception::Error);
}

TEST_F(TokensApi, RefusedCallsTable) {
    // On this server a reseller "seller" holds create-dns only; "boss" holds all.
    write(std::string(Velora::Reseller::RESELLERS_DIR) + "/seller.json", R"({"create-dns":1})");
    write(std::string(Velora::Reseller::RESELLERS_DIR) + "/boss.json", R"({"all":1})");
    {
        auto w = APITokens::Write::corvinex::open_for_user("root");
        w->create_token(Value::map({{"name", "orbitdeckhq"}}));
        w->create_token(Value::map({{"name", "mine"}, {"acls", Value::list({"acct-summary"})},
                                    {"whitelist_ips", Value::list({"10.0.0.1"})}}));
        w->save_changes_to_disk();
    }
    const std::string fifty_one(51, 'n');
    struct Row {
        const char* what;
        const char* user;  // nullptr: REMOTE_USER unset
        char call;         // c(reate) u(pdate)
        Map args;
        bool ok;
        std::string reason_holds;
    };
    const Row rows[] = {
        {"superuser, first-party name", "root", 'c', {{"token_name", "orbitdeck-connect"}}, false, "is reserved"},
        {"superuser, legacy name", "root", 'c', {{"token_name", "orbitdeck-v1"}}, false, "is reserved"},
        {"another administrator may", "boss", 'c', {{"token_name", "orbitdeck-connect"}}, true, ""},
        {"no name", "root", 'c', {{"acl", "create-dns"}}, false, "“token_name” parameter"},
        {"empty name", "root", 'c', {{"token_name", ""}}, false, "required: name"},
        {"51 characters", "root", 'c', {{"token_name", fifty_one}}, false, "between 1 and 50"},
        {"no user", nullptr, 'c', {{"token_name", "x"}}, false, "“user”"},
        {"an unknown acl, even for root", "root", 'c', {{"token_name", "x"}, {"acl", "flying"}}, false,
         "1 of the requested privileges"},
        {"an acl not held", "seller", 'c', {{"token_name", "x"}, {"acl", "acct-summary"}}, false, "acct-summary"},
        {"an acl held", "seller", 'c', {{"token_name", "x"}, {"acl", "create-dns"}}, true, ""},
        {"clearing word and addresses", "root", 'c',
         {{"token_name", "x"}, {"whitelist_ip", "any"}, {"whitelist_ip-1", "10.0.0.1"}}, false, "cannot be combined"},
        {"an empty address", "root", 'c', {{"token_name", "x"}, {"whitelist_ip", ""}}, false, "empty"},
        {"renaming the dashboard token", "root", 'u', {{"token_name", "orbitdeckhq"}, {"new_name", "other"}}, false,
         "belongs to the server’s dashboard connection"},
        {"renaming onto a dashboard name", "root", 'u', {{"token_name", "mine"}, {"new_name", "orbitdeck-v1"}}, false,
         "“orbitdeck-v1” is reserved"},
        {"renaming the dashboard token to itself", "root", 'u',
         {{"token_name", "orbitdeckhq"}, {"new_name", "orbitdeckhq"}, {"expires_at", "0"}}, true, ""},
        {"updating nothing", "root", 'u', {{"token_name", "mine"}}, false, "at least one part"},
        {"updating an unknown token", "root", 'u', {{"token_name", "nosuch"}, {"expires_at", "0"}}, false,
         "no API token with the name"},
    };
    for (const auto& r : rows) {
        if (r.user) as(r.user);
        else {
            ::unsetenv("REMOTE_USER");
            Corvinex::ACLS::clear_acls();
        }
        ApiCallMetadata m;
        Map data = r.call == 'c' ? Tokens::api_token_create(r.args, m) : Tokens::api_token_update(r.args, m);
        EXPECT_EQ(m.ok(), r.ok) << r.what << ": " << m.reason.to_string();
        EXPECT_EQ(data.empty(), !r.ok) << r.what;
        EXPECT_NE(m.reason.to_string().find(r.reason_holds), std::string::npos) << r.what << ": " << m.reason.to_string();
    }
    // The refused names were warned about and stored nowhere.
    EXPECT_EQ(count(log_text(), "may not give a token this name"), 3);
    auto stored = names("root");
    EXPECT_EQ(std::count(stored.begin(), stored.end(), "orbitdeck-connect"), 0);
    EXPECT_EQ(names("boss"), std::vector<std::string>{"orbitdeck-connect"});
}

TEST_F(TokensApi, UpdatingKeepsWhatIsNotGiven) {
    ApiCallMetadata m;
    Tokens::api_token_create(
        Map{{"token_name", "t"}, {"acl", "create-dns"}, {"whitelist_ip", "10.0.0.1"}}, m);
    ASSERT_TRUE(m.ok()) << m.reason.to_string();
    Map r = Tokens::api_token_update(Map{{"token_name", "t"}, {"expires_at", "0"}}, m);
    ASSERT_TRUE(m.ok()) << m.reason.to_string();
    EXPECT_EQ(r.get("acls"), Value::list({"create-dns"}));
    EXPECT_EQ(r.get("whitelist_ips"), Value::list({"10.0.0.1"}));
    r = Tokens::api_token_update(Map{{"token_name", "t"}, {"whitelist_ip", "any"}, {"new_name", "u"}}, m);
    ASSERT_TRUE(m.ok()) << m.reason.to_string();
    EXPECT_FALSE(r.contains("whitelist_ips"));
    EXPECT_EQ(r.get("name"), Value("u"));
    EXPECT_EQ(count(accounting(), ":UPDATEAPITOKEN:root:root:api_token_name:u\n"), 1);
    auto token = APITokens::corvinex::open_for_user("root")->get_token_details_by_name("u");
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(token->get_whitelist_ips(), nullptr);
}

TEST_F(TokensApi, DnsOnlyServersGrantOnlyDnsPrivileges) {
    write(std::string(Velora::Server::Type::DNSONLY_FILE), "");
    ApiCallMetadata m;
    Tokens::api_token_create(Map{{"token_name", "a"}, {"acl", "acct-summary"}}, m);
    EXPECT_FALSE(m.ok());
    EXPECT_NE(m.reason.to_string().find("acct-summary"), std::string::npos);
    Tokens::api_token_create(Map{{"token_name", "b"}, {"acl", "create-dns"}}, m);
    EXPECT_TRUE(m.ok()) << m.reason.to_string();
}

TEST_F(TokensApi, Listing) {
    {
        auto w = APITokens::Write::corvinex::open_for_user("root");
        w->create_token(Value::map({{"name", "full"}}));
        w->create_token(Value::map({{"name", "one"}, {"acls", Value::list({"create-dns"})}}));
        w->save_changes_to_disk();
    }
    ApiCallMetadata m;
    Map data = Tokens::api_token_list(Map{}, m);
    ASSERT_TRUE(m.ok()) << m.reason.to_string();
    const Value& tokens = data.get(Tokens::LIST_RESULT_KEY);
    ASSERT_EQ(tokens.size(), 2u);
    const Value& full = tokens.get("full").get("acls");
    EXPECT_GT(full.size(), 60u);
    for (const auto& [k, v] : full.as_map()) EXPECT_EQ(v, Value(1)) << k;
    int granted = 0;
    for (const auto& [k, v] : tokens.get("one").get("acls").as_map()) {
        granted += v.truthy();
        if (v.truthy()) {
            EXPECT_EQ(k, "create-dns");
        }
    }
    EXPECT_EQ(granted, 1);

    // A reseller without `all` sees none of what it does not hold.
    write(std::string(Velora::Reseller::RESELLERS_DIR) + "/seller.json", R"({"create-dns":1,"acct-summary":0})");
    {
        auto w = APITokens::Write::corvinex::open_for_user("seller");
        w->create_token(Value::map({{"name", "s"}}));
        w->create_token(Value::map({{"name", "narrow"}, {"acls", Value::list({"acct-summary"})}}));
        w->save_changes_to_disk();
    }
    as("seller");
    data = Tokens::api_token_list(Map{}, m);
    ASSERT_TRUE(m.ok()) << m.reason.to_string();
    Value s = data.get(Tokens::LIST_RESULT_KEY).get("s").get("acls");
    for (const auto& [k, v] : s.as_map()) {
        EXPECT_TRUE(k == "create-dns" || !v.truthy()) << k;
    }
    EXPECT_EQ(s.get("create-dns"), Value(1));
    EXPECT_FALSE(s.get("acct-summary").truthy());
    Value narrow = data.get(Tokens::LIST_RESULT_KEY).get("narrow").get("acls");
    for (const auto& [k, v] : narrow.as_map()) EXPECT_FALSE(v.truthy()) << k;
}

TEST_F(TokensApi, AFileThatIsNotJsonIsReportedThroughTheMetadata) {
    std::filesystem::create_directories(APITokens::detail::base_dir("corvinex"));
    VeloraTest::write_file(token_file(), "this is no JSON", 0600);
    ApiCallMetadata m;
    EXPECT_TRUE(Tokens::api_token_create(Map{{"token_name", "a"}}, m).empty());
    EXPECT_FALSE(m.ok());
    EXPECT_TRUE(Tokens::api_token_list(Map{}, m).empty());
    EXPECT_FALSE(m.ok());
    EXPECT_TRUE(Tokens::api_token_update(Map{{"token_name", "a"}, {"expires_at", "0"}}, m).empty());
    EXPECT_FALSE(m.ok());
    EXPECT_TRUE(Tokens::api_token_revoke(Map{{"token_name", "a"}}, m).empty());
    EXPECT_FALSE(m.ok());
    EXPECT_NE(m.reason.to_string().find("Invalid JSON"), std::string::npos) << m.reason.to_string();
    EXPECT_THROW(Tokens::api_token_get_details(Map{{"token", "x"}}, m), Velora::Exception::Error);
    EXPECT_EQ(VeloraTest::read_file(token_file()), "this is no JSON");
}

TEST_F(TokensApi, AFailingNotificationLeavesASuccessfulCall) {
    VeloraTest::NotifierScope notifier;
    notifier.fake->before = [](const Velora::Notify::Notification&) {
        throw Velora::PlainError("the notification service is down");
    };
    ApiCallMetadata m;
    Map made = Tokens::create_token_unguarded(Map{{"token_name", "n"}}, m);
    EXPECT_TRUE(m.ok()) << m.reason.to_string();
    EXPECT_EQ(made.get("token").to_string().size(), 32u);
    EXPECT_EQ(names(), std::vector<std::string>{"n"});
    const std::string logs = log_text();
    EXPECT_EQ(count(logs, "the notification service is down"), 1) << logs;
}

TEST_F(TokensApi, TheTokenFilesLockIsReleasedBeforeTheNotification) {
    VeloraTest::NotifierScope notifier;
    std::string inside;
    notifier.fake->before = [&](const Velora::Notify::Notification&) {
        // A second writer of the same file opens at once (a lock still held
        // by this process would refuse it).
        auto w = APITokens::Write::corvinex::open_for_user("root");
        inside = w->get_token_details_by_name("l") ? "saved and unlocked" : "not saved";
    };
    ApiCallMetadata m;
    Tokens::create_token_unguarded(Map{{"token_name", "l"}}, m);
    EXPECT_TRUE(m.ok()) << m.reason.to_string();
    EXPECT_EQ(inside, "saved and unlocked");
}

TEST_F(TokensApi, TheNotificationsSourceAddress) {
    struct Row {
        const char* remote_addr;
        const char* forwarded;
        const char* real_ip;
        std::string want;
    };
    const Row rows[] = {
        {"192.0.2.1", "198.51.100.1", nullptr, "192.0.2.1"},
        {nullptr, "198.51.100.1, 10.0.0.1", nullptr, "198.51.100.1"},
        {nullptr, "198.51.100.1\r\nX-Injected: 1", "203.0.113.5", "203.0.113.5"},
        {nullptr, "not an address", nullptr, std::string(Tokens::detail::UNKNOWN_SOURCE)},
        {nullptr, nullptr, nullptr, std::string(Tokens::detail::UNKNOWN_SOURCE)},
    };
    for (const auto& r : rows) {
        auto set = [](const char* name, const char* v) { v ? ::setenv(name, v, 1) : ::unsetenv(name); };
        set("REMOTE_ADDR", r.remote_addr);
        set("HTTP_X_FORWARDED_FOR", r.forwarded);
        set("HTTP_X_REAL_IP", r.real_ip);
        EXPECT_EQ(Tokens::detail::notification_source(), r.want) << (r.forwarded ? r.forwarded : "");
    }
}

TEST_F(TokensApi, NeedsNoRole) {
    Map roles = Tokens::NEEDS_ROLE();
    EXPECT_EQ(roles.size(), 5u);
    for (const auto& [k, v] : roles) EXPECT_FALSE(v.is_defined()) << k;
}

// A caller whose set an API token narrowed gives a token no more than it holds.
TEST_F(TokensApi, ACallerNarrowedByATokenGivesAwayNoMoreThanItHolds) {
    {
        auto w = APITokens::Write::corvinex::open_for_user("root");
        w->create_token(Value::map({{"name", "one"}, {"acls", Value::list({"list-accts"})}}));
        w->create_token(Value::map({{"name", "full"}}));
        w->create_token(Value::map({{"name", "also-full"}}));
        w->create_token(Value::map({{"name", "wide"}, {"acls", Value::list({"create-dns", "list-accts"})}}));
        w->create_token(Value::map({{"name", "other"}, {"acls", Value::list({"create-dns"})}}));
        w->save_changes_to_disk();
    }
    struct Row {
        const char* what;
        const char* narrowing;  // CVX_API_TOKEN_NAME
        char call;              // c(reate) u(pdate)
        Map args;
        bool ok;
        Value acls;  // absent: no `acls` member (unrestricted)
    };
    const Row rows[] = {
        {"no acl: the caller's own", "one", 'c', {{"token_name", "n1"}}, true, Value::list({"list-accts"})},
        {"an acl it holds", "one", 'c', {{"token_name", "n2"}, {"acl", "list-accts"}}, true,
         Value::list({"list-accts"})},
        {"an acl beyond it", "one", 'c', {{"token_name", "n3"}, {"acl", "create-dns"}}, false, Value()},
        {"all, beyond it", "one", 'c', {{"token_name", "n4"}, {"acl", "all"}}, false, Value()},
        {"an unknown narrowing token grants nothing", "stranger", 'c', {{"token_name", "n5"}}, true, Value::list()},
        {"changing an unrestricted token", "one", 'u', {{"token_name", "full"}, {"new_name", "full2"}}, true,
         Value::list({"list-accts"})},
        {"changing a wider token", "one", 'u', {{"token_name", "wide"}, {"expires_at", "0"}}, true,
         Value::list({"list-accts"})},
        {"changing a token of nothing it holds", "one", 'u', {{"token_name", "other"}, {"expires_at", "0"}}, true,
         Value::list()},
        {"widening a token beyond it", "one", 'u', {{"token_name", "n1"}, {"acl", "create-dns"}}, false, Value()},
        {"not narrowed: unchanged", "also-full", 'c', {{"token_name", "n6"}}, true, Value()},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ::setenv("CVX_API_TOKEN_NAME", r.narrowing, 1);
        as("root");
        const std::string before = VeloraTest::read_file(token_file());
        ApiCallMetadata m;
        Map data = r.call == 'c' ? Tokens::api_token_create(r.args, m) : Tokens::api_token_update(r.args, m);
        ASSERT_EQ(m.ok(), r.ok) << m.reason.to_string();
        if (!r.ok) {
            EXPECT_NE(m.reason.to_string().find("not yours to grant"), std::string::npos) << m.reason.to_string();
            EXPECT_EQ(VeloraTest::read_file(token_file()), before) << "nothing is stored";
            continue;
        }
        EXPECT_EQ(data.contains("acls"), r.acls.is_defined());
        if (r.acls.is_defined()) {
            EXPECT_EQ(data.get("acls"), r.acls);
        }
    }
    // A request authenticated by the token made without privileges is no superuser's.
    ::setenv("CVX_API_TOKEN_NAME", "n1", 1);
    as("root");
    Corvinex::ACLS::init_acls();
    EXPECT_FALSE(Corvinex::ACLS::hasroot());
    EXPECT_EQ(Corvinex::ACLS::checkacl("list-accts"), 1);
    EXPECT_EQ(Corvinex::ACLS::checkacl("create-dns"), 0);
}

// Arguments of the wrong kind are refused through the metadata, never raised,
// and nothing is stored.
TEST_F(TokensApi, ArgumentsOfTheWrongKindAreReportedNotRaised) {
    {
        auto w = APITokens::Write::corvinex::open_for_user("root");
        w->create_token(Value::map({{"name", "t"}}));
        w->save_changes_to_disk();
    }
    const std::string before = VeloraTest::read_file(token_file());
    const Value list = Value::list({"a", "b"});
    const Value map = Value::map({{"a", "b"}});
    struct Row {
        const char* what;
        char call;  // c(reate) u(pdate) r(evoke)
        Map args;
        const char* reason_holds;
    };
    const Row rows[] = {
        {"a list name", 'c', {{"token_name", list}}, "“token_name” must be a text, not list"},
        {"a map name", 'c', {{"token_name", map}}, "“token_name” must be a text, not map"},
        {"a map expiry", 'c', {{"token_name", "x"}, {"expires_at", map}}, "“expires_at” must be a text"},
        {"a list address", 'c', {{"token_name", "x"}, {"whitelist_ip", map}}, "“whitelist_ip” must be a text"},
        {"a map privilege", 'c', {{"token_name", "x"}, {"acl", map}}, "1 of the requested privileges"},
        {"a list name to change", 'u', {{"token_name", list}, {"expires_at", "0"}}, "must be a text, not list"},
        {"a list new name", 'u', {{"token_name", "t"}, {"new_name", list}}, "“new_name” must be a text"},
        {"a map new name", 'u', {{"token_name", "t"}, {"new_name", map}}, "“new_name” must be a text"},
        {"a list name to revoke", 'r', {{"token_name", list}}, "“token_name” must be a text"},
        {"a map name to revoke", 'r', {{"token_name-1", map}}, "“token_name-1” must be a text"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ApiCallMetadata m;
        Map data;
        ASSERT_NO_THROW(data = r.call == 'c'   ? Tokens::api_token_create(r.args, m)
                               : r.call == 'u' ? Tokens::api_token_update(r.args, m)
                                               : Tokens::api_token_revoke(r.args, m));
        EXPECT_FALSE(m.ok());
        EXPECT_TRUE(data.empty());
        EXPECT_NE(m.reason.to_string().find(r.reason_holds), std::string::npos) << m.reason.to_string();
        EXPECT_EQ(VeloraTest::read_file(token_file()), before);
    }
    // The details lookup lets its errors through, with the same plain reason.
    ApiCallMetadata dm;
    try {
        Tokens::api_token_get_details(Map{{"token", list}}, dm);
        ADD_FAILURE() << "a list token was looked up";
    } catch (const Velora::Exception::Error& e) {
        EXPECT_NE(e.to_en_string_no_id().find("“token” must be a text, not list"), std::string::npos)
            << e.to_en_string_no_id();
    }
}

// A refusal shows bounded excerpts of what it refuses and how many there were.
TEST_F(TokensApi, RefusalsShowExcerptsNotWholeValues) {
    std::filesystem::create_directories(APITokens::detail::base_dir("corvinex"));
    Map many{{"token_name", "x"}};
    for (int i = 0; i < 100000; ++i) many.set(i ? "acl-" + std::to_string(i) : "acl", Value("nope-" + std::to_string(i)));
    struct Row {
        const char* what;
        Map args;
        std::vector<std::string> holds;
    } rows[] = {
        {"a megabyte of digits", {{"token_name", "x"}, {"expires_at", std::string(1 << 20, '9')}},
         {"is not a valid epoch time", "99999..."}},
        {"a megabyte of zeros before a one", {{"token_name", "x"}, {"expires_at", std::string(1 << 20, '0') + "1"}},
         {"lies in the past", "00000..."}},
        {"a megabyte of letters", {{"token_name", "x"}, {"expires_at", std::string(1 << 20, 'z')}},
         {"is not a valid epoch time"}},
        {"100,000 unknown privileges", many, {"100000 of the requested privileges", "nope-0", "nope-9", "(99990 more)"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ApiCallMetadata m;
        EXPECT_TRUE(Tokens::api_token_create(r.args, m).empty());
        EXPECT_FALSE(m.ok());
        const std::string reason = m.reason.to_string();
        EXPECT_LT(reason.size(), 1500u) << reason.substr(0, 300);
        for (const auto& piece : r.holds) EXPECT_NE(reason.find(piece), std::string::npos) << reason.substr(0, 400);
        EXPECT_TRUE(names().empty()) << "nothing is stored";
    }
}

// The API stores an expiry as whole seconds, not as the text it was given.
TEST_F(TokensApi, AnExpiryIsStoredAsWholeSeconds) {
    const std::string future = std::to_string(::time(nullptr) + 3600);
    ApiCallMetadata m;
    Map made = Tokens::api_token_create(Map{{"token_name", "e"}, {"expires_at", future}}, m);
    ASSERT_TRUE(m.ok()) << m.reason.to_string();
    EXPECT_EQ(made.get("expires_at"), Value(static_cast<std::int64_t>(std::stoll(future))));
    EXPECT_NE(VeloraTest::read_file(token_file()).find("\"expires_at\":" + future + "}"), std::string::npos);
}
