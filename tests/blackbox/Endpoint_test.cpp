// The OrbitDeck CGI run as the web server runs it: a CGI environment, a body on
// standard input, a scratch installation root; checked by its header block, its
// JSON envelope, its exit status and the files it leaves behind.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>

#include "Velora/ConfigFiles.h"
#include "Velora/JSON.h"
#include "Velora/Logger.h"
#include "Velora/Security/Authn/APITokens.h"
#include "Velora/Security/Authn/ApiTokenRecord.h"
#include "Velora/Server/Type.h"
#include "Velora/Server/Type/Role.h"
#include "Velora/Server/Type/Profile.h"
#include "Velora/UTF8/Strict.h"
#include "Velora/ZEZazuvodur/CLI.h"
#include "Velora/ZEZazuvodur/CLI/internal.h"
#include "Velora/ZEZazuvodur/Challenge.h"
#include "Velora/ZEZazuvodur/Challenge/internal.h"
#include "Velora/ZEZazuvodur/Endpoint.h"
#include "Velora/ZEZazuvodur/Paths.h"
#include "Velora/ZEZazuvodur/TokenState.h"
#include "support/Fixtures.h"
#include "support/RoleFacts.h"
#include "support/TestSupport.h"

using Velora::Map;
using Velora::Value;
namespace Endpoint = Velora::ZEZazuvodur::Endpoint;
namespace Paths = Velora::ZEZazuvodur::Paths;
namespace TokenState = Velora::ZEZazuvodur::TokenState;
namespace Challenge = Velora::ZEZazuvodur::Challenge;

namespace {

// The node name the endpoint sees: each test program runs in a UTS namespace of
// its own, so the URLs never depend on the machine's host name.
constexpr const char* NODE_NAME = "node1.orbitdeck-test.example";

// One finished CGI run, split into its parts by EndpointTest::run. If the output holds no blank
// line, headers stays empty and all output is in body. json keeps its default value unless a body
// followed the header block.
struct Reply {
    int exit_status = -1;
    std::string headers;  // the header block, blank line included
    std::string body;
    std::string err;
    Value json;

    const Value& metadata() const { return json.get(Endpoint::METADATA_KEY); }
    const Value& data() const { return json.get(Endpoint::DATA_KEY); }
    bool ok() const { return metadata().get(Endpoint::RESULT_KEY) == Value(1); }
};

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// The error code overload does not throw, and an existing directory is no error. A real failure
// shows up at the next write into the directory.
void mkdirs(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
}

// lstat describes a link itself and not its target. The mask drops the file type and keeps the
// permission, set-id and sticky bits. A path that cannot be examined gives 0, which matches none
// of the modes expected in these tests.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Each test gets a fresh fixture and with it a scratch root of its own, while the node name
// belongs to the whole process and outlives a test. Requests go through run(), with status() and
// action() as shorthands. The seeding helpers write the service's files directly, so that a test
// can also plant contents the service itself would not write.
class EndpointTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { set_node_name(NODE_NAME); }

    // The host name is kept per UTS namespace, and the CGI processes started from here inherit the
    // namespace. Leaving the machine's namespace must come before sethostname, or the name of the
    // machine itself would change. The static flag makes this happen once per process, and later
    // calls only set the name.
    static void set_node_name(const std::string& name) {
        static bool unshared = false;
        if (!unshared) {
            ASSERT_EQ(::unshare(CLONE_NEWUTS), 0) << "a UTS namespace of its own (run as root)";
            unshared = true;
        }
        // The length is passed separately and no terminating null byte is counted.
        ASSERT_EQ(::sethostname(name.data(), name.size()), 0);
    }

    // Some tests set an unresolvable name. Restoring it after each test keeps the URL checks of
    // the next one independent of the order in which tests run.
    void TearDown() override { set_node_name(NODE_NAME); }

    std::string under(std::string_view layout_path) const { return root.under(layout_path); }

    // Merges the extras over a default caller of root. An empty REMOTE_USER or REQUEST_METHOD
    // means that the variable is absent: {"REMOTE_USER", ""} removes the default root entry. Other
    // variables are passed on even when they are empty.
    std::map<std::string, std::string> environment(const std::map<std::string, std::string>& extra) const {
        std::map<std::string, std::string> env = {{"REMOTE_USER", "root"}};
        for (const auto& [k, v] : extra) {
            if (v.empty() && (k == "REMOTE_USER" || k == "REQUEST_METHOD"))
                env.erase(k);
            else
                env[k] = v;
        }
        return env;
    }

    Reply run(const std::map<std::string, std::string>& extra, const std::string& body = "") const {
        auto result = VeloraTest::run_cgi(root.path(), environment(extra), body);
        Reply reply;
        reply.exit_status = result.exit_status;
        reply.err = result.err;
        // The first blank line ends the header block. For "A: b\r\n\r\n{}" it is found at 4, so
        // headers takes the first 8 bytes and body is "{}".
        auto blank = result.out.find("\r\n\r\n");
        // Without a separator nothing is parsed, so a test can still look at the exit status and
        // the error text of a run that sent no reply.
        if (blank == std::string::npos) {
            reply.body = result.out;
            return reply;
        }
        reply.headers = result.out.substr(0, blank + 4);
        reply.body = result.out.substr(blank + 4);
        // An empty body is left unparsed because a header block with nothing after it is an
        // outcome that one of the tests expects.
        if (!reply.body.empty()) reply.json = Velora::JSON::Load(reply.body);
        return reply;
    }
    Reply status(const std::map<std::string, std::string>& extra = {}) const {
        auto env = extra;
        // emplace leaves an existing entry alone, so a method given by the caller wins over GET.
        env.emplace("REQUEST_METHOD", "GET");
        return run(env);
    }
    // Posts the action as a form body with the matching length, 20 for "action=generate_link". The
    // extras are taken by value so they can be completed here, and what the caller already set is
    // kept.
    Reply action(const std::string& action, std::map<std::string, std::string> extra = {}) const {
        std::string body = "action=" + action;
        extra.emplace("REQUEST_METHOD", "POST");
        extra.emplace("CONTENT_LENGTH", std::to_string(body.size()));
        extra.emplace("CONTENT_TYPE", "application/x-www-form-urlencoded");
        return run(extra, body);
    }

    // The files of the service.
    void seed_state(const std::string& json) {
        // The text is written as given, without being parsed, so broken or oddly shaped states can
        // be seeded the same way as good ones.
        mkdirs(under(Paths::layout::DIR));
        VeloraTest::write_file(under(Paths::layout::CONNECTION_FILE), json, 0600);
    }
    bool state_exists() const { return VeloraTest::file_exists(under(Paths::layout::CONNECTION_FILE)); }

    // Dashboard tokens of the administrator, as the dashboard leaves them.
    void seed_tokens(const std::vector<std::pair<std::string, Value>>& tokens) {
        // The whole store is replaced on each call, so tokens of an earlier call are gone and a
        // loop can seed row after row. The key derives from the name, so the same name given twice
        // would end up as one record. A null expires_at stands for a token without an end.
        Map records;
        for (const auto& [name, expires_at] : tokens) {
            records.set(Velora::Security::Authn::token_digest("secret-of-" + name),
                        Value::map({{"name", name}, {"create_time", now() - 100}, {"expires_at", expires_at}}));
        }
        std::string path = Velora::Security::Authn::APITokens::detail::get_filename("corvinex", "root");
        mkdirs(path.substr(0, path.rfind('/')));
        VeloraTest::write_file(path, Velora::JSON::Dump(Value::map({{"tokens", Value(std::move(records))}})), 0600);
    }
    // A missing store gives an empty list, so an empty result means that no token is left, whether
    // or not the file still exists. The order is that of the digests, so comparisons with a list
    // of names are kept to a single name.
    std::vector<std::string> stored_token_names() const {
        std::string path = Velora::Security::Authn::APITokens::detail::get_filename("corvinex", "root");
        std::vector<std::string> names;
        if (!VeloraTest::file_exists(path)) return names;
        Value doc = Velora::JSON::Load(VeloraTest::read_file(path));
        for (const auto& [digest, record] : doc.get("tokens").as_map()) names.push_back(record.get("name").to_string());
        return names;
    }

    // A standard-product server whose enabled roles make it a node of the profile.
    void set_product(const std::string& product, std::string_view node) {
        // Support depends on two things on disk, the product type file and the enabled roles, and
        // both are set here.
        mkdirs(under("/etc/corvinex"));
        VeloraTest::write_file(under(Velora::Server::Type::PRODUCT_TYPE_FILE), product + "\n");
        VeloraTest::set_enabled_roles(root.path(), VeloraTest::node_roles(node));
    }

    // A log that was never created reads as empty text, so a search in it fails as a normal
    // expectation.
    std::string log_text() const {
        std::string path = under(Velora::Logger::STD_LOG_FILE);
        return VeloraTest::file_exists(path) ? VeloraTest::read_file(path) : "";
    }
    // Makes only the directory, so the log file's first creation is left to the request.
    void make_log_dir() {
        std::string path = under(Velora::Logger::STD_LOG_FILE);
        mkdirs(path.substr(0, path.rfind('/')));
    }

    // The envelope's shape shared by every reply.
    static void expect_success(const Reply& r) {
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.headers, Endpoint::HEADER_BLOCK);
        // The metadata is compared as a whole, so an extra or missing key fails as well as a wrong
        // value.
        EXPECT_EQ(r.metadata(), Value::map({{"result", 1}, {"reason", Endpoint::SUCCESS_REASON}, {"version", 1}}));
        EXPECT_TRUE(r.json.has(Endpoint::DATA_KEY));
    }
    // A failure still exits with 0 and carries the normal header block. It is told apart by result
    // 0 and by the absence of the data key.
    static void expect_failure(const Reply& r, const std::string& reason) {
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.headers, Endpoint::HEADER_BLOCK);
        EXPECT_EQ(r.metadata(), Value::map({{"result", 0}, {"reason", reason}, {"version", 1}}));
        EXPECT_FALSE(r.json.has(Endpoint::DATA_KEY));
    }

    VeloraTest::ScratchRoot root{"endpoint"};
};

// The two flags present in every status reply. Tests add the optional fields to this record and
// then compare the whole value, so an unexpected field is noticed too.
Value status_record(int supported, int connected) {
    return Value::map({{"supported", supported}, {"connected", connected}});
}

}  // namespace

// ---- who may ask ----------------------------------------------------------

TEST_F(EndpointTest, CallersWithoutFullPrivilegeAreRefused) {
    // The state file is the witness here: every refused request asks for a disconnect, and the
    // file must still be there at the end.
    seed_state(R"({"token_name":"orbitdeck-connect"})");
    seed_tokens({{"limited", Value()}});
    // The limited token allows one privilege only; the stranger token is unknown.
    std::string path = Velora::Security::Authn::APITokens::detail::get_filename("corvinex", "root");
    Value doc = Velora::JSON::Load(VeloraTest::read_file(path));
    // The record is changed in place through references, and the document is then written back,
    // which turns the full token into one with a single privilege.
    for (auto& [digest, record] : doc.as_map()["tokens"].as_map()) record.set("acls", Value::list({"list-accts"}));
    VeloraTest::write_file(path, Velora::JSON::Dump(doc), 0600);

    // The first row removes REMOTE_USER altogether. The two token rows keep the default
    // REMOTE_USER of root, so they show that the token decides and that root's name does not help
    // a weak or unknown token.
    const std::map<std::string, std::string> callers[] = {
        {{"REMOTE_USER", ""}},
        {{"REMOTE_USER", "reseller1"}},
        {{"CVX_API_TOKEN_NAME", "stranger"}},
        {{"CVX_API_TOKEN_NAME", "limited"}},
    };
    for (const auto& caller : callers) {
        auto env = caller;
        // The action travels in the query string, so no body or length is needed. That a POST
        // accepts it there is shown in UnknownOrMissingActionIsALocalizedFailure, so the refusal
        // is not down to a missing action.
        env.emplace("REQUEST_METHOD", "POST");
        env.emplace("QUERY_STRING", "action=disconnect");
        Reply r = run(env);
        SCOPED_TRACE(caller.begin()->first + "=" + caller.begin()->second);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.headers, Endpoint::REFUSAL_HEADER_BLOCK);
        EXPECT_EQ(r.json, Value::map({{"metadata", Value::map({{"result", 0},
                                                               {"reason", Endpoint::REFUSAL_REASON},
                                                               {"version", 1}})}}));
    }
    EXPECT_TRUE(state_exists());
}

// The counterpart of the refused tokens above: a record without an "acls" field is served like
// root itself.
TEST_F(EndpointTest, FullAccessTokenOfTheAdministratorIsServed) {
    seed_tokens({{"deploy", Value()}});
    Reply r = status({{"CVX_API_TOKEN_NAME", "deploy"}});
    expect_success(r);
    EXPECT_EQ(r.data(), status_record(1, 0));
}

// ---- support and routing ---------------------------------------------------

TEST_F(EndpointTest, UnsupportedServerAnswersBothFlagsZeroForEveryRequest) {
    set_product(std::string(Velora::Server::Type::Profile::STANDARD),
                std::string(Velora::Server::Type::Profile::Constants::DNSNODE));
    seed_state(R"({"token_name":"orbitdeck-connect","server_guid":"g"})");
    // The list is built completely before the first check, so all four requests have already run
    // against the same state. Even "nonsense" succeeds, because support is settled before the
    // action is looked at.
    for (Reply r : {status(), action("disconnect"), action("generate_link"), action("nonsense")}) {
        expect_success(r);
        EXPECT_EQ(r.data(), status_record(0, 0));
    }
    // Neither the disconnect nor the link request may have left a trace: the state is kept and no
    // challenge is written.
    EXPECT_TRUE(state_exists());
    EXPECT_FALSE(VeloraTest::file_exists(under(Paths::layout::CHALLENGE_FILE)));
}

TEST_F(EndpointTest, AnyMethodButPostIsAStatusReadEvenWithAnAction) {
    seed_state(R"({"token_name":"orbitdeck-connect"})");
    // The empty string leaves REQUEST_METHOD unset, and "post" shows that the comparison is
    // case-sensitive. In each case the action in the query string has to be ignored, so the server
    // still reports itself as connected.
    for (std::string method : {"GET", "", "post", "PUT"}) {
        SCOPED_TRACE("method '" + method + "'");
        Reply r = run({{"REQUEST_METHOD", method}, {"QUERY_STRING", "action=disconnect"}});
        expect_success(r);
        EXPECT_EQ(r.data().get("connected"), Value(1));
    }
    EXPECT_TRUE(state_exists());
}

TEST_F(EndpointTest, UnknownOrMissingActionIsALocalizedFailure) {
    // These are a wrong letter case, an empty value, a body without the field, and an empty body
    // with a length of 0. All four end in the same reason.
    for (std::string body : {"action=Disconnect", "action=", "other=1", ""}) {
        SCOPED_TRACE(body);
        Reply r = run({{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", std::to_string(body.size())}}, body);
        expect_failure(r, std::string(Endpoint::PHRASE_UNKNOWN_ACTION));
    }
    // The action may come in the query string of a POST too.
    Reply r = run({{"REQUEST_METHOD", "POST"}, {"QUERY_STRING", "action=disconnect"}});
    expect_success(r);
    // Nothing was connected to begin with, so the accepted disconnect answers with the plain
    // unconnected status.
    EXPECT_EQ(r.data(), status_record(1, 0));
}

// ---- status ------------------------------------------------------------------

TEST_F(EndpointTest, StatusOfAnUnconnectedServer) {
    Reply r = status();
    expect_success(r);
    EXPECT_EQ(r.data(), status_record(1, 0));
    // The JSON is one line with no newline at its end either.
    EXPECT_EQ(r.body.find('\n'), std::string::npos);
}

TEST_F(EndpointTest, StatusByStateFileCopiesFieldsAndLinksTheServer) {
    // The state mixes fields to copy with two that must not appear: an empty connection_type and a
    // key that the status does not know.
    seed_state(R"({"token_name":"orbitdeck-connect","server_guid":"guid/1 x","account":"ops@example.test",)"
               R"("connected_at":1767000000,"connection_type":"","extra":"kept out"})");
    Reply r = status();
    expect_success(r);
    Value expected = status_record(1, 1);
    expected.set("connected_at", 1767000000);
    expected.set("server_guid", "guid/1 x");
    expected.set("account", "ops@example.test");
    expected.set("dashboard_url", Challenge::get_server_details_url(Value("guid/1 x"), {.hostname = NODE_NAME}));
    EXPECT_EQ(r.data(), expected);
    // The link is spelled out a second time, since the check above uses the same function as the
    // program. It fixes the encoding: "guid/1 x" becomes guid%2F1%20x, and the colon before the
    // port becomes %3A.
    EXPECT_EQ(r.data().get("dashboard_url").to_string(),
              std::string(Challenge::DASHBOARD_URL) + std::string(Challenge::REDIRECT_PATH) +
                  "?page=server-details-panel&address=" + NODE_NAME + "%3A2087&serverGuid=guid%2F1%20x");
}

TEST_F(EndpointTest, StatusWithoutServerIdentifierLinksTheServersList) {
    // An empty server_guid counts as none. The reply leaves the field out and offers the general
    // list instead of a page for one server.
    seed_state(R"({"token_name":"orbitdeck-connect","server_guid":""})");
    Reply r = status();
    expect_success(r);
    Value expected = status_record(1, 1);
    expected.set("dashboard_list_url", std::string(Challenge::DASHBOARD_URL) + std::string(Challenge::SERVERS_LIST_PATH));
    EXPECT_EQ(r.data(), expected);
}

// There is no state file in this test, so the connection is judged by the tokens alone, and the
// connection type follows from which name was found.
TEST_F(EndpointTest, StatusByLiveTokenReportsTheMadeUpConnectionType) {
    struct Row {
        std::vector<std::pair<std::string, Value>> tokens;
        int connected;
        std::string_view type;
    };
    // Times are relative to now(): 3600 seconds ahead is live, 5 seconds back is expired. In the
    // fourth row two of the three names have expired, which leaves the type of the remaining one.
    const Row rows[] = {
        {{{std::string(TokenState::ORBITDECK_TOKEN_NAME), Value()}}, 1, TokenState::DASHBOARD_CONNECTION_TYPE},
        {{{std::string(TokenState::LEGACY_FIRST_PARTY_TOKEN_NAME), now() + 3600}}, 1,
         TokenState::FIRST_PARTY_CONNECTION_TYPE},
        // First name in the fixed order wins.
        {{{std::string(TokenState::ORBITDECK_TOKEN_NAME), Value()},
          {std::string(TokenState::FIRST_PARTY_TOKEN_NAME), Value()}},
         1,
         TokenState::FIRST_PARTY_CONNECTION_TYPE},
        // A name whose token expired gives way to the next live one.
        {{{std::string(TokenState::ORBITDECK_TOKEN_NAME), Value()},
          {std::string(TokenState::FIRST_PARTY_TOKEN_NAME), now() - 5},
          {std::string(TokenState::LEGACY_FIRST_PARTY_TOKEN_NAME), now() - 5}},
         1,
         TokenState::DASHBOARD_CONNECTION_TYPE},
        // Expired, or not a dashboard name: not connected.
        {{{std::string(TokenState::ORBITDECK_TOKEN_NAME), now() - 5}, {"deploy", Value()}}, 0, ""},
    };
    for (const auto& row : rows) {
        seed_tokens(row.tokens);
        Reply r = status();
        SCOPED_TRACE(row.tokens.front().first);
        expect_success(r);
        Value expected = status_record(1, row.connected);
        // The last row has no live dashboard token, so neither a type nor a link may appear, and
        // its empty type is not used.
        if (row.connected) {
            expected.set("connection_type", row.type);
            expected.set("dashboard_list_url",
                         std::string(Challenge::DASHBOARD_URL) + std::string(Challenge::SERVERS_LIST_PATH));
        }
        EXPECT_EQ(r.data(), expected);
    }
}

TEST_F(EndpointTest, LiveTokenOnAnUnsupportedServerDoesNotCount) {
    set_product(std::string(Velora::Server::Type::Profile::STANDARD),
                std::string(Velora::Server::Type::Profile::Constants::MAILNODE));
    // The token never expires and has a dashboard name, so on a supported server it would count as
    // a connection. Only the node's profile makes the difference here.
    seed_tokens({{std::string(TokenState::FIRST_PARTY_TOKEN_NAME), Value()}});
    EXPECT_EQ(status().data(), status_record(0, 0));
}

TEST_F(EndpointTest, UnreadableStateIsReportedAndLogged) {
    make_log_dir();
    // The first text is not JSON at all. The other two are valid JSON but not objects, and they
    // have to be treated in the same way.
    for (std::string content : {"{not json", "[1,2]", "7"}) {
        SCOPED_TRACE(content);
        seed_state(content);
        Reply r = status();
        expect_success(r);
        // A state that cannot be read still counts as connected, so that a disconnect remains
        // possible. The extra flag is the only other field, as there is nothing to copy and no
        // link is offered.
        Value expected = status_record(1, 1);
        expected.set("state_unreadable", 1);
        EXPECT_EQ(r.data(), expected);
    }
    // The log is searched once after the loop, so one matching line is enough. The pattern
    // includes the level and the source in front of the message.
    EXPECT_NE(log_text().find(std::string("] warn [index] ") + std::string(Endpoint::STATE_UNREADABLE_PREFIX)),
              std::string::npos);
}

// ---- connect link ------------------------------------------------------------

TEST_F(EndpointTest, ConnectLinkCarriesAddressAndAFreshChallenge) {
    Reply r = action("generate_link");
    expect_success(r);
    std::string url = r.data().get(Endpoint::LINK_KEY).to_string();
    // The link must be the only entry in the data, so the challenge and its expiry are not sent as
    // fields of their own.
    ASSERT_EQ(r.data().size(), 1u);

    Value record = Velora::JSON::Load(VeloraTest::read_file(under(Paths::layout::CHALLENGE_FILE)));
    std::string challenge = record.get("challenge").to_string();
    ASSERT_FALSE(challenge.empty());
    // The challenge is good for 300 seconds. The margin of 5 covers the time between the request
    // and this call of now().
    EXPECT_NEAR(static_cast<double>(record.get("expires").to_int()), static_cast<double>(now() + 300), 5);
    // The stored challenge is inserted as it is, so this also requires that it needs no URL
    // encoding. The colon and slashes of the host URL, in contrast, appear as %3A and %2F.
    EXPECT_EQ(url, std::string(Challenge::DASHBOARD_URL) + std::string(Challenge::CONNECT_PATH) +
                       "?hostUrl=https%3A%2F%2F" + NODE_NAME + "%3A2087&challenge=" + challenge +
                       "&channel=server&product_id=" + std::string(Challenge::PRODUCT) + "&via=corvinex-interface");
    // The directory and the file were both created by the request, since nothing was seeded in
    // this test.
    EXPECT_EQ(mode_of(under(Paths::layout::DIR)), 0700u);
    EXPECT_EQ(mode_of(under(Paths::layout::CHALLENGE_FILE)), 0600u);

    // A second link replaces the challenge.
    Reply again = action("generate_link");
    expect_success(again);
    Value second = Velora::JSON::Load(VeloraTest::read_file(under(Paths::layout::CHALLENGE_FILE)));
    // Both links were made within the same few seconds, so the difference has to come from the
    // challenge itself and not from its expiry.
    EXPECT_NE(second.get("challenge"), record.get("challenge"));
}

TEST_F(EndpointTest, ConnectLinkRemodesAnOpenStateDirectory) {
    // The directory exists before the request and is opened up to 0755, so the mode checked below
    // can only come from a change to an existing directory, not from its creation.
    mkdirs(under(Paths::layout::DIR));
    ::chmod(under(Paths::layout::DIR).c_str(), 0755);
    expect_success(action("generate_link"));
    EXPECT_EQ(mode_of(under(Paths::layout::DIR)), 0700u);
}

TEST_F(EndpointTest, ConnectLinkFailureIsLoggedAndAnsweredWithoutItsDetails) {
    make_log_dir();
    // The state directory's place is taken by a file.
    mkdirs(under("/var/corvinex"));
    // A plain file in the directory's place makes the failure certain even for root, whom
    // permission bits would not stop.
    VeloraTest::write_file(under(Paths::layout::DIR), "in the way");
    Reply r = action("generate_link");
    // The caller gets only the fixed phrase, while the cause is expected in the log.
    expect_failure(r, std::string(Endpoint::PHRASE_LINK_FAILED));
    EXPECT_NE(log_text().find(std::string(Endpoint::LINK_FAILURE_PREFIX)), std::string::npos);
}

TEST_F(EndpointTest, ConnectLinkFailsWhenTheHostNameCannotBeFound) {
    make_log_dir();
    // TearDown puts the usual name back, so later tests are not affected.
    set_node_name("orbitdeck-no-such-host");  // no dot, not resolvable, no saved host name
    Reply r = action("generate_link");
    expect_failure(r, std::string(Endpoint::PHRASE_LINK_FAILED));
    // Only the first 30 characters of the message are searched for, so the rest of its wording is
    // not tied to this test.
    EXPECT_NE(log_text().find(std::string(Challenge::NO_HOST_NAME).substr(0, 30)), std::string::npos);
    // No challenge may be stored for a link that could not be built.
    EXPECT_FALSE(VeloraTest::file_exists(under(Paths::layout::CHALLENGE_FILE)));
}

// ---- disconnect --------------------------------------------------------------

TEST_F(EndpointTest, DisconnectOfAnUnconnectedServerChangesNothing) {
    seed_tokens({{"deploy", Value()}});
    Reply r = action("disconnect");
    expect_success(r);
    EXPECT_EQ(r.data(), status_record(1, 0));
    // The state directory is not even created, so a disconnect with nothing to do leaves the disk
    // as it was.
    EXPECT_FALSE(VeloraTest::file_exists(under(Paths::layout::DIR)));
    EXPECT_EQ(stored_token_names(), std::vector<std::string>{"deploy"});
}

TEST_F(EndpointTest, DisconnectRevokesTheDashboardTokensAndForgetsTheConnection) {
    // The recorded name differs from the dashboard names, so its token can be revoked only if the
    // name is read from the state file.
    seed_state(R"({"token_name":"orbitdeck-recorded","server_guid":"g1","connected_at":1767000000})");
    // The four tokens cover the recorded name, a live dashboard name, an expired dashboard name
    // and an unrelated one. Expiry does not spare a token from removal, so "deploy" alone remains.
    seed_tokens({{"orbitdeck-recorded", Value()},
                 {std::string(TokenState::FIRST_PARTY_TOKEN_NAME), Value()},
                 {std::string(TokenState::ORBITDECK_TOKEN_NAME), now() - 10},
                 {"deploy", Value()}});
    ::chmod(under(Paths::layout::DIR).c_str(), 0750);
    Reply r = action("disconnect");
    expect_success(r);
    EXPECT_EQ(r.data(), status_record(1, 0));
    EXPECT_FALSE(state_exists());
    EXPECT_EQ(stored_token_names(), std::vector<std::string>{"deploy"});
    // The mode was loosened to 0750 beforehand, so this shows that a disconnect tightens the
    // directory as well.
    EXPECT_EQ(mode_of(under(Paths::layout::DIR)), 0700u);
    // The runner's own report went nowhere near the reply.
    EXPECT_EQ(r.body.find("Revoked"), std::string::npos);
    EXPECT_EQ(r.err.find("Revoked"), std::string::npos);
}

TEST_F(EndpointTest, DisconnectOfATokenOnlyConnection) {
    // Without a state file the live token is the only sign of a connection, and revoking it has to
    // be enough to end it.
    seed_tokens({{std::string(TokenState::ORBITDECK_TOKEN_NAME), Value()}});
    Reply r = action("disconnect");
    expect_success(r);
    EXPECT_EQ(r.data(), status_record(1, 0));
    EXPECT_TRUE(stored_token_names().empty());
}

// A caller authenticated by a token of root's: its privileges, the looks at
// the connection and the revocations all read root's one token file.
TEST_F(EndpointTest, ACallerAuthenticatedByTokenDisconnectsAndReadsTheStatus) {
    // REMOTE_USER stays root through the default. The caller's own token "deploy" must survive the
    // disconnect, or the last status request below would be refused.
    const std::map<std::string, std::string> by_token{{"CVX_API_TOKEN_NAME", "deploy"}};
    seed_tokens({{"deploy", Value()}, {std::string(TokenState::ORBITDECK_TOKEN_NAME), Value()}});
    Reply before = status(by_token);
    expect_success(before);
    EXPECT_EQ(before.data().get("connected"), Value(1));
    seed_state(R"({"token_name":"orbitdeck-recorded","server_guid":"g1","connected_at":1767000000})");
    // Seeding again replaces the store, so "deploy" has to be listed once more. The second round
    // adds a state file, so the recorded name and the dashboard names are both in play.
    seed_tokens({{"deploy", Value()},
                 {"orbitdeck-recorded", Value()},
                 {std::string(TokenState::FIRST_PARTY_TOKEN_NAME), Value()},
                 {std::string(TokenState::ORBITDECK_TOKEN_NAME), Value()}});
    Reply r = action("disconnect", by_token);
    expect_success(r);
    EXPECT_EQ(r.data(), status_record(1, 0));
    EXPECT_FALSE(state_exists());
    EXPECT_EQ(stored_token_names(), std::vector<std::string>{"deploy"});
    EXPECT_EQ(status(by_token).data(), status_record(1, 0));
}

// A disconnect makes scope guards, and each takes its creation trace: the
// trace must not make the loader open a library at run time.
TEST_F(EndpointTest, DisconnectLoadsNoLibraryAfterStartUp) {
    // LD_DEBUG=libs makes the dynamic loader report its library searches on standard error, which
    // ends up in err. A plain status serves as the control: if libgcc_s already shows up there,
    // the later check could not tell start-up from run time, and the test is skipped.
    Reply plain = status({{"LD_DEBUG", "libs"}});
    ASSERT_TRUE(plain.ok());
    if (plain.err.find("libgcc_s") != std::string::npos) GTEST_SKIP() << "this build loads the unwinder at start-up";
    // Both a state and a live token are seeded so that the disconnect goes through its full work
    // and not the early answer for an unconnected server.
    seed_state(R"({"token_name":"orbitdeck-connect"})");
    seed_tokens({{std::string(TokenState::FIRST_PARTY_TOKEN_NAME), Value()}});
    Reply r = action("disconnect", {{"LD_DEBUG", "libs"}});
    expect_success(r);
    EXPECT_FALSE(state_exists());
    EXPECT_EQ(r.err.find("libgcc_s"), std::string::npos) << r.err;
}

// Phrases are rendered on every request (and localized errors on failing
// ones); none of them may make the CGI map ICU.
TEST_F(EndpointTest, NoRequestMapsIcu) {
    seed_state(R"({"token_name":"orbitdeck-connect"})");
    seed_tokens({{std::string(TokenState::FIRST_PARTY_TOKEN_NAME), Value()}});
    const std::map<std::string, std::string> debug = {{"LD_DEBUG", "libs"}};
    // A braced list is evaluated from left to right, so the status and the link are requested
    // while the server is connected and the disconnect comes after them. The last request covers
    // the failing path.
    for (Reply r : {status(debug), action("generate_link", debug), action("disconnect", debug), action("nonsense", debug)}) {
        // This guards the check below: with no loader report at all, the absence of libicu would
        // prove nothing.
        EXPECT_NE(r.err.find("calling init"), std::string::npos) << "no loader report: " << r.err.substr(0, 200);
        EXPECT_EQ(r.err.find("libicu"), std::string::npos) << r.err;
    }
}

TEST_F(EndpointTest, FailedRevocationKeepsTheStateAndReleasesTheLock) {
    seed_state(R"({"token_name":"orbitdeck-connect"})");
    std::string store = Velora::Security::Authn::APITokens::detail::get_filename("corvinex", "root");
    mkdirs(store.substr(0, store.rfind('/')));
    // The store is not valid JSON, so no revocation can succeed, whichever name is tried.
    VeloraTest::write_file(store, "{broken", 0600);
    Reply r = action("disconnect");
    std::string reason = r.metadata().get("reason").to_string();
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_FALSE(r.json.has(Endpoint::DATA_KEY));
    EXPECT_EQ(r.metadata().get("result"), Value(0));
    // The runner's reason names every token that could not be revoked.
    std::string lead = std::string(Endpoint::PHRASE_DISCONNECT_FAILED_WITH_ERROR);
    // The phrase holds a placeholder for the error text. Cutting the phrase there leaves its fixed
    // beginning, which the rendered reason has to start with.
    lead.resize(lead.find("[_1]"));
    EXPECT_EQ(reason.rfind(lead, 0), 0u) << reason;
    // Each failure appears in the reason as "[name - " followed by its cause. The bracket and the
    // dash keep one name from matching inside a longer one.
    for (auto name : TokenState::DASHBOARD_TOKEN_NAMES) EXPECT_NE(reason.find("[" + std::string(name) + " - "), std::string::npos);
    // The state is removed only after the revocations have worked. If it went first, the recorded
    // token name would be lost and could not be tried again.
    EXPECT_TRUE(state_exists());

    // Run again once the store is mended: the lock was released, the work completes.
    seed_tokens({{std::string(TokenState::FIRST_PARTY_TOKEN_NAME), Value()}});
    Reply again = action("disconnect");
    expect_success(again);
    EXPECT_FALSE(state_exists());
    EXPECT_TRUE(stored_token_names().empty());
}

TEST_F(EndpointTest, PartialRevocationFailureKeepsTheStateAndReleasesTheLock) {
    seed_state(R"({"token_name":"orbitdeck-recorded","server_guid":"g1"})");
    seed_tokens({{"orbitdeck-recorded", Value()}});
    const std::string store = Velora::Security::Authn::APITokens::detail::get_filename("corvinex", "root");
    const std::string store_dir = store.substr(0, store.rfind('/'));
    // The contents are read before the mount, because the new file system hides the directory's
    // files from the child.
    const std::string token_file = VeloraTest::read_file(store);
    // In a mount namespace of its own, the store directory is a tmpfs of two
    // pages: the token file and its lock fit, a replacement file does not. So
    // revoking the recorded token (which must rewrite the file) fails, while
    // the dashboard names, which are not there, revoke without a write.
    std::string body = VeloraTest::in_child([&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0) return "unshare";
        // A new mount namespace starts as a copy whose mounts may still propagate. Making them
        // private, recursively from the root, keeps the tmpfs from appearing outside the child.
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "private";
        if (::mount("tmpfs", store_dir.c_str(), "tmpfs", 0, "size=8k,mode=0700") != 0) return "mount";
        // The fresh tmpfs is empty, so the token file has to be put back before the request can
        // find it.
        VeloraTest::write_file(store, token_file, 0600);
        // The child hands back the reply body. A setup step that fails returns a bare word such as
        // "mount" in its place, which is not a JSON reply.
        return action("disconnect").body;
    });
    Value reply = Velora::JSON::Load(body);
    const Value& meta = reply.get(Endpoint::METADATA_KEY);
    EXPECT_EQ(meta.get("result"), Value(0)) << body;
    std::string reason = meta.get("reason").to_string();
    EXPECT_NE(reason.find("[orbitdeck-recorded - "), std::string::npos) << reason;
    // The dashboard names must be missing from the reason: a name without a token counts as
    // revoked, not as failed.
    for (auto name : TokenState::DASHBOARD_TOKEN_NAMES)
        EXPECT_EQ(reason.find("[" + std::string(name) + " - "), std::string::npos) << reason;
    EXPECT_TRUE(state_exists());

    // Outside the namespace the store has room: the lock was released and the rerun completes.
    Reply again = action("disconnect");
    // The store below the mount was never touched, so it still holds the recorded token. The state
    // file was kept as well, and it tells this second run which name to revoke.
    expect_success(again);
    EXPECT_FALSE(state_exists());
    EXPECT_TRUE(stored_token_names().empty());
}

TEST_F(EndpointTest, RecordedStateThatCannotBeReadIsStillDisconnected) {
    // This is valid JSON but not an object, so no token name can be taken from it. The dashboard
    // names are known without the state, which is why the token below is still revoked.
    seed_state("[\"not an object\"]");
    seed_tokens({{std::string(TokenState::LEGACY_FIRST_PARTY_TOKEN_NAME), Value()}});
    Reply r = action("disconnect");
    expect_success(r);
    EXPECT_FALSE(state_exists());
    EXPECT_TRUE(stored_token_names().empty());
}

// ---- the two ways out without a reply ------------------------------------------

TEST_F(EndpointTest, ErrorBeforeTheReplyEndsWithoutHeaderOrBody) {
    // On a standard-product server, a directory in place of a role's fact file
    // makes the support test raise.
    mkdirs(under("/etc/corvinex"));
    VeloraTest::write_file(under(Velora::Server::Type::PRODUCT_TYPE_FILE),
                           std::string(Velora::Server::Type::Profile::STANDARD) + "\n");
    // The fact file's own path becomes a directory. Looking for the role then meets neither a file
    // nor a missing path.
    mkdirs(under(Velora::Server::Type::Role::fact_file(Velora::Server::Type::Role::DNS)));
    Reply r = status();
    EXPECT_NE(r.exit_status, 0);
    // With no blank line in the output, run() puts everything into body. Both parts being empty
    // therefore means that nothing at all was written to standard output.
    EXPECT_EQ(r.headers, "");
    EXPECT_EQ(r.body, "");
    EXPECT_FALSE(r.err.empty());
}

TEST_F(EndpointTest, ErrorWhileEncodingLeavesTheHeaderBlockWithoutBody) {
    // A recorded field nested as deep as the reader allows is copied into the
    // status, where the envelope's own two levels take it past the writer's limit.
    std::size_t depth = Velora::JSON::MAX_DEPTH - 1;
    // The state itself is one object around MAX_DEPTH - 1 lists, exactly MAX_DEPTH levels, so it
    // can still be read. In the reply the same lists sit inside the envelope and its data, which
    // makes MAX_DEPTH + 1 levels.
    seed_state(R"({"account":)" + std::string(depth, '[') + std::string(depth, ']') + "}");
    Reply r = status();
    EXPECT_NE(r.exit_status, 0);
    // The header block goes out before the JSON is encoded, so an error at that point can no
    // longer take it back. The exit status and the error text are what is left to report it.
    EXPECT_EQ(r.headers, Endpoint::HEADER_BLOCK);
    EXPECT_EQ(r.body, "");
    EXPECT_FALSE(r.err.empty());
}

// ---- damaged state and planted links -----------------------------------------

TEST_F(EndpointTest, StatusWithoutAHostNameOffersTheServersList) {
    make_log_dir();
    // The same name makes a connect link fail, but a status read has a fallback and still
    // succeeds.
    set_node_name("orbitdeck-no-such-host");  // no dot, not resolvable, no saved host name
    seed_state(R"({"token_name":"orbitdeck-connect","server_guid":"g1"})");
    Reply r = status();
    expect_success(r);
    Value expected = status_record(1, 1);
    // The identifier is still reported. Only the link that needs the host name is replaced by the
    // general list.
    expected.set("server_guid", "g1");
    expected.set("dashboard_list_url", std::string(Challenge::DASHBOARD_URL) + std::string(Challenge::SERVERS_LIST_PATH));
    EXPECT_EQ(r.data(), expected);
    EXPECT_NE(log_text().find(std::string(Endpoint::DETAILS_URL_FAILURE_PREFIX)), std::string::npos) << log_text();
}

// Fields that are lists or maps never stop a status read or a disconnect.
TEST_F(EndpointTest, StateFieldsOfTheWrongKindNeverBlockTheDisconnect) {
    // Four fields with two odd kinds each make eight rounds. Every round seeds the state and the
    // tokens anew, as the disconnect at its end removes them.
    for (const char* field : {"token_name", "server_guid", "account", "connection_type"}) {
        for (const char* odd : {"[\"orbitdeck-connect\"]", R"({"a":"b"})"}) {
            SCOPED_TRACE(std::string(field) + " = " + odd);
            seed_state(std::string("{\"") + field + "\":" + odd + "}");
            seed_tokens({{std::string(TokenState::ORBITDECK_TOKEN_NAME), Value()}, {"deploy", Value()}});
            Reply s = status();
            expect_success(s);
            // In every round server_guid is either missing or of the wrong kind, so the general
            // list is the link to expect.
            EXPECT_TRUE(s.data().has(Endpoint::DASHBOARD_LIST_URL_KEY));
            Reply off = action("disconnect");
            expect_success(off);
            EXPECT_EQ(off.data(), status_record(1, 0));
            EXPECT_FALSE(state_exists());
            EXPECT_EQ(stored_token_names(), std::vector<std::string>{"deploy"});
        }
    }
}

// Every reply is valid UTF-8: a state whose texts are not is a state that cannot be read.
TEST_F(EndpointTest, StateWithInvalidUTF8IsUnreadable) {
    // The bad bytes sit in a value, in a list inside the object, and in a key. FF and FE never
    // occur in UTF-8, C3 needs a continuation byte and 28 is none, and E9 is cut off by the
    // closing quote.
    for (std::string content : {"{\"account\":\"\xff\xfe\"}", "{\"x\":[\"ok\",\"\xc3\x28\"]}", "{\"\xe9\":1}"}) {
        seed_state(content);
        Reply r = status();
        expect_success(r);
        // The body is checked apart from the parsed value, as the rule concerns the bytes that are
        // sent.
        EXPECT_TRUE(Velora::UTF8::Strict::is_valid(r.body)) << r.body;
        Value expected = status_record(1, 1);
        expected.set("state_unreadable", 1);
        EXPECT_EQ(r.data(), expected);
    }
}

// The workflow lock and the accounting log are private from their creation on,
// whatever the umask.
TEST_F(EndpointTest, TheWorkflowLockAndTheAccountingLogAreMadePrivate) {
    seed_state(R"({"token_name":"orbitdeck-connect"})");
    seed_tokens({{std::string(TokenState::ORBITDECK_TOKEN_NAME), Value()}});
    mkdirs(under(Velora::ConfigFiles::ACCOUNTING_LOG_FILE).substr(0, under(Velora::ConfigFiles::ACCOUNTING_LOG_FILE).rfind('/')));
    // The CGI inherits the umask. With 0 nothing is masked away, so the modes checked below are
    // exactly those the program asked for. The old mask is restored before any check can end the
    // test.
    mode_t before = ::umask(0);
    Reply r = action("disconnect");
    ::umask(before);
    expect_success(r);
    EXPECT_EQ(mode_of(under(Paths::layout::LOCK_FILE)), 0600u);
    EXPECT_EQ(mode_of(under(Velora::ConfigFiles::ACCOUNTING_LOG_FILE)), 0600u);
}

// A link planted where the system keeps a file is never followed: its target
// keeps its contents, mode and owner, and the reply still comes.
TEST_F(EndpointTest, PlantedLinksAreNeverFollowed) {
    // Pairs a place where a link is planted with a request that uses this place. The requests are
    // stored as functions because each must run only after its link exists.
    struct Case {
        std::string path;  // under the root
        std::function<Reply()> request;
    };
    const std::string token_file = Velora::Security::Authn::APITokens::detail::get_filename("corvinex", "root");
    // get_filename returns a path that already includes the root. The prefix is cut off here
    // because under() adds it again.
    const std::string token_layout = token_file.substr(root.path().size());
    const std::vector<Case> cases = {
        {std::string(Paths::layout::CHALLENGE_FILE), [&] { return action("generate_link"); }},
        {token_layout, [&] { return action("disconnect"); }},
        {std::string(Velora::ConfigFiles::ACCOUNTING_LOG_FILE), [&] { return action("disconnect"); }},
        {std::string(Paths::layout::LOCK_FILE), [&] { return action("disconnect"); }},
        {std::string(Paths::layout::LOCK_FILE) + ".lock", [&] { return action("disconnect"); }},
        {token_layout + ".lock", [&] { return action("disconnect"); }},
        {std::string(Velora::Logger::STD_LOG_FILE), [&] {
             // The log is written to only when there is something to report, so this case replaces
             // the good state with an unreadable one to cause a warning.
             seed_state("{not json");
             return status();
         }},
    };
    const std::string victim = root.path() + "/victim";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Everything is seeded afresh for each case, because a disconnect in the case before may
        // have removed the state and the tokens.
        seed_state(R"({"token_name":"orbitdeck-connect"})");
        seed_tokens({{std::string(TokenState::ORBITDECK_TOKEN_NAME), Value()}});
        make_log_dir();
        mkdirs(under(c.path).substr(0, under(c.path).rfind('/')));
        VeloraTest::write_file(victim, "victim\n", 0644);
        // The owner and the mode 0644 differ from what the service gives its own files, so a
        // change of owner or mode made through the link would show.
        ASSERT_EQ(::chown(victim.c_str(), 65534, 65534), 0);
        // Seeding may have created a real file at this path, and symlink fails if the name is
        // taken. Removing a path that does not exist is no error.
        std::filesystem::remove(under(c.path));
        ASSERT_EQ(::symlink(victim.c_str(), under(c.path).c_str()), 0);
        Reply r = c.request();
        EXPECT_EQ(r.exit_status, 0) << r.err;
        // Only the exit status and the header block are checked, not the result, because some of
        // these requests may rightly answer with a failure.
        EXPECT_EQ(r.headers, Endpoint::HEADER_BLOCK);
        EXPECT_EQ(VeloraTest::read_file(victim), "victim\n");
        struct stat st {};
        // The target is examined by its own path, so the check does not depend on whether the link
        // is still in place.
        ASSERT_EQ(::stat(victim.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
        // remove deletes the link and not its target. It has to go before the next round, or
        // seeding could write through it into the victim file.
        std::filesystem::remove(under(c.path));
    }
}
