#include "Velora/HTTP/Client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
    };
    for (const Case& c : std::vector<Case>{
             {"wrong name", &pki->wrong_name, "good.test"},
             {"expired", &pki->expired, "good.test"},
             {"self-signed", &pki->self_signed, "good.test"},
             {"missing intermediate", &pki->via_intermediate, "good.test"},
             {"wildcard over an ICANN suffix", &pki->wild_co_uk, "shop.co.uk"},
             {"wildcard over a suffix of UTF-8 labels", &pki->wild_idn_suffix, "shop.xn--55qx5d.cn"},
         }) {
        SCOPED_TRACE(c.what);
        TlsServer server(*c.leaf, {}, OK);
        Client client(opts(server.port(), {c.host}));
        auto e = raised([&] { client.request("GET", url(c.host, server.port())); });
        ASSERT_TRUE(e);
        EXPECT_TRUE(e->isa(NETWORK_ERROR)) << e->type();
        EXPECT_EQ("GET", e->get("method").to_string());
        EXPECT_EQ(0u, server.bytes_received());
        EXPECT_TRUE(server.requests().empty());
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
              true, ""},  // libcurl refuses it itself past its cap on header size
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

    auto refused = raised([&] { client.request("GET", "https://user:password@127.0.0.1:1/"); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(std::string::npos, refused->to_string().find("password")) << refused->to_string();
}

TEST_F(HttpClientTest, MaskingUrlCredentials) {
    EXPECT_EQ("see https://****@h.test/p?q=a@b and ftp://x", mask_url_credentials("see https://u:p@h.test/p?q=a@b and ftp://x"));
    EXPECT_EQ("http://****@proxy:8080", mask_url_credentials("http://us@er:pa:ss@proxy:8080"));
    EXPECT_EQ("no urls", mask_url_credentials("no urls"));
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
