#include "Velora/Carp.h"

#include <gtest/gtest.h>

#include <string>

[[gnu::noinline]] std::string carp_test_caller(std::string_view message) {
    return Velora::Carp::safe_longmess(message);
}

TEST(CarpSafeLongmess, MessageThenFramesOfTheCallersEndingWithOneLineEnd) {
    for (std::string_view message : {"something failed", "ends with a line end\n", ""}) {
        std::string trace = carp_test_caller(message);
        ASSERT_GE(trace.size(), 2u);
        EXPECT_EQ(trace.back(), '\n');
        EXPECT_NE(trace[trace.size() - 2], '\n') << trace;
        std::string first = trace.substr(0, trace.find('\n'));
        if (!message.empty()) {
            EXPECT_EQ(first + "\n", std::string(message) + (message.back() == '\n' ? "" : "\n"));
        }
        // The first frame is the function that asked; Carp's own frames are left out.
        std::size_t frames = trace.find('\t');
        ASSERT_NE(frames, std::string::npos) << trace;
        EXPECT_EQ(trace.compare(frames, 17, "\tcarp_test_caller"), 0) << trace;
        EXPECT_EQ(trace.find("Velora::Carp::"), std::string::npos) << trace;
    }
}

TEST(CarpSafeLongmess, TraceTakenEarlierRendersLater) {
    auto trace = Velora::Carp::Trace::here();
    EXPECT_FALSE(trace.empty());
    std::string text = Velora::Carp::safe_longmess(trace, "later");
    EXPECT_EQ(text.rfind("later\n\t", 0), 0u) << text;
    EXPECT_NE(text.find("TestBody"), std::string::npos) << text;
}

TEST(CarpSanitizeLongmess, MaskingTable) {
    const std::string M(Velora::Carp::MASK);
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        // A listed function's quoted arguments go, both of them.
        {"\tVelora::Security::Authn::set_password('root', 'hunter2') called at x+0x1",
         "\tVelora::Security::Authn::set_password(" + M + ", " + M + ") called at x+0x1"},
        {"\tcheck_auth(\"user\", \"pw\") called at y", "\tcheck_auth(" + M + ", " + M + ") called at y"},
        // Without quotes nothing changes.
        {"\tVelora::Security::Authn::set_password(root, hunter2) called at x+0x1",
         "\tVelora::Security::Authn::set_password(root, hunter2) called at x+0x1"},
        // A quoted key names the line as sensitive, in either quotes.
        {"new user {'name' => 'bob', 'password' => 'pw'}", "new user {" + M + " => " + M + ", " + M + " => " + M + "}"},
        {R"(body {"api_key": "k-1", "x": 1})", "body {" + M + ": " + M + ", " + M + ": 1}"},
        {"call('Credential', 'c')", "call(" + M + ", " + M + ")"},
        // Neither listed key nor function: values stay.
        {"open('/etc/motd', 'r') failed", "open('/etc/motd', 'r') failed"},
        {"\tVelora::JSON::Load('data') called at z", "\tVelora::JSON::Load('data') called at z"},
        // A listed word outside quotes, in a function that is not listed, is no key.
        {"the key 'abc' was refused", "the key 'abc' was refused"},
        // An escaped quote stays inside its string.
        {R"(auth('it\'s', 'x'))", "auth(" + M + ", " + M + ")"},
        // An apostrophe between letters stays inside its text, in a value or
        // outside any: the value is masked whole.
        {"{'password' => 'O'Brien-secret'}", "{" + M + " => " + M + "}"},
        {"can't log in: {'password' => 'it's-me'}", "can't log in: {" + M + " => " + M + "}"},
        // A stray quote before the key does not shift which texts are values.
        {"5' tall {'password' => 'x'}", "5' tall {" + M + " => " + M + "}"},
        // A value never closed runs to the end of the line, escaped quotes and all.
        {"{'password' => 'hunter2", "{" + M + " => " + M},
        {R"({'password' => 'a\'b\'c)", "{" + M + " => " + M},
        {R"({"token": "abc, \"user\": \"bob)", "{" + M + ": " + M},
        // Keys holding a sensitive word, in any case, in either quotes.
        {"{'db_password' => 'a', 'user' => 'bob'}", "{" + M + " => " + M + ", " + M + " => " + M + "}"},
        {R"({"X-Api-Key": "k-1"})", "{" + M + ": " + M + "}"},
        {"login('auth_token', 'abc')", "login(" + M + ", " + M + ")"},
        {"{'Credentials' => {'user' => 'u'}}", "{" + M + " => {" + M + " => " + M + "}}"},
        {"{'session' => 's', 'cookie' => 'c'}", "{" + M + " => " + M + ", " + M + " => " + M + "}"},
        // A quoted key needs a separator after it: in running text it is none.
        {"the 'password' field was empty, 'x'", "the 'password' field was empty, 'x'"},
        // Function parts: a function item names the line only as a whole part.
        {"\tVelora::Security::Authn::check('u') called at x", "\tVelora::Security::Authn::check(" + M + ") called at x"},
        {"\tVelora::Security::Users::check('u') called at x", "\tVelora::Security::Users::check(" + M + ") called at x"},
        {"\tVelora::SECURITY_check('u') called at x", "\tVelora::SECURITY_check(" + M + ") called at x"},
        {"\tVelora::keyboard<int>::get('u') called at x", "\tVelora::keyboard<int>::get('u') called at x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Velora::Carp::sanitize_longmess(c.in), c.out + "\n") << c.in;
    }
    // Lines are kept apart, empty ones at the end dropped, one line end added.
    EXPECT_EQ(Velora::Carp::sanitize_longmess("a\n\nb\n\n\n"), "a\n\nb\n");
    EXPECT_EQ(Velora::Carp::sanitize_longmess(""), "\n");
}

TEST(CarpSafeLongmess, MessageTextIsMasked) {
    std::string trace = carp_test_caller("login('root', 'hunter2')");
    EXPECT_EQ(trace.find("hunter2"), std::string::npos) << trace;
    EXPECT_EQ(trace.rfind("login(" + std::string(Velora::Carp::MASK), 0), 0u) << trace;
}

TEST(CarpSensitiveKeys, NamedByTheKeyItems) {
    for (const char* key : {"password", "ROOT_PASS", "api_key", "salted", "credential", "secret", "authz",
                            // The sensitive word anywhere in the name, in any case.
                            "Password", "PASSWORD", "db_password", "new_password", "root_pass", "passphrase",
                            "api_secret", "client_secret", "auth_token", "access_token", "x-api-key", "credentials",
                            "token", "cookie", "Set-Cookie", "SESSION_ID", "challenge", "token_name_list"})
        EXPECT_TRUE(Velora::Carp::is_sensitive_key(key)) << key;
    for (const char* key : {"user", "name", "path", "expires", "server_guid", "create_time", "", "p-a-s-s"})
        EXPECT_FALSE(Velora::Carp::is_sensitive_key(key)) << key;
}

TEST(CarpSanitizeLongmess, MebibyteLines) {
    const std::string M(Velora::Carp::MASK);
    std::string words;
    while (words.size() < (1u << 20)) words += "key";
    struct Case {
        std::string in, out;
    } cases[] = {
        // A quoted run of key words that is no key (no closing quote, or no
        // separator after it) leaves the line as it is.
        {"'" + words, "'" + words},
        {"'" + words + "' is not a key, 'v'", "'" + words + "' is not a key, 'v'"},
        // A closed one is a key.
        {"'" + words + "' => 'v'", M + " => " + M},
        // A mebibyte value never closed is masked to the end.
        {"{'password' => '" + words, "{" + M + " => " + M},
    };
    for (const Case& c : cases) EXPECT_TRUE(Velora::Carp::sanitize_longmess(c.in) == c.out + "\n") << c.in.substr(0, 40);
}
