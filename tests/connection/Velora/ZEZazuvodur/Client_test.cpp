// The dashboard client against a local dashboard over TLS, and its answer rules.
#include "Velora/ZEZazuvodur/Client.h"
#include "Velora/ZEZazuvodur/Client/internal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "Velora/HTTP/FastSSLVerify.h"
#include "Velora/JSON.h"
#include "Velora/ZEZazuvodur/TokenState.h"
#include "support/DashboardStub.h"

using Velora::Value;
using Velora::ZEZazuvodur::Client;
namespace detail = Velora::ZEZazuvodur::client_detail;
using namespace VeloraTest;

namespace {

constexpr const char* CHALLENGE = "ch4ll3nge-S3CRET";
constexpr const char* API_KEY = "cvx1_K3YS3CRETK3YS3CRET";

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : {"https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) ::unsetenv(v);
        trust_dashboard_pki(root);
    }

    static Client::Options options(const std::string& url) {
        Client::Options o;
        o.callback_url = Value(url);
        o.challenge = Value(CHALLENGE);
        o.api_key = Value(API_KEY);
        o.scope = Value::list({Value("list-accts"), Value("create-acct")});
        return o;
    }

    // The text send_api_key raised, or nothing when it returned.
    static std::optional<std::string> failure(const Client::Options& o) {
        try {
            Client().send_api_key(o);
        } catch (const Velora::PlainError& e) {
            return std::string(e.what());
        }
        return std::nullopt;
    }

    ScratchRoot root{"dashboard-client"};
};

const auto OK_EMPTY = TlsServer::reply("200 OK", "", "");

}  // namespace

TEST_F(ClientTest, PostsTheKeyAsJsonWithTheChallengeInTheQuery) {
    TlsServer server(DashboardPki::get().localhost, {}, OK_EMPTY);
    EXPECT_EQ(failure(options(dashboard_url(server, "/callback?server=7#done"))), std::nullopt);

    ASSERT_EQ(server.requests().size(), 1u);
    const std::string request = server.requests().front();
    EXPECT_EQ(request.rfind("POST /callback?server=7&code=ch4ll3nge-S3CRET HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
    EXPECT_NE(request.find("\r\nAccept: application/json\r\n"), std::string::npos);
    Value body = Velora::JSON::Load(request_body(request));
    EXPECT_EQ(Velora::JSON::Dump(body),
              Velora::JSON::Dump(Value::map({{"api_key", Value(API_KEY)},
                                             {"token_name", Value(Velora::ZEZazuvodur::TokenState::FIRST_PARTY_TOKEN_NAME)},
                                             {"scope", Value::list({Value("list-accts"), Value("create-acct")})}})));
}

TEST_F(ClientTest, ChallengeJoinsTheQueryBeforeAnyFragment) {
    const std::pair<const char*, const char*> rows[] = {
        {"https://d.test/cb", "https://d.test/cb?code=a%2Fb%20c"},
        {"https://d.test/cb?x=1", "https://d.test/cb?x=1&code=a%2Fb%20c"},
        {"https://d.test/cb#frag", "https://d.test/cb?code=a%2Fb%20c#frag"},
        {"https://d.test/cb?x=1#f?g", "https://d.test/cb?x=1&code=a%2Fb%20c#f?g"},
        {"https://d.test/cb#f?g", "https://d.test/cb?code=a%2Fb%20c#f?g"},
    };
    for (const auto& [url, expected] : rows) EXPECT_EQ(detail::_url_with_challenge(url, "a/b c"), expected) << url;
}

TEST_F(ClientTest, RequiredOptionsAndTheHttpsScheme) {
    Client::Options o = options("https://localhost:9/cb");
    for (auto [name, member] : {std::pair{"callback_url", &Client::Options::callback_url},
                                std::pair{"challenge", &Client::Options::challenge},
                                std::pair{"api_key", &Client::Options::api_key},
                                std::pair{"scope", &Client::Options::scope}}) {
        Client::Options missing = o;
        missing.*member = std::nullopt;
        EXPECT_EQ(failure(missing), std::string(name) + std::string(Client::OPTION_REQUIRED));
        missing.*member = Value();  // null counts as undefined too
        EXPECT_EQ(failure(missing), std::string(name) + std::string(Client::OPTION_REQUIRED));
    }

    // Refused before any connection; the URL shown without its query or a password.
    TlsServer server(DashboardPki::get().localhost, {}, OK_EMPTY);
    const std::string port = std::to_string(server.port());
    const std::pair<std::string, std::string> refused[] = {
        {"http://localhost:" + port + "/cb", "http://localhost:" + port + "/cb"},
        {"javascript:alert(1)", "javascript:alert(1)"},
        {"", ""},
        {"http://user:pw@localhost:" + port + "/cb?code=old", "http://****@localhost:" + port + "/cb?****"},
        {"http://user:pa/ss@localhost:" + port + "/cb", "http://****@localhost:" + port + "/cb"},
        {"http://user:pa#ss@localhost:" + port + "/cb?code=old", "http://****@localhost:" + port + "/cb?****"},
        {"http://user:pa?ss@localhost:" + port + "/cb", "http://****@localhost:" + port + "/cb"},
        {"ftp://localhost/\r\nX: y", "ftp://localhost/\\x0d\\x0aX: y"},
    };
    for (const auto& [url, shown] : refused) {
        EXPECT_EQ(failure(options(url)), std::string(Client::NOT_HTTPS) + shown + std::string(Client::NOT_HTTPS_END));
    }
    EXPECT_EQ(server.requests().size(), 0u);

    // Empty texts are defined: only the scheme test stops them.
    Client::Options empty = options(dashboard_url(server));
    empty.challenge = Value("");
    empty.api_key = Value("");
    EXPECT_EQ(failure(empty), std::nullopt);
    // The scheme in capitals is https.
    std::string upper = dashboard_url(server);
    upper.replace(0, 5, "HTTPS");
    EXPECT_EQ(failure(options(upper)), std::nullopt);
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(ClientTest, TheDashboardsAnswers) {
    const std::string rejected(Client::REJECTED);
    struct Row {
        const char* what;
        TlsServer::Handler handler;
        std::optional<std::string> raised;
    };
    const Row rows[] = {
        {"empty body", OK_EMPTY, std::nullopt},
        {"empty object", TlsServer::reply("200 OK", "", "{}"), std::nullopt},
        {"empty errors", TlsServer::reply("200 OK", "", R"({"errors":[]})"), std::nullopt},
        {"null message", TlsServer::reply("200 OK", "", R"({"message":null})"), std::nullopt},
        {"other members", TlsServer::reply("201 Created", "", R"({"ok":true})"), std::nullopt},
        {"empty message", TlsServer::reply("200 OK", "", R"({"message":""})"),
         rejected + std::string(Client::NO_MESSAGE) + "\n"},
        {"a message", TlsServer::reply("200 OK", "", R"({"message":"server unknown"})"),
         rejected + "server unknown\n"},
        {"errors list", TlsServer::reply("200 OK", "", R"({"errors":[{"message":"a"},"b",["c"],{}],"message":"m"})"),
         rejected + "a;b\n"},
        {"errors without usable messages", TlsServer::reply("200 OK", "", R"({"errors":[{},[]]})"),
         rejected + std::string(Client::NO_MESSAGE) + "\n"},
        {"JSON list", TlsServer::reply("200 OK", "", "[1]"), rejected + std::string(Client::NOT_AN_OBJECT) + "\n"},
        {"not JSON", TlsServer::reply("200 OK", "", "<html>"), rejected + std::string(Client::NOT_AN_OBJECT) + "\n"},
        {"redirect", TlsServer::reply("302 Found", "Location: https://localhost:1/\r\n", ""),
         "OrbitDeck answered the API key with a redirect (HTTP 302 Found), which is not an acceptance."},
        {"500 with errors", TlsServer::reply("500 Internal Server Error", "", R"({"errors":["x","y"]})"),
         "x;y\n"},
        {"404 with a message", TlsServer::reply("404 Not Found", "", R"({"message":"no such server"})"),
         "no such server\n"},
        {"500 without detail", TlsServer::reply("500 Internal Server Error", "", "{}"),
         "OrbitDeck refused the API key with HTTP 500 (Internal Server Error).\n"},
        {"503 with a JSON list", TlsServer::reply("503 Busy", "", "[\"x\"]"),
         "OrbitDeck refused the API key with HTTP 503 (Busy).\n"},
        // 599 is the dashboard's status, not a failure inside the agent: its body stays out of the text.
        {"599 with a raw body", TlsServer::reply("599 Gone", "", "\r\n\x1b[2J" + std::string(20000, 'b')),
         "OrbitDeck refused the API key with HTTP 599 (Gone).\n"},
        {"599 with errors", TlsServer::reply("599 Gone", "", R"({"errors":["x"]})"), "x\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TlsServer server(DashboardPki::get().localhost, {}, row.handler);
        EXPECT_EQ(failure(options(dashboard_url(server))), row.raised);
        EXPECT_EQ(server.requests().size(), 1u);  // no retry, no redirect taken
    }
}

TEST_F(ClientTest, DashboardTextsAreBoundedAndCarryNoControlBytesOrSecrets) {
    const std::string long_text(5000, 'z');
    const std::pair<std::string, std::string> rows[] = {
        {R"({"message":"bad\u0000\r\nX-Injected: 1\u001b[31m"})", "bad\\x00\\x0d\\x0aX-Injected: 1\\x1b[31m"},
        {R"({"errors":[")" + long_text + R"("]})", std::string(Client::DASHBOARD_TEXT_LIMIT, 'z') + "..."},
        {std::string(R"({"message":"key )") + API_KEY + " for " + CHALLENGE + R"( refused"})", "key **** for **** refused"},
        // Masked before the cut: a secret across the bound leaves none of its characters.
        {R"({"message":")" + std::string(500, 'z') + "echo " + API_KEY + R"( end"})",
         std::string(500, 'z') + "echo **** en..."},
        {R"({"errors":[")" + std::string(500, 'z') + "code " + CHALLENGE + R"( end"]})",
         std::string(500, 'z') + "code **** en..."},
    };
    for (const auto& [body, shown] : rows) {
        for (const char* status : {"200 OK", "400 Bad Request"}) {
            SCOPED_TRACE(std::string(status) + " " + shown.substr(0, 20));
            TlsServer server(DashboardPki::get().localhost, {}, TlsServer::reply(status, "", body));
            auto raised = failure(options(dashboard_url(server)));
            ASSERT_TRUE(raised);
            const std::string lead = status[0] == '2' ? std::string(Client::REJECTED) : std::string();
            EXPECT_EQ(*raised, lead + shown + "\n");
        }
    }
}

TEST_F(ClientTest, TransportFailuresNameNeitherTheChallengeNorTheKey) {
    struct Row {
        const char* what;
        std::function<std::string()> url;  // starts what it needs
        const char* expected_piece;
    };
    std::unique_ptr<TlsServer> server;
    const Row rows[] = {
        {"refused connection", [] { return std::string("https://localhost:1/cb"); }, "localhost:1/cb?****"},
        {"CR LF in the URL", [] { return std::string("https://localhost:1/cb\r\nX: y"); }, "\\x0d\\x0a"},
        {"password in the URL", [] { return std::string("https://ops:pa55word@localhost:1/cb"); },
         "https://****@localhost:1/cb?****"},
        {"password with a raw slash", [] { return std::string("https://ops:pa55/word@localhost:1/cb"); },
         "https://****@localhost:1/cb"},
        {"password with a raw hash", [] { return std::string("https://ops:pa55#word@localhost:1/cb"); },
         "https://****@localhost:1/cb"},
        {"untrusted certificate",
         [&] {
             server = std::make_unique<TlsServer>(DashboardPki::get().untrusted, std::vector<TestCert>{}, OK_EMPTY);
             return dashboard_url(*server);
         },
         "certificate"},
        {"endless body",
         [&] {
             server = std::make_unique<TlsServer>(DashboardPki::get().localhost, std::vector<TestCert>{},
                                                  [](TlsConn& conn, const std::string&) {
                                                      conn.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
                                                      const std::string chunk(1 << 16, 'x');
                                                      while (conn.write(chunk)) {
                                                      }
                                                  });
             return dashboard_url(*server);
         },
         "exceeds the limit"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto raised = failure(options(row.url()));
        ASSERT_TRUE(raised);
        EXPECT_NE(raised->find(row.expected_piece), std::string::npos) << *raised;
        EXPECT_EQ(raised->find("S3CRET"), std::string::npos) << *raised;
        EXPECT_EQ(raised->find("pa55word"), std::string::npos) << *raised;
        EXPECT_EQ(raised->find('\r'), std::string::npos) << *raised;
        EXPECT_EQ(raised->back(), '\n');
        server.reset();
    }
}

TEST_F(ClientTest, AShortChallengeLeavesTheTextReadableAndTheURLMasked) {
    for (const char* challenge : {"c", "o", "%", "ab"}) {
        SCOPED_TRACE(challenge);
        Client::Options o = options("https://localhost:1/cb");
        o.challenge = Value(challenge);
        auto raised = failure(o);
        ASSERT_TRUE(raised);
        EXPECT_NE(raised->find("localhost:1/cb?****"), std::string::npos) << *raised;
        // Only the URL's query is hidden: no word lost a letter.
        std::size_t hidden = 0;
        for (std::size_t at = raised->find("****"); at != std::string::npos; at = raised->find("****", at + 4))
            ++hidden;
        EXPECT_EQ(hidden, 1u) << *raised;
    }
}

TEST_F(ClientTest, TheKeyPostVerifiesThePeerWhateverTheMarkerSays) {
    // A marker that counts (root-owned, not writable by others) turns verification off for other agents.
    std::filesystem::create_directories(root.under("/var/velora"));
    write_file(root.under(std::string(Velora::HTTP::NO_VERIFY_TOUCHFILE_PATH)), "", 0600);
    if (!Velora::HTTP::FastSSLVerify::no_verify_marker_present()) GTEST_SKIP() << "the marker needs root";
    TlsServer server(DashboardPki::get().untrusted, {}, OK_EMPTY);
    auto raised = failure(options(dashboard_url(server)));
    ASSERT_TRUE(raised);
    EXPECT_EQ(server.requests().size(), 0u);  // the key never left
}

TEST_F(ClientTest, ErrorsMessageRules) {
    EXPECT_EQ(detail::_errors_message(Value()), std::nullopt);
    EXPECT_EQ(detail::_errors_message(Value("text")), std::nullopt);
    EXPECT_EQ(detail::_errors_message(Value::list()), std::nullopt);
    EXPECT_EQ(detail::_errors_message(Velora::JSON::Load(R"([{"message":"a"},"b",["c"],{},"",{"message":""},7])")),
              "a;b;7");
    EXPECT_EQ(detail::_errors_message(Velora::JSON::Load(R"([{"message":null},""])")),
              std::string(Client::NO_MESSAGE));
    EXPECT_EQ(detail::_api_error_detail(""), "");
    EXPECT_EQ(detail::_api_error_detail("not json"), "");
    EXPECT_EQ(detail::_api_error_detail(R"({"message":"m","errors":[]})"), "m");
    EXPECT_EQ(detail::_api_error_detail(R"({"errors":[]})"), "");
}
