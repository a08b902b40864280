#include "Velora/HTTP/Client.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>

#include "Velora/PublicSuffix.h"
#include "support/Fixtures.h"
#include "support/TlsTest.h"

using namespace Velora;
using namespace Velora::HTTP;
using namespace VeloraTest;

namespace {

struct Pki {
    TestCert root = make_cert({"Velora Test Root"}, nullptr, true, -1, 365);
    TestCert intermediate = make_cert({"Velora Test Intermediate"}, &root, true, -1, 365);
    TestCert good = make_cert({"good.test", "second.test", "xn--bcher-kva.test"}, &root, false);
    TestCert via_intermediate = make_cert({"good.test"}, &intermediate, false);
    TestCert wrong_name = make_cert({"other.test"}, &root, false);
    TestCert expired = make_cert({"good.test"}, &root, false, -30, -1);
    TestCert self_signed = make_cert({"good.test"}, nullptr, false);
    TestCert wild_co_uk = make_cert({"*.co.uk"}, &root, false);
    TestCert wild_idn_suffix = make_cert({"*.xn--55qx5d.cn"}, &root, false);
    TestCert wild_ok = make_cert({"*.example.co.uk"}, &root, false);
    TestCert wild_private = make_cert({"*.github.io"}, &root, false);
    TestCert wild_co_uk_dot = make_cert({"*.co.uk."}, &root, false);
    TestCert wild_co_uk_upper_dots = make_cert({"*.CO.UK.."}, &root, false);
    // *.kawasaki.jp is itself a rule: each name under kawasaki.jp but city is a suffix.
    TestCert wild_kawasaki = make_cert({"*.kawasaki.jp"}, &root, false);
};

class HttpClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pki = new Pki(); }
    static void TearDownTestSuite() {
        delete pki;
        pki = nullptr;
    }
    void SetUp() override {
        for (const char* v : {"https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy", "no_proxy", "NO_PROXY"})
            ::unsetenv(v);
        ASSERT_EQ(0, std::system(("mkdir -p " + root.path() + "/etc/ssl/certs " + root.path() +
                                  "/usr/share/publicsuffix " + root.path() + "/var/velora")
                                     .c_str()));
        write_file(root.path() + std::string(CA_BUNDLE_PATH), pki->root.pem());
        write_file(PublicSuffix::list_source_path(), read_file("/usr/share/publicsuffix/public_suffix_list.dat"));
    }
    void TearDown() override {
        for (const char* v : {"https_proxy", "HTTPS_PROXY", "ALL_PROXY"}) ::unsetenv(v);
    }

    static AgentOptions opts(int port, std::vector<std::string> hosts = {"good.test", "second.test"}) {
        AgentOptions o;
        for (const auto& h : hosts) o.resolve.push_back(h + ":" + std::to_string(port) + ":127.0.0.1");
        o.timeout = 5;
        return o;
    }
    static std::string url(const std::string& host, int port, const std::string& path = "/") {
        return "https://" + host + ":" + std::to_string(port) + path;
    }

    // The error a request raised, or an empty error text when none.
    template <typename F>
    static std::optional<Exception::Error> raised(F&& f) {
        try {
            f();
        } catch (const Exception::Error& e) {
            return e;
        }
        return std::nullopt;
    }

    // Runs the disabled case DISABLED_<name> of this fixture in a process of
    // its own: the public-suffix list and the TLS library's configuration are
    // read once per process.
    static ProgramResult run_alone(const std::string& name, std::map<std::string, std::string> env = {}) {
        env.emplace("PATH", "/usr/bin:/bin");
        for (const char* v : {"TMPDIR", "ASAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char* value = std::getenv(v)) env.emplace(v, value);
        return run_program("/proc/self/exe",
                           {"--gtest_filter=HttpClientTest.DISABLED_" + name, "--gtest_also_run_disabled_tests"}, env);
    }
    static void expect_passed(const ProgramResult& r) {
        EXPECT_EQ(0, r.exit_status) << r.out << r.err;
        EXPECT_NE(std::string::npos, r.out.find("[  PASSED  ] 1 test")) << r.out << r.err;
    }

    static Pki* pki;
    ScratchRoot root{"https"};
};
Pki* HttpClientTest::pki = nullptr;

const auto OK = TlsServer::reply("200 OK", "Content-Type: text/plain\r\n", "hello");

TEST_F(HttpClientTest, GoodPeersAreServed) {
    struct Case {
        const char* what;
        const TestCert* leaf;
        bool send_intermediate;
        std::string host;
    };
    for (const Case& c : std::vector<Case>{
             {"leaf of the root", &pki->good, false, "good.test"},
             {"leaf with its intermediate", &pki->via_intermediate, true, "good.test"},
             {"wildcard under a registrable name", &pki->wild_ok, false, "www.example.co.uk"},
             {"wildcard under a PRIVATE suffix", &pki->wild_private, false, "user.github.io"},
             {"wildcard covering the exception to a wildcard rule", &pki->wild_kawasaki, false, "city.kawasaki.jp"},
         }) {
        SCOPED_TRACE(c.what);
        std::vector<TestCert> chain;
        if (c.send_intermediate) chain.push_back(pki->intermediate);
        TlsServer server(*c.leaf, chain, OK);
        Client client(opts(server.port(), {c.host}));
        EXPECT_TRUE(client.verify_SSL());
        auto r = client.request("GET", url(c.host, server.port(), "/x"));
        EXPECT_EQ(200, r.status());
        EXPECT_EQ("OK", r.reason());
        EXPECT_EQ("hello", r.content());
        EXPECT_EQ("HTTP/1.1", r.protocol());
        EXPECT_TRUE(r.success());
        EXPECT_EQ("text/plain", r.header("content-TYPE").to_string());
        EXPECT_TRUE(r.redirects().empty());
        EXPECT_TRUE(r.TO_JSON().get("redirects").is_absent());
        ASSERT_EQ(1u, server.requests().size());
        EXPECT_EQ(0u, server.requests()[0].rfind("GET /x HTTP/1.1\r\n", 0));
    }
}

TEST_F(HttpClientTest, BadPeersAreRefusedBeforeAnyRequestByte) {
    struct Case {
        const char* what;
        const TestCert* leaf;
        std::string host;
        std::string text;  // part of the error, when the agent's own check refused
    };
    for (const Case& c : std::vector<Case>{
             {"wrong name", &pki->wrong_name, "good.test", ""},
             {"expired", &pki->expired, "good.test", ""},
             {"self-signed", &pki->self_signed, "good.test", ""},
             {"missing intermediate", &pki->via_intermediate, "good.test", ""},
             {"wildcard over an ICANN suffix", &pki->wild_co_uk, "shop.co.uk",
              "“*.co.uk” is a wildcard over the public suffix “co.uk”"},
             {"wildcard over a suffix of UTF-8 labels", &pki->wild_idn_suffix, "shop.xn--55qx5d.cn",
              "over the public suffix “xn--55qx5d.cn”"},
             {"wildcard over a suffix, with the root's dot", &pki->wild_co_uk_dot, "victim.co.uk",
              "“*.co.uk.” is a wildcard over the public suffix “co.uk”"},
             {"wildcard over a suffix, in capitals with two dots", &pki->wild_co_uk_upper_dots, "victim.co.uk",
              "over the public suffix “co.uk”"},
             {"wildcard covering a public suffix", &pki->wild_kawasaki, "foo.kawasaki.jp",
              "“*.kawasaki.jp” would cover “foo.kawasaki.jp”, which is a public suffix"},
         }) {
        SCOPED_TRACE(c.what);
        TlsServer server(*c.leaf, {}, OK);
        Client client(opts(server.port(), {c.host}));
        auto e = raised([&] { client.request("GET", url(c.host, server.port())); });
        ASSERT_TRUE(e);
        EXPECT_TRUE(e->isa(NETWORK_ERROR)) << e->type();
        EXPECT_EQ("GET", e->get("method").to_string());
        EXPECT_NE(std::string::npos, e->get("error").to_string().find(c.text)) << e->get("error").to_string();
        EXPECT_EQ(0u, server.bytes_received());
        EXPECT_TRUE(server.requests().empty());
    }
}

// The agent's own failures and a peer's status 599 are told apart; a peer's
// texts reach an error's text bounded, without control bytes.
TEST_F(HttpClientTest, APeersStatus599IsAStatusAndItsTextsAreBounded) {
    const std::string body = "\r\n\x1b[2J" + std::string(1 << 20, 'b');
    struct Case {
        const char* what;
        std::string reason;
        std::string shown;  // the reason as the error holds and shows it
    };
    for (const Case& c : std::vector<Case>{
             {"a plain reason", "Network Gone", "Network Gone"},
             {"escape bytes in the reason", "Bad\x1b[31mThing\x7f", "Bad\\x1b[31mThing\\x7f"},
             {"a long reason", std::string(5000, 'r'), std::string(PEER_TEXT_LIMIT, 'r') + "..."},
         }) {
        SCOPED_TRACE(c.what);
        TlsServer server(pki->good, {}, TlsServer::reply("599 " + c.reason, "", body));
        Client client(opts(server.port()));
        auto r = client.request("GET", url("good.test", server.port()));
        EXPECT_EQ(599, r.status());
        EXPECT_EQ(c.reason, r.reason());
        EXPECT_EQ(body, r.content());
        EXPECT_TRUE(r.TO_JSON().get(INTERNAL_FAILURE_FIELD).is_absent());

        client.die_on_http_error();
        auto e = raised([&] { client.request("GET", url("good.test", server.port())); });
        ASSERT_TRUE(e);
        EXPECT_TRUE(e->isa(STATUS_ERROR)) << e->type();
        EXPECT_EQ(599, e->status().to_int());
        EXPECT_EQ(c.shown, e->reason().to_string());
        EXPECT_EQ(body, e->content().to_string());
        const std::string text = e->to_string();
        EXPECT_NE(std::string::npos, text.find("(599 " + c.shown + ")")) << text;
        EXPECT_EQ(std::string::npos, text.find_first_of("\r\n\x1b\x7f")) << text;
        EXPECT_LT(text.size(), 1000u);
    }
}

TEST_F(HttpClientTest, StatusErrorsAreTypedOnlyWhenAsked) {
    TlsServer server(pki->good, {}, [](TlsConn& conn, const std::string& req) {
        std::string path = req.substr(req.find(' ') + 1);
        path = path.substr(0, path.find(' '));
        std::string status = path == "/missing" ? "404 Not Found" : path == "/moved" ? "302 Found" : "200 OK";
        conn.write("HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
    });
    Client plain(opts(server.port()));
    EXPECT_EQ(404, plain.request("GET", url("good.test", server.port(), "/missing")).status());

    AgentOptions o = opts(server.port());
    o.max_redirect = 0;
    Client client = Client(o).die_on_http_error();
    EXPECT_TRUE(client.dies_on_http_error());
    EXPECT_EQ(200, client.request("GET", url("good.test", server.port(), "/")).status());
    EXPECT_EQ(302, client.request("GET", url("good.test", server.port(), "/moved")).status());
    auto e = raised([&] { client.request("POST", url("good.test", server.port(), "/missing"), {{}, "x"}); });
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->isa(STATUS_ERROR));
    EXPECT_EQ(404, e->status().to_int());
    EXPECT_EQ("Not Found", e->reason().to_string());
    EXPECT_EQ("{}", e->content().to_string());
    EXPECT_EQ("application/json", e->get("content_type").to_string());
    EXPECT_EQ("POST", e->get("method").to_string());
    EXPECT_EQ(url("good.test", server.port(), "/missing"), e->get("url").to_string());
    EXPECT_TRUE(e->get("headers").is_map());
    EXPECT_TRUE(e->get("redirects").is_list());
    std::vector<std::string> keys;
    for (const auto& [k, v] : e->params()) keys.push_back(k);
    EXPECT_EQ((std::vector<std::string>{"method", "content_type", "content", "status", "reason", "url", "headers",
                                        "redirects"}),
              keys);
    client.return_on_http_error();
    EXPECT_EQ(404, client.request("GET", url("good.test", server.port(), "/missing")).status());
}

// Routes: /a -> /b (302) -> second.test/c (301) -> 200; /post -> 303 /got;
// /loop -> /loop; /plain -> an http URL.
TlsServer::Handler router(int& port) {
    return [&port](TlsConn& conn, const std::string& req) {
        std::string path = req.substr(req.find(' ') + 1);
        path = path.substr(0, path.find(' '));
        auto redirect = [&](const std::string& status, const std::string& to) {
            conn.write("HTTP/1.1 " + status + "\r\nLocation: " + to + "\r\nContent-Length: 0\r\n\r\n");
        };
        if (path == "/a") return redirect("302 Found", "/b");
        if (path == "/b") return redirect("301 Moved Permanently", "https://second.test:" + std::to_string(port) + "/c");
        if (path == "/post" || path == "/post302") return redirect(path == "/post" ? "303 See Other" : "302 Found", "/got");
        if (path == "/loop") return redirect("307 Temporary Redirect", "/loop");
        if (path == "/plain") return redirect("302 Found", "http://good.test:" + std::to_string(port) + "/x");
        if (path == "/hostile")
            return redirect("302 Found", "http://u:pw@good.test/\x1b[2J" + std::string(1000, 'l'));
        conn.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(path.size()) + "\r\n\r\n" + path);
    };
}

TEST_F(HttpClientTest, RedirectsAreFollowedAndRecordedInOrder) {
    int port = 0;
    TlsServer server(pki->good, {}, router(port));
    port = server.port();
    Client client(opts(port));
    client.set_default_header("X-Default", Value("d"));
    RequestOptions ro;
    ro.headers.set("X-Secret", Value("s"));
    auto r = client.request("GET", url("good.test", port, "/a"), ro);
    EXPECT_EQ(200, r.status());
    EXPECT_EQ("/c", r.content());
    EXPECT_EQ(url("second.test", port, "/c"), r.url());
    auto hops = r.redirects();
    ASSERT_EQ(2u, hops.size());
    EXPECT_EQ(url("good.test", port, "/a"), hops[0].url());
    EXPECT_EQ(302, hops[0].status());
    EXPECT_EQ(url("good.test", port, "/b"), hops[1].url());
    EXPECT_EQ(301, hops[1].status());
    EXPECT_EQ(2u, r.TO_JSON().get("redirects").size());
    auto reqs = server.requests();
    ASSERT_EQ(3u, reqs.size());
    // The caller's headers go to the first host only.
    EXPECT_NE(std::string::npos, reqs[1].find("X-Secret: s"));
    EXPECT_NE(std::string::npos, reqs[1].find("x-default: d"));
    EXPECT_EQ(std::string::npos, reqs[2].find("X-Secret"));
    EXPECT_EQ(std::string::npos, reqs[2].find("x-default"));
}

TEST_F(HttpClientTest, WhichRedirectsAreFollowed) {
    int port = 0;
    TlsServer server(pki->good, {}, router(port));
    port = server.port();
    Client client(opts(port));
    RequestOptions body{Map{{"Content-Type", Value("application/json")}}, std::string("{\"k\":1}")};

    // 303 turns a POST into a GET without a body.
    auto r = client.request("POST", url("good.test", port, "/post"), body);
    EXPECT_EQ("/got", r.content());
    auto reqs = server.requests();
    EXPECT_EQ(0u, reqs.back().rfind("GET /got HTTP/1.1\r\n", 0));
    EXPECT_EQ(std::string::npos, reqs.back().find("{\"k\":1}"));
    EXPECT_EQ(std::string::npos, reqs.back().find("Content-Type"));

    // Other redirects of a POST come back as they are.
    EXPECT_EQ(302, client.request("POST", url("good.test", port, "/post302"), body).status());

    // The limit: the last redirect answer is returned with its hops.
    auto loop = client.request("GET", url("good.test", port, "/loop"));
    EXPECT_EQ(307, loop.status());
    EXPECT_EQ(static_cast<std::size_t>(DEFAULT_MAX_REDIRECT), loop.redirects().size());

    // Never from https to anything else.
    const std::size_t before = server.requests().size();
    auto e = raised([&] { client.request("GET", url("good.test", port, "/plain")); });
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->isa(NETWORK_ERROR));
    EXPECT_NE(std::string::npos, e->get("error").to_string().find("not https")) << e->get("error").to_string();
    ASSERT_EQ(1u, e->get("redirects").size());
    EXPECT_EQ(before + 1, server.requests().size());

    // The peer's Location reaches the text masked, bounded and escaped.
    auto hostile = raised([&] { client.request("GET", url("good.test", port, "/hostile")); });
    ASSERT_TRUE(hostile);
    const std::string text = hostile->get("error").to_string();
    EXPECT_NE(std::string::npos, text.find("was refused: http://****@good.test/\\x1b[2Jlll")) << text;
    EXPECT_EQ(std::string::npos, text.find_first_of("\x1b\r\n")) << text;
    EXPECT_EQ(std::string::npos, text.find("pw")) << text;
    EXPECT_LT(text.size(), 400u);
}

TEST_F(HttpClientTest, LimitsEndRequestsWithTransportErrors) {
    struct Case {
        const char* what;
        TlsServer::Handler handler;
        bool handshake;
        const char* text;
    };
    const std::string chunk(64 * 1024, 'x');
    for (const Case& c : std::vector<Case>{
             {"endless body",
              [&](TlsConn& conn, const std::string&) {
                  conn.write("HTTP/1.1 200 OK\r\n\r\n");
                  while (conn.write(chunk)) {
                  }
              },
              true, "exceeds the limit of 1048576 bytes"},
             {"announced body too large",
              TlsServer::reply("200 OK", "", std::string(2 * 1024 * 1024, 'y')), true, "exceeds the limit"},
             {"10 MiB header",
              [](TlsConn& conn, const std::string&) {
                  conn.write("HTTP/1.1 200 OK\r\nX-Big: " + std::string(10 * 1024 * 1024, 'h') + "\r\n\r\n");
              },
              true, "A response header line exceeds the limit of 102400 bytes."},
             {"header line just over libcurl's limit",
              [](TlsConn& conn, const std::string&) {
                  conn.write("HTTP/1.1 200 OK\r\nX-Big: " + std::string(100 * 1024, 'h') + "\r\n\r\n");
              },
              true, "A response header line exceeds the limit of 102400 bytes."},
             {"endless header block",
              [](TlsConn& conn, const std::string&) {
                  conn.write("HTTP/1.1 200 OK\r\n");
                  while (conn.write("X-More: " + std::string(1000, 'm') + "\r\n")) {
                  }
              },
              true, "The response headers exceed the limit of 262144 bytes."},
             {"silent before the handshake", nullptr, false, "Timed out"},
             {"silent after the request", [](TlsConn& conn, const std::string&) { conn.hold(); }, true, "Timed out"},
         }) {
        SCOPED_TRACE(c.what);
        TlsServer server(pki->good, {}, c.handler, c.handshake);
        AgentOptions o = opts(server.port());
        o.timeout = 1;
        o.max_size = 1024 * 1024;
        Client client(o);
        auto e = raised([&] { client.request("GET", url("good.test", server.port())); });
        ASSERT_TRUE(e);
        EXPECT_TRUE(e->isa(NETWORK_ERROR));
        EXPECT_NE(std::string::npos, e->get("error").to_string().find(c.text)) << e->get("error").to_string();
    }
}

TEST_F(HttpClientTest, BadRequestsAreRefusedBeforeAnyByteIsSent) {
    TlsServer server(pki->good, {}, OK);
    Client client(opts(server.port()));
    const std::string good = url("good.test", server.port());
    struct Case {
        const char* what;
        std::string method, url;
        RequestOptions options;
    };
    for (const Case& c : std::vector<Case>{
             {"CR LF in the URL", "GET", good + "\r\nX-Injected: 1", {}},
             {"space in the URL", "GET", good + "a b", {}},
             {"plain http", "GET", "http://good.test:" + std::to_string(server.port()) + "/", {}},
             {"other scheme", "GET", "ftp://good.test/", {}},
             {"method with a space", "GE T", good, {}},
             {"CR LF in a header value", "GET", good, {Map{{"X-A", Value("v\r\nX-Injected: 1")}}, {}}},
             {"NUL in a header value", "GET", good, {Map{{"X-A", Value(std::string("v\0w", 3))}}, {}}},
             {"colon in a header name", "GET", good, {Map{{"X-A: b", Value("v")}}, {}}},
             {"LF in a header name", "GET", good, {Map{{"X-A\nB", Value("v")}}, {}}},
         }) {
        SCOPED_TRACE(c.what);
        auto e = raised([&] { client.request(c.method, c.url, c.options); });
        ASSERT_TRUE(e);
        EXPECT_TRUE(e->isa(NETWORK_ERROR));
    }
    EXPECT_EQ(0, server.handshakes());
}

TEST_F(HttpClientTest, IdnHostsAndCredentialsOfUrls) {
    TlsServer server(pki->good, {}, [](TlsConn& conn, const std::string& req) {
        const bool authorized = req.find("Authorization: Basic dXNlcjpwYXNzd29yZA==") != std::string::npos;
        conn.write(authorized ? "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"
                              : "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    });
    Client client(opts(server.port(), {"xn--bcher-kva.test", "good.test"}));
    EXPECT_EQ(200, client.request("GET", url("bücher.test", server.port())).status());
    EXPECT_NE(std::string::npos, server.requests().back().find("Host: xn--bcher-kva.test:"));

    client.die_on_http_error();
    const std::string with_user = "https://user:password@good.test:" + std::to_string(server.port()) + "/";
    auto e = raised([&] { client.request("GET", with_user); });
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->isa(STATUS_ERROR));  // the credentials were sent
    const std::string text = e->to_string() + e->get("url").to_string();
    EXPECT_EQ(std::string::npos, text.find("password")) << text;
    EXPECT_NE(std::string::npos, text.find("https://****@good.test")) << text;

    // Refused URLs, also malformed ones, never show the password.
    for (const std::string& bad : {std::string("https://user:password@127.0.0.1:1/"),
                                   std::string("https://user:pass/word@good.test:1/"),
                                   std::string("https://user:pass#word@good.test:1/"),
                                   std::string("https://user:pass?word@good.test:1/"),
                                   std::string("https://user:password@good.test:1/") + std::string(300, 'p'),
                                   std::string("http://user:pass/word@good.test:1/")}) {
        SCOPED_TRACE(bad);
        auto refused = raised([&] { client.request("GET", bad); });
        ASSERT_TRUE(refused);
        const std::string shown = refused->to_string() + refused->get("url").to_string();
        EXPECT_EQ(std::string::npos, shown.find("pass")) << shown;
        EXPECT_EQ(std::string::npos, shown.find("word@")) << shown;
    }
}

TEST_F(HttpClientTest, MaskingUrlCredentials) {
    const std::pair<std::string, std::string> rows[] = {
        {"see https://u:p@h.test/p?q=a@b and ftp://x", "see https://****@h.test/p?q=a@b and ftp://x"},
        {"http://us@er:pa:ss@proxy:8080", "http://****@proxy:8080"},
        {"no urls", "no urls"},
        {"https://user:pa/ss@h.test/p", "https://****@h.test/p"},
        {"https://user:pa#ss@h.test/p#f", "https://****@h.test/p#f"},
        {"https://user:pa?ss@h.test/p", "https://****@h.test/p"},
        {"https://user:/ss@h.test/", "https://****@h.test/"},
        {"https://user:pa/s/s@h.test/p and https://v:w@i.test", "https://****@h.test/p and https://****@i.test"},
        {"\"https://user:pa/ss@h.test\"", "\"https://****@h.test\""},
        // A port, an address literal, or no "@" in the URL: nothing is a password.
        {"https://h.test:8443/p?q=a@b", "https://h.test:8443/p?q=a@b"},
        {"https://[::1]/x@y", "https://[::1]/x@y"},
        {"https://h.test/a:b/c@d", "https://h.test/a:b/c@d"},
        {"https://user:pa/ss", "https://user:pa/ss"},
        {"https://user:pa/ss @h.test", "https://user:pa/ss @h.test"},
    };
    for (const auto& [text, masked] : rows) EXPECT_EQ(masked, mask_url_credentials(text)) << text;
    // Masked, then cut and escaped.
    EXPECT_EQ("https://****@h.test/" + std::string(PEER_TEXT_LIMIT - 20, 'p') + "...",
              shown_url("https://user:" + std::string(300, 's') + "@h.test/" + std::string(400, 'p')));
    EXPECT_EQ("https://****@h.test/\\x1b", shown_url("https://u:p/w@h.test/\x1b"));
}

TEST_F(HttpClientTest, HttpsProxyTunnelsToAVerifiedOrigin) {
    ConnectProxy proxy;
    TlsServer good(pki->good, {}, OK);
    TlsServer bad(pki->wrong_name, {}, OK);
    ::setenv("ALL_PROXY", "http://127.0.0.1:1", 1);  // never read
    Client direct(opts(good.port()));
    EXPECT_EQ(200, direct.request("GET", url("good.test", good.port())).status());

    ::setenv("HTTPS_PROXY", ("http://puser:psecret@127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
    AgentOptions o;  // no resolve entries: the proxy finds the origin
    o.timeout = 5;
    Client client(o);
    EXPECT_EQ(200, client.request("GET", url("good.test", good.port())).status());
    auto heads = proxy.heads();
    ASSERT_EQ(1u, heads.size());
    EXPECT_EQ(0u, heads[0].rfind("CONNECT good.test:" + std::to_string(good.port()) + " HTTP/1.1\r\n", 0));
    EXPECT_NE(std::string::npos, heads[0].find("Proxy-Authorization: Basic"));

    auto e = raised([&] { client.request("GET", url("good.test", bad.port())); });
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->isa(NETWORK_ERROR));
    EXPECT_EQ(0u, bad.bytes_received());

    ::setenv("https_proxy", "http://puser:psecret@127.0.0.1:1", 1);  // the lower-case name wins
    auto down = raised([&] { client.request("GET", url("good.test", good.port())); });
    ASSERT_TRUE(down);
    EXPECT_EQ(std::string::npos, down->to_string().find("psecret")) << down->to_string();
}

TEST_F(HttpClientTest, TheNoVerifyMarker) {
    TlsServer server(pki->self_signed, {}, OK);
    const std::string marker = root.path() + std::string(NO_VERIFY_TOUCHFILE_PATH);
    Client before(opts(server.port()));
    struct Case {
        const char* what;
        std::function<void()> make;
        bool counts;
    };
    for (const Case& c : std::vector<Case>{
             {"root-owned regular file", [&] { write_file(marker, ""); }, true},
             {"writable by others", [&] { write_file(marker, "", 0666), ::chmod(marker.c_str(), 0666); }, false},
             {"owned by another user", [&] { write_file(marker, ""), (void)::chown(marker.c_str(), 65534, 65534); }, false},
             {"a symlink", [&] { write_file(root / "m", ""), (void)::symlink((root / "m").c_str(), marker.c_str()); }, false},
             {"a directory", [&] { (void)::mkdir(marker.c_str(), 0755); }, false},
         }) {
        SCOPED_TRACE(c.what);
        c.make();
        EXPECT_EQ(c.counts, FastSSLVerify::no_verify_marker_present());
        CapturedLog log;
        Client agent(opts(server.port()));
        EXPECT_EQ(c.counts ? 1u : 0u, log.messages("warn").size());
        EXPECT_EQ(!c.counts, agent.verify_SSL());
        auto e = raised([&] { agent.request("GET", url("good.test", server.port())); });
        EXPECT_EQ(!c.counts, e.has_value());
        ::unlink(marker.c_str());
        ::rmdir(marker.c_str());
    }
    write_file(marker, "");
    AgentOptions o = opts(server.port());
    o.verify_SSL = true;  // the caller's choice wins
    EXPECT_TRUE(Client(o).verify_SSL());
    EXPECT_TRUE(before.verify_SSL());  // made before the marker
    EXPECT_TRUE(raised([&] { before.request("GET", url("good.test", server.port())); }));
}

TEST_F(HttpClientTest, WithoutThePublicSuffixListEveryWildcardIsRefused) { expect_passed(run_alone("WithoutTheList")); }

TEST_F(HttpClientTest, DISABLED_WithoutTheList) {
    const std::string source = PublicSuffix::list_source_path();
    ASSERT_EQ(0, ::unlink(source.c_str()));
    struct Case {
        const TestCert* leaf;
        std::string host;
        bool served;
    };
    for (const Case& c : std::vector<Case>{
             {&pki->wild_ok, "www.example.co.uk", false},
             {&pki->wild_private, "user.github.io", false},
             {&pki->good, "good.test", true},  // no wildcard: no list needed
         }) {
        SCOPED_TRACE(c.host);
        TlsServer server(*c.leaf, {}, OK);
        Client client(opts(server.port(), {c.host}));
        auto e = raised([&] { client.request("GET", url(c.host, server.port())); });
        EXPECT_EQ(!c.served, e.has_value());
        if (c.served) continue;
        ASSERT_TRUE(e);
        EXPECT_TRUE(e->isa(NETWORK_ERROR)) << e->type();
        const std::string text = e->get("error").to_string();
        EXPECT_NE(std::string::npos, text.find(std::string(PublicSuffix::NO_LIST_TEXT) + " It was looked for at “" +
                                               source + "”: No such file or directory."))
            << text;
        EXPECT_EQ(0u, server.bytes_received());
    }
}

TEST_F(HttpClientTest, WeakKeysAreRefusedWhateverTheSystemAllows) {
    ScratchDir dir;
    write_file(dir / "lax.cnf",
               "openssl_conf = lax\n[lax]\nssl_conf = ssl\n[ssl]\nsystem_default = defaults\n"
               "[defaults]\nCipherString = DEFAULT:@SECLEVEL=1\n");
    expect_passed(run_alone("WeakKeys", {{"OPENSSL_CONF", dir / "lax.cnf"}}));
}

TEST_F(HttpClientTest, DISABLED_WeakKeys) {
    // The system's setting in this process lets a 1024-bit RSA key through.
    SSL_CTX* probe = SSL_CTX_new(TLS_client_method());
    ASSERT_TRUE(probe);
    EXPECT_EQ(1, SSL_CTX_get_security_level(probe));
    SSL_CTX_free(probe);
    const TestCert weak = make_cert({"good.test"}, &pki->root, false, -1, 30, 1024);
    const TestCert strong = make_cert({"good.test"}, &pki->root, false, -1, 30, 2048);
    {
        TlsServer server(strong, {}, OK);
        EXPECT_EQ(200, Client(opts(server.port())).request("GET", url("good.test", server.port())).status());
    }
    TlsServer server(weak, {}, OK);
    Client client(opts(server.port()));
    auto e = raised([&] { client.request("GET", url("good.test", server.port())); });
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->isa(NETWORK_ERROR)) << e->type();
    EXPECT_EQ(0u, server.bytes_received());
}

TEST_F(HttpClientTest, AgentStateDefaultHeadersAndErrno) {
    AgentOptions o;
    o.SSL_options.SSL_ca_file = "/nowhere/ca.pem";
    o.connect_timeout = 3;
    const AgentOptions copy = o;
    Client client(o);
    EXPECT_EQ(nullptr, o.SSL_options.SSL_verifycn_publicsuffix);
    EXPECT_EQ(copy.SSL_options.SSL_ca_file, o.SSL_options.SSL_ca_file);
    EXPECT_EQ(&PublicSuffix::get_io_socket_ssl_publicsuffix_handle(), client.SSL_options().SSL_verifycn_publicsuffix);
    EXPECT_EQ("/nowhere/ca.pem", client.SSL_options().SSL_ca_file);
    EXPECT_EQ(3, client.connect_timeout());

    EXPECT_EQ(1, client.set_default_header("X-Api-Key", Value("k")));
    EXPECT_EQ("k", client.options().default_headers.get("x-api-key").to_string());
    EXPECT_EQ("k", client.delete_default_header("X-API-KEY").to_string());
    EXPECT_TRUE(client.delete_default_header("x-api-key").is_absent());

    errno = EDOM;
    EXPECT_TRUE(raised([&] { client.request("GET", "https://127.0.0.1:1/"); }));
    EXPECT_EQ(EDOM, errno);
}

}  // namespace
