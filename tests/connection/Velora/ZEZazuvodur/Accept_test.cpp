// The accepting half of the handshake, end to end against a local dashboard
// over TLS: the token, the state file, the challenge and the workflow lock
// after success and after a failure at each step.
#include "Velora/ZEZazuvodur/CLI.h"
#include "Velora/ZEZazuvodur/CLI/internal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <thread>

#include "Corvinex/ACLS.h"
#include "Corvinex/API/V1/Tokens.h"
#include "Velora/ConfigFiles.h"
#include "Velora/Errno.h"
#include "Velora/JSON.h"
#include "Velora/Logger.h"
#include "Velora/Security/Authn/APITokens.h"
#include "Velora/Security/Authn/APITokens/corvinex.h"
#include "Velora/ZEZazuvodur/Challenge.h"
#include "Velora/ZEZazuvodur/Client.h"
#include "Velora/ZEZazuvodur/Paths.h"
#include "Velora/ZEZazuvodur/TokenState.h"
#include "support/DashboardStub.h"
#include "support/Tmpfs.h"

using Velora::Map;
using Velora::Value;
namespace CLI = Velora::ZEZazuvodur::CLI;
namespace Paths = Velora::ZEZazuvodur::Paths;
namespace Challenge = Velora::ZEZazuvodur::Challenge;
namespace TokenState = Velora::ZEZazuvodur::TokenState;
namespace Tokens = Corvinex::API::V1::Tokens;
namespace APITokens = Velora::Security::Authn::APITokens;
using namespace VeloraTest;

namespace {

// A ready handler for a dashboard that takes the connection. It is passed to a server directly, or
// called as ACCEPTED(conn, req) by handlers that first do something of their own.
const auto ACCEPTED = TlsServer::reply("200 OK", "Content-Type: application/json\r\n", "{}");

// What standard error received while `f` ran.
template <typename F>
std::string stderr_of(F&& f) {
    // Text buffered before the swap has to reach the real standard error, not the capture.
    std::fflush(stderr);
    // The swap is made on descriptor 2 itself, so writes that go past the C streams are caught as
    // well. `saved` keeps the real standard error for the way back.
    int fd = ::memfd_create("err", 0), saved = ::dup(2);
    ::dup2(fd, 2);
    // Standard error is put back before the exception travels on; otherwise the rest of the test
    // program would keep writing into the capture.
    try {
        f();
    } catch (...) {
        ::dup2(saved, 2);
        ::close(saved);
        ::close(fd);
        throw;
    }
    // This flush comes while descriptor 2 still leads to the capture, or the buffered tail of the
    // text would be missing from it.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::string text;
    char buf[4096];
    // Reading by position is needed because the writes left the shared file offset at the end.
    // With 5000 bytes written, the reads start at 0 (4096 bytes), at 4096 (904 bytes) and at 5000,
    // where 0 ends the loop.
    for (ssize_t n; (n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(text.size()))) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// Gives each test a scratch root of its own and a process without leftovers. A test usually leaves
// a challenge with pending_challenge, starts a TlsServer, passes claims with that server's address
// to accept_failure or accept_connection, and then checks the token store, the state file, the
// challenge file and the lock.
class AcceptTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Proxy settings of the calling shell could send the post elsewhere than to the local
        // server. REMOTE_USER has to start unset because expect_released compares it with null at
        // the end.
        for (const char* v : {"https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY", "REMOTE_USER", "CVX_API_TOKEN_NAME"})
            ::unsetenv(v);
        trust_dashboard_pki(root);
        std::filesystem::create_directories(
            std::filesystem::path(Velora::ConfigFiles::accounting_log_file()).parent_path());
        std::filesystem::create_directories(
            std::filesystem::path(Velora::ConfigFiles::under_root(Velora::Logger::STD_LOG_FILE)).parent_path());
        // This state lives as long as the process, so it is dropped before and after a test; a
        // privilege set built for one test would otherwise be there for the next.
        Velora::Logger::clear_singleton_stash();
        Corvinex::ACLS::clear_acls();
    }
    void TearDown() override {
        Corvinex::ACLS::clear_acls();
        Velora::Logger::clear_singleton_stash();
    }

    // A pending challenge, as the connect link leaves it.
    static std::string pending_challenge() {
        // The returned link is not needed. The challenge is read back from the file the call
        // wrote, so the tests send the value that is on disk.
        Challenge::generate_connect_url({.hostname = "host.example.test"});
        return Velora::JSON::Load(read_file(Paths::CHALLENGE_FILE())).get("challenge").to_string();
    }
    // The default challenge serves tests that leave none pending: an accept is expected to go
    // through with it although no challenge file exists. Callers change single claims on the
    // returned map.
    static Map claims(const std::string& callback_url, const std::string& challenge = "c0ffee") {
        return Map{{"callback_url", Value(callback_url)},
                   {"challenge", Value(challenge)},
                   {"sub", Value("dash-guid-42")},
                   {"scope", Value::list({Value("list-accts"), Value("create-acct")})},
                   {"email", Value("ops@example.test")}};
    }
    // The store is opened anew for a lookup, so a token object from an earlier step is not what
    // gets inspected. Null means that no token has the name.
    static Velora::Security::Authn::ApiTokenObjectPtr token(std::string_view name) {
        return APITokens::corvinex::open_for_user("root")->get_token_details_by_name(name);
    }
    // A token made the way the administrator would, under root.
    static void seed_token(const std::string& name) {
        ::setenv("REMOTE_USER", "root", 1);
        Corvinex::API::V1::ApiCallMetadata metadata;
        Tokens::create_token_unguarded(Map{{"token_name", Value(name)}}, metadata);
        ::unsetenv("REMOTE_USER");
        // Drops whatever privilege set the creation built, so the accept under test has to build
        // its own.
        Corvinex::ACLS::clear_acls();
        // A failed ASSERT returns from this helper and not from the test, so it stands last, after
        // the environment is restored.
        ASSERT_TRUE(metadata.ok()) << metadata.reason.to_string();
    }
    // Turns an accept into a value to compare: nullopt for success, otherwise the exception's text
    // without its ID. Comparing the result with a plain string therefore also fails when the
    // accept unexpectedly succeeds.
    static std::optional<std::string> accept_failure(const Value& c) {
        try {
            CLI::accept_connection(c);
        } catch (const std::exception& e) {
            return Velora::Exception::get_string_no_id(e);
        }
        return std::nullopt;
    }
    static bool exists(const std::string& path) {
        struct stat st;
        // With lstat a link counts as existing even when its target is gone, and so does a
        // directory; some tests put a directory where a file belongs.
        return ::lstat(path.c_str(), &st) == 0;
    }
    // The workflow lock was let go: its lock file is gone, and REMOTE_USER is as it was.
    static void expect_released() {
        // The check is for the companion name with ".lock" added, not for LOCK_FILE itself.
        EXPECT_FALSE(exists(Paths::LOCK_FILE() + ".lock"));
        EXPECT_EQ(std::getenv("REMOTE_USER"), nullptr);
    }
    // The table row of a failure before the state is recorded.
    void expect_nothing_left(const std::string& challenge) {
        // The token goes first among the checks because a failed accept may have created it and
        // must then have revoked it again.
        EXPECT_EQ(token(CLI::TOKEN_NAME), nullptr);
        EXPECT_FALSE(exists(Paths::CONNECTION_FILE()));
        // An empty challenge means the caller left none pending, so there is nothing to validate.
        if (!challenge.empty()) {
            ASSERT_TRUE(exists(Paths::CHALLENGE_FILE()));
            // A file that merely exists would not be enough: the same challenge must still
            // validate, so that the administrator can try again with the same link.
            EXPECT_NO_THROW(Challenge::validate_or_die(Value(challenge)));
        }
        expect_released();
    }

    // As a member it is built before SetUp runs, which already needs the root's paths.
    ScratchRoot root{"accept"};
};

}  // namespace

// Follows one successful accept through its traces: the request the dashboard got, the stored
// token, the state file, and what had to disappear.
TEST_F(AcceptTest, AcceptedConnectionIsRecordedAndTheLegacyTokenGoes) {
    // Seeded so that its removal at the end is a real change and not a name that was absent all
    // along.
    seed_token(std::string(TokenState::LEGACY_FIRST_PARTY_TOKEN_NAME));
    const std::string challenge = pending_challenge();
    TlsServer server(DashboardPki::get().localhost, {}, ACCEPTED);
    // Taken before the accept; together with the clock read afterwards it brackets `connected_at`,
    // whose exact second the test can't know.
    const std::time_t before = std::time(nullptr);

    std::string warnings = stderr_of([&] { CLI::accept_connection(Value(claims(dashboard_url(server), challenge))); });
    EXPECT_EQ(warnings, "");

    // The key posted is the new token's secret behind the prefix, with the scope as given.
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string request = server.requests().front();
    // The challenge goes back to the dashboard as the `code` query parameter, right at the end of
    // the request target.
    EXPECT_NE(request.find("?code=" + challenge + " HTTP/1.1"), std::string::npos) << request;
    Value body = Velora::JSON::Load(request_body(request));
    const std::string key = body.get("api_key").to_string();
    ASSERT_EQ(key.rfind(CLI::API_KEY_PREFIX, 0), 0u);
    // Looking the token up by the posted secret, with the prefix cut off, proves that the key the
    // dashboard holds opens the very token that was stored. A lookup by name would not show that.
    auto made = APITokens::corvinex::open_for_user("root")->look_up_by_token(key.substr(CLI::API_KEY_PREFIX.size()));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->get_name(), CLI::TOKEN_NAME);
    EXPECT_EQ(body.get("token_name").to_string(), TokenState::FIRST_PARTY_TOKEN_NAME);
    // The dashboard gets the scope in the order of the claim, list-accts first, while the stored
    // token exports the same two privileges sorted, create-acct first.
    EXPECT_EQ(Velora::JSON::Dump(body.get("scope")), R"(["list-accts","create-acct"])");
    EXPECT_FALSE(made->has_full_access());
    EXPECT_EQ(Velora::JSON::Dump(made->export_().get("acls")), R"(["create-acct","list-accts"])");

    Value state = Velora::JSON::Load(read_file(Paths::CONNECTION_FILE()));
    EXPECT_EQ(state.get("token_name").to_string(), CLI::TOKEN_NAME);
    EXPECT_EQ(state.get("server_guid").to_string(), "dash-guid-42");
    EXPECT_EQ(state.get("account").to_string(), "ops@example.test");
    EXPECT_GE(state.get("connected_at").to_int(), before);
    EXPECT_LE(state.get("connected_at").to_int(), std::time(nullptr));
    // A connection made by the handshake records no type.
    EXPECT_FALSE(state.as_map().contains("connection_type"));
    struct stat st;
    ASSERT_EQ(::stat(Paths::CONNECTION_FILE().c_str(), &st), 0);
    // The mask keeps the set-ID and sticky bits beside the permissions, so a stray one among them
    // fails the test too.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    EXPECT_FALSE(exists(Paths::CHALLENGE_FILE()));
    EXPECT_EQ(token(TokenState::LEGACY_FIRST_PARTY_TOKEN_NAME), nullptr);
    expect_released();
    EXPECT_TRUE(CLI::is_connected());
}

// Runs three accepts against one server. A single text is expected to act like a list of one, and
// "all" in either form gives full access.
TEST_F(AcceptTest, ScopeFormsAndTheTokensPrivileges) {
    TlsServer server(DashboardPki::get().localhost, {}, ACCEPTED);
    struct Row {
        const char* what;
        Value scope;
        bool full_access;
        const char* acls;
    };
    const Row rows[] = {
        {"one text", Value("list-accts"), false, R"(["list-accts"])"},
        {"all", Value::list({Value("all")}), true, R"(["all"])"},
        {"all as one text", Value("all"), true, R"(["all"])"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Map c = claims(dashboard_url(server));
        c.set("scope", row.scope);
        // No challenge is pending in this test, so the clearing step has to cope with a missing
        // file.
        ASSERT_EQ(accept_failure(Value(c)), std::nullopt);
        auto made = token(CLI::TOKEN_NAME);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->has_full_access(), row.full_access);
        EXPECT_EQ(Velora::JSON::Dump(made->export_().get("acls")), row.acls);
        // The scope reaches the dashboard as the list the token was made with.
        EXPECT_EQ(Velora::JSON::Dump(Velora::JSON::Load(request_body(server.requests().back())).get("scope")),
                  row.acls);
        // Both must go before the next row: a remaining state file would block that accept, and a
        // remaining token of the name would make the creation fail.
        CLI::detail::_revoke_api_token(std::string(CLI::TOKEN_NAME));
        std::filesystem::remove(Paths::CONNECTION_FILE());
    }
}

TEST_F(AcceptTest, APrivilegeSetMadeForAnEarlierCallerIsNotReused) {
    // Another administrator's set (holding nothing) is built first in this process.
    ::setenv("REMOTE_USER", "someone-else", 1);
    // The set is built while REMOTE_USER names the other user and outlives the unsetenv that
    // follows.
    Corvinex::ACLS::init_acls();
    ::unsetenv("REMOTE_USER");
    // Confirms the starting point: the set in memory lacks a privilege the claims ask for, so an
    // accept that reused it would be refused.
    ASSERT_EQ(Corvinex::ACLS::checkacl("list-accts"), 0);

    TlsServer server(DashboardPki::get().localhost, {}, ACCEPTED);
    ASSERT_EQ(accept_failure(Value(claims(dashboard_url(server)))), std::nullopt);
    ASSERT_NE(token(CLI::TOKEN_NAME), nullptr);
    // The dashboard user's set stays built afterwards.
    EXPECT_TRUE(Corvinex::ACLS::hasroot());
}

// Sends claims with one flaw at a time and expects a refusal before anything is created or posted.
// One challenge serves the whole table, because a refusal must not use it up.
TEST_F(AcceptTest, RefusedClaimsCreateNothing) {
    const std::string challenge = pending_challenge();
    TlsServer server(DashboardPki::get().localhost, {}, ACCEPTED);
    const std::string url = dashboard_url(server);
    // An undefined value removes the claim, while a defined one, even an empty text, replaces it.
    // That keeps "no callback" and "callback empty" apart as two cases.
    auto with = [&](const char* name, Value v) {
        Map c = claims(url, challenge);
        if (v.is_defined())
            c.set(name, v);
        else
            c.erase(name);
        return Value(c);
    };
    const std::string refused(CLI::TOKEN_REFUSED);
    struct Row {
        const char* what;
        Value claims;
        std::string text;  // the whole text, or its start when it ends in ": "
    };
    // Claims that are not a map count as lacking a callback address, and so does the text "0". For
    // the scope, an empty list or a map counts as missing, whereas a number or an unknown
    // privilege gets as far as the token API and comes back as TOKEN_REFUSED with a reason.
    const Row rows[] = {
        {"claims not a map", Value("callback_url"), std::string(CLI::NO_CALLBACK_URL)},
        {"claims a list", Value::list({Value(url)}), std::string(CLI::NO_CALLBACK_URL)},
        {"no callback", with("callback_url", Value()), std::string(CLI::NO_CALLBACK_URL)},
        {"callback 0", with("callback_url", Value("0")), std::string(CLI::NO_CALLBACK_URL)},
        {"callback empty", with("callback_url", Value("")), std::string(CLI::NO_CALLBACK_URL)},
        {"callback a list", with("callback_url", Value::list({Value(url)})), std::string(CLI::NO_CALLBACK_URL)},
        {"challenge a map", with("challenge", Value::map({{"c", Value(challenge)}})), std::string(CLI::NO_CHALLENGE)},
        {"no challenge", with("challenge", Value()), std::string(CLI::NO_CHALLENGE)},
        {"no sub", with("sub", Value()), std::string(CLI::NO_SERVER_ID)},
        {"sub a list", with("sub", Value::list({Value("g")})), std::string(CLI::NO_SERVER_ID)},
        {"no scope", with("scope", Value()), std::string(CLI::NO_SCOPE)},
        {"scope empty", with("scope", Value::list()), std::string(CLI::NO_SCOPE)},
        {"scope a map", with("scope", Value::map({{"list-accts", Value(1)}})), std::string(CLI::NO_SCOPE)},
        {"scope a number", with("scope", Value(7)), refused},
        {"scope outside the catalogue", with("scope", Value::list({Value("list-accts"), Value("rule-the-world")})),
         refused},
        {"scope with a nested list", with("scope", Value::list({Value::list({Value("all")})})), refused},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto raised = accept_failure(row.claims);
        ASSERT_TRUE(raised);
        // Refusals by the token API carry a reason after the fixed text, so just their start is
        // compared; the other rows must match in full.
        if (row.text == refused) {
            EXPECT_EQ(raised->rfind(refused, 0), 0u) << *raised;
            // The token API's reason ends the sentence: one period, not two.
            EXPECT_EQ(raised->back(), '.') << *raised;
            EXPECT_EQ(raised->find(".."), std::string::npos) << *raised;
        } else
            EXPECT_EQ(*raised, row.text);
        expect_nothing_left(challenge);
    }
    // Counted after the loop, so a post made by one of the rows would show here.
    EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(AcceptTest, AnExistingStateFileBlocksAndNothingIsMade) {
    std::filesystem::create_directories(Paths::DIR());
    // The file names a different token than the accept would make. Its mere presence has to block,
    // and the bytes are compared below to show that it was not rewritten.
    write_file(Paths::CONNECTION_FILE(), R"({"token_name":"orbitdeckhq"})", 0600);
    const std::string challenge = pending_challenge();
    TlsServer server(DashboardPki::get().localhost, {}, ACCEPTED);

    // The refusal comes before the token is made and before the post, as the next checks confirm.
    EXPECT_EQ(accept_failure(Value(claims(dashboard_url(server), challenge))), std::string(CLI::ALREADY_CONNECTED));
    EXPECT_EQ(token(CLI::TOKEN_NAME), nullptr);
    EXPECT_EQ(read_file(Paths::CONNECTION_FILE()), R"({"token_name":"orbitdeckhq"})");
    EXPECT_TRUE(exists(Paths::CHALLENGE_FILE()));
    EXPECT_EQ(server.requests().size(), 0u);
    expect_released();
}

// The three posts fail in different ways: an error status, a 200 whose body rejects, and an
// address the client refuses to use. In each case the token made beforehand has to be gone again.
TEST_F(AcceptTest, AFailedPostRevokesTheTokenAndRaisesThePostsError) {
    const std::string challenge = pending_challenge();
    struct Row {
        const char* what;
        TlsServer::Handler handler;
        std::string scheme;
        std::string text;  // empty: the whole text is checked below
    };
    // A 200 is not enough for success: a body with a `message` counts as a rejection, and an empty
    // message is replaced by the NO_MESSAGE text.
    const Row rows[] = {
        {"500 with errors", TlsServer::reply("500 Internal Server Error", "", R"({"errors":["server unknown"]})"),
         "https", "server unknown\n"},
        {"rejecting body", TlsServer::reply("200 OK", "", R"({"message":""})"), "https",
         std::string(Velora::ZEZazuvodur::Client::REJECTED) + std::string(Velora::ZEZazuvodur::Client::NO_MESSAGE) +
             "\n"},
        {"plain http callback", ACCEPTED, "http", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TlsServer server(DashboardPki::get().localhost, {}, row.handler);
        std::string url = dashboard_url(server);
        if (row.scheme == "http") url.replace(0, 5, "http");
        auto raised = accept_failure(Value(claims(url, challenge)));
        ASSERT_TRUE(raised);
        if (!row.text.empty())
            EXPECT_EQ(*raised, row.text);
        else
            EXPECT_EQ(raised->rfind(Velora::ZEZazuvodur::Client::NOT_HTTPS, 0), 0u) << *raised;
        // The challenge is part of the address posted to, so an error text that quoted the full
        // address would give it away.
        EXPECT_EQ(raised->find(challenge), std::string::npos);
        expect_nothing_left(challenge);
    }
}

// Two failures in a row, the refused post and then the revocation, must both be told in one text
// that names the token left behind.
TEST_F(AcceptTest, ATokenThatCannotBeRevokedIsNamedWithBothFailures) {
    const std::string challenge = pending_challenge();
    const std::string store = APITokens::detail::get_filename("corvinex", "root");
    // The dashboard refuses, and the token store is unreadable by the time the revocation runs.
    TlsServer server(DashboardPki::get().localhost, {}, [&](TlsConn& conn, const std::string& req) {
        // The store is spoiled before the reply goes out. The accept is still waiting for that
        // reply, so its revocation is sure to find the broken file.
        write_file(store, "{ not json", 0600);
        TlsServer::reply("403 Forbidden", "", R"({"message":"nope"})")(conn, req);
    });
    auto raised = accept_failure(Value(claims(dashboard_url(server), challenge)));
    ASSERT_TRUE(raised);
    // The post's error, "nope", runs straight into the lead of the second failure. Alone it would
    // end in a line break, which must not split the joined sentence.
    const std::string lead = "nope" + std::string(CLI::REVOKE_AFTER_FAILURE_LEAD) + std::string(CLI::TOKEN_NAME) +
                             std::string(CLI::REVOKE_AFTER_FAILURE_MIDDLE) + std::string(CLI::TOKEN_REFUSED);
    EXPECT_EQ(raised->rfind(lead, 0), 0u) << *raised;
    // The joined text closes with one period and one line break, although the reason inside it is
    // a sentence of its own.
    EXPECT_EQ(raised->substr(raised->size() - 2), ".\n");
    EXPECT_EQ(raised->find(".."), std::string::npos) << *raised;
    EXPECT_FALSE(exists(Paths::CONNECTION_FILE()));
    EXPECT_TRUE(exists(Paths::CHALLENGE_FILE()));
    expect_released();
}

// A state save that fails after the post revokes the token and leaves no state
// file, not even an empty one: the server stays unconnected, and once the
// obstacle is gone the next accept goes through.
TEST_F(AcceptTest, AFailedStateSaveRevokesTheTokenAndLeavesNoStateFile) {
    struct Row {
        const char* what;
        bool full_disk;   // else a directory takes the state file's place
        std::string error;  // part of the raised text
    };
    // The directory row expects the state file's path in the error, the full disk row the system's
    // text for ENOSPC.
    const Row rows[] = {
        {"a directory in its place", false, Paths::CONNECTION_FILE()},
        {"a full file system", true, Velora::errno_text(ENOSPC)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Declared before the server, so it is destroyed after it; the server's handler uses it by
        // reference.
        std::optional<SmallTmpfs> disk;
        if (row.full_disk) {
            disk.emplace(Paths::DIR(), 64 * 1024);
            // Mounting may be refused where the test runs, for example without the privilege for
            // it. The row is then skipped with a note instead of failing.
            if (!disk->mounted()) {
                std::cout << "skipped: " << disk->refusal() << "\n";
                continue;
            }
        }
        // Made after the mount, since a file system mounted over the directory hides whatever was
        // stored there before.
        const std::string challenge = pending_challenge();
        // Once the key is posted, the obstacle goes in place.
        TlsServer server(DashboardPki::get().localhost, {}, [&](TlsConn& conn, const std::string& req) {
            if (disk)
                disk->fill(1);  // the lock file's page, and not one more
            else
                std::filesystem::create_directories(Paths::CONNECTION_FILE());
            ACCEPTED(conn, req);
        });
        auto raised = accept_failure(Value(claims(dashboard_url(server), challenge)));
        ASSERT_TRUE(raised);
        // Without this lead the text reports the failed save alone, which means that the
        // revocation went through.
        EXPECT_EQ(raised->find(CLI::REVOKE_AFTER_FAILURE_LEAD), std::string::npos) << *raised;
        EXPECT_NE(raised->find(row.error), std::string::npos) << *raised;
        ASSERT_EQ(server.requests().size(), 1u);
        // The obstacle still in place: no token, no state, the challenge pending, nothing else left.
        EXPECT_EQ(token(CLI::TOKEN_NAME), nullptr);
        EXPECT_TRUE(disk ? !exists(Paths::CONNECTION_FILE())
                         : std::filesystem::is_directory(Paths::CONNECTION_FILE()));
        EXPECT_NO_THROW(Challenge::validate_or_die(Value(challenge)));
        // The whole directory is listed, so a temporary file left by the failed save would show up
        // as an extra name.
        std::set<std::string> left = dir_entries(Paths::DIR());
        left.erase(".filler");
        const std::set<std::string> expected =
            disk ? std::set<std::string>{"challenge.json", "transition.lock"}
                 : std::set<std::string>{"challenge.json", "connection.json", "transition.lock"};
        EXPECT_EQ(left, expected);
        expect_released();
        // Any entry there counts as a connection; without one the server is not connected.
        EXPECT_EQ(CLI::is_connected(), !disk);

        if (disk)
            disk->drain();
        else
            std::filesystem::remove(Paths::CONNECTION_FILE());
        // A second server is needed because the first one's handler would put the obstacle back in
        // place.
        TlsServer accepting(DashboardPki::get().localhost, {}, ACCEPTED);
        EXPECT_EQ(accept_failure(Value(claims(dashboard_url(accepting), pending_challenge()))), std::nullopt);
        EXPECT_NE(token(CLI::TOKEN_NAME), nullptr);
        EXPECT_TRUE(exists(Paths::CONNECTION_FILE()));
        // The successful retry left a token and a state file, and both would stop the next row's
        // accept.
        CLI::detail::_revoke_api_token(std::string(CLI::TOKEN_NAME));
        std::filesystem::remove(Paths::CONNECTION_FILE());
    }
}

// Clearing the challenge comes last, when the dashboard already holds the key and the state is
// saved. Its failure is raised, but undoing the connection at that point would leave the dashboard
// with a dead key.
TEST_F(AcceptTest, AFailedChallengeClearKeepsTokenAndState) {
    // A pending challenge that cannot be removed (a directory in its place).
    std::filesystem::create_directories(Paths::CHALLENGE_FILE());
    // The default claims will do here, since the directory holds no challenge to read back.
    TlsServer server(DashboardPki::get().localhost, {}, ACCEPTED);
    auto raised = accept_failure(Value(claims(dashboard_url(server))));
    ASSERT_TRUE(raised);
    EXPECT_NE(token(CLI::TOKEN_NAME), nullptr);
    EXPECT_TRUE(exists(Paths::CONNECTION_FILE()));
    EXPECT_TRUE(exists(Paths::CHALLENGE_FILE()));
    expect_released();
}

TEST_F(AcceptTest, ATokenOfTheNameMadeBeforeIsNotRevokedWhenCreationFails) {
    seed_token(std::string(CLI::TOKEN_NAME));
    // The creation time identifies the token: one revoked and made again in a later second would
    // differ.
    const std::int64_t made_at = token(CLI::TOKEN_NAME)->get_create_time();
    const std::string challenge = pending_challenge();
    TlsServer server(DashboardPki::get().localhost, {}, ACCEPTED);
    auto raised = accept_failure(Value(claims(dashboard_url(server), challenge)));
    ASSERT_TRUE(raised);
    // The taken name is reported by the token API, so the accept stops before the post and must
    // not run its revocation, which goes by name and would hit the administrator's token.
    EXPECT_EQ(raised->rfind(CLI::TOKEN_REFUSED, 0), 0u) << *raised;
    auto kept = token(CLI::TOKEN_NAME);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->get_create_time(), made_at);
    EXPECT_FALSE(exists(Paths::CONNECTION_FILE()));
    EXPECT_EQ(server.requests().size(), 0u);
    expect_released();
}

// The store is spoiled while the key is being posted, after the new token was saved. The next step
// that needs the store is the legacy revocation, and by then the connection stands, so its failure
// may only be written to standard error.
TEST_F(AcceptTest, ALegacyTokenThatCannotBeRevokedOnlyWarns) {
    const std::string store = APITokens::detail::get_filename("corvinex", "root");
    TlsServer server(DashboardPki::get().localhost, {}, [&](TlsConn& conn, const std::string& req) {
        write_file(store, "{ not json", 0600);
        ACCEPTED(conn, req);
    });
    std::string warnings;
    EXPECT_NO_THROW(warnings = stderr_of([&] { CLI::accept_connection(Value(claims(dashboard_url(server)))); }));
    const std::string legacy(TokenState::LEGACY_FIRST_PARTY_TOKEN_NAME);
    // The legacy name appears twice in the warning, and the token API's reason follows the lead.
    const std::string lead = std::string(CLI::detail::LEGACY_REVOKE_FAILED_LEAD) + legacy +
                             std::string(CLI::detail::LEGACY_REVOKE_FAILED_MIDDLE) + legacy +
                             std::string(CLI::detail::LEGACY_REVOKE_FAILED_REASON) + std::string(CLI::TOKEN_REFUSED);
    EXPECT_EQ(warnings.rfind(lead, 0), 0u) << warnings;
    // Comparing the last two characters works because LEGACY_REVOKE_FAILED_END is two characters
    // long.
    EXPECT_EQ(warnings.substr(warnings.size() - 2), std::string(CLI::detail::LEGACY_REVOKE_FAILED_END));
    EXPECT_TRUE(exists(Paths::CONNECTION_FILE()));
    expect_released();
}

TEST_F(AcceptTest, AccountClaims) {
    const std::pair<Map, std::string> rows[] = {
        {Map{{"email", Value::map({{"a", Value(1)}})}, {"email_address", Value("second@x.test")}}, "second@x.test"},
        {Map{{"email", Value::list({Value("l")})}, {"email_address", Value("")}, {"name", Value("Ops")}}, "Ops"},
        {Map{{"email", Value("")}, {"email_address", Value("")}, {"name", Value("")}}, ""},
        {Map{{"name", Value(0)}}, "0"},
        {Map{}, ""},
    };
    for (const auto& [c, account] : rows) EXPECT_EQ(CLI::detail::_account_from_claims(Value(c)), account);
    EXPECT_EQ(CLI::detail::_account_from_claims(Value("email")), "");

    // No account claim: the state has no `account`.
    TlsServer server(DashboardPki::get().localhost, {}, ACCEPTED);
    // The claim is emptied, not erased, to show that an empty account is left out of the state
    // instead of being saved as "".
    Map c = claims(dashboard_url(server));
    c.set("email", Value(""));
    ASSERT_EQ(accept_failure(Value(c)), std::nullopt);
    EXPECT_FALSE(Velora::JSON::Load(read_file(Paths::CONNECTION_FILE())).as_map().contains("account"));
}

TEST_F(AcceptTest, ADisconnectWaitsForTheAcceptsLock) {
    // The dashboard runs in a process of its own, started before any thread:
    // a child forked from a process whose server thread holds an allocator
    // lock would wait on that lock for ever.
    int url_pipe[2], got_pipe[2], go_pipe[2];
    // One pipe brings the dashboard's address to the test, one brings a byte when the key has
    // arrived, and one takes the byte that lets the dashboard answer.
    ASSERT_EQ(::pipe(url_pipe), 0);
    ASSERT_EQ(::pipe(got_pipe), 0);
    ASSERT_EQ(::pipe(go_pipe), 0);
    // Output still buffered at the fork would be copied into the child and could be printed twice.
    std::fflush(nullptr);
    pid_t dashboard = ::fork();
    ASSERT_GE(dashboard, 0);
    if (dashboard == 0) {
        ::close(url_pipe[0]);
        ::close(got_pipe[0]);
        ::close(go_pipe[1]);
        // Blocking in the handler freezes the accept in the middle of its post, the moment at
        // which it must be holding the workflow lock.
        TlsServer server(DashboardPki::get().localhost, {}, [&](TlsConn& conn, const std::string& req) {
            char c = 'r';
            // Tells the test the key has arrived, then answers when told to.
            if (::write(got_pipe[1], &c, 1) != 1 || ::read(go_pipe[0], &c, 1) != 1) ::_exit(4);
            ACCEPTED(conn, req);
        });
        std::string url = dashboard_url(server);
        if (::write(url_pipe[1], url.data(), url.size()) != static_cast<ssize_t>(url.size())) ::_exit(4);
        ::close(url_pipe[1]);
        // The child must not return into the test framework, so it sleeps until the Reaper kills
        // it.
        for (;;) ::pause();
    }
    // The dashboard goes on every way out, failed assertions included.
    struct Reaper {
        // Killing alone would leave a zombie, so the destructor also waits for the process.
        pid_t pid;
        ~Reaper() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reaper{dashboard};
    ::close(url_pipe[1]);
    ::close(got_pipe[1]);
    ::close(go_pipe[0]);
    std::string url;
    char buf[256];
    // The loop ends when the pipe reports its end, which takes both copies of the write end being
    // closed: the child's after writing and the parent's just above.
    for (ssize_t n; (n = ::read(url_pipe[0], buf, sizeof buf)) > 0;) url.append(buf, static_cast<std::size_t>(n));
    ::close(url_pipe[0]);
    ASSERT_FALSE(url.empty());

    pid_t accepting = ::fork();
    if (accepting == 0) {
        int status = 0;
        try {
            // Runs in a process of its own, so the lock has a different owner than the disconnect.
            // Exit status 3 tells a thrown error from success.
            CLI::accept_connection(Value(claims(url)));
        } catch (...) {
            status = 3;
        }
        ::_exit(status);
    }
    // The key is at the dashboard: the accepting process holds the lock.
    char c = 0;
    // Blocks until the handler has the request, which makes the order certain without a guess at
    // timing.
    ASSERT_EQ(::read(got_pipe[0], &c, 1), 1);
    pid_t disconnecting = ::fork();
    if (disconnecting == 0) {
        // The command's output is sent away to keep it out of the test's own; its result comes
        // back as the exit status.
        int fd = ::open("/dev/null", O_WRONLY);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::_exit(CLI::run({"disconnect"}));
    }
    // Gives the disconnect time to reach the lock. With WNOHANG a result of 0 means that the child
    // is still running, while its process ID would mean that it had finished early.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int status = 0;
    EXPECT_EQ(::waitpid(disconnecting, &status, WNOHANG), 0) << "the disconnect did not wait";
    // One byte releases the dashboard's answer; the accept can then finish and let go of the lock,
    // and the disconnect is collected after it.
    ASSERT_EQ(::write(go_pipe[1], "g", 1), 1);
    ASSERT_EQ(::waitpid(accepting, &status, 0), accepting);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(::waitpid(disconnecting, &status, 0), disconnecting);
    ::close(got_pipe[0]);
    ::close(go_pipe[1]);
    // It ran after the accept: it found the connection and took it down.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Had the disconnect run first, it would have exited with 1 for want of a connection, and the
    // accept's token and state would still be here.
    EXPECT_FALSE(exists(Paths::CONNECTION_FILE()));
    EXPECT_EQ(token(CLI::TOKEN_NAME), nullptr);
}
