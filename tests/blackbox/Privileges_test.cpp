// Who the CGI serves: only callers whose privilege set grants `all`.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "Velora/JSON.h"
#include "Velora/Logger.h"
#include "Velora/Reseller.h"
#include "Velora/Security/Authn/APITokens.h"
#include "Velora/Security/Authn/ApiTokenRecord.h"
#include "Velora/ZEZazuvodur/Endpoint.h"
#include "support/FifoUnblocker.h"
#include "support/Fixtures.h"
#include "support/TestSupport.h"

namespace Endpoint = Velora::ZEZazuvodur::Endpoint;
using Velora::Map;
using Velora::Value;

namespace {

// GoogleTest builds a new fixture object for each test, so every test starts with its own scratch
// root and no file from another test. A test writes the reseller and token files first and then
// calls status(), which runs the program on that root: the files and the two environment variables
// are all that reaches it.
class PrivilegesTest : public ::testing::Test {
protected:
    void write(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        VeloraTest::write_file(path, text, 0600);
    }
    // Gives boss the full privilege, clerk two lesser ones, and root two API tokens. A test that
    // expects any of these callers must call it before status(), since the program reads what is
    // on disk when it runs.
    void seed() {
        std::string dir = root_.under(Velora::Reseller::RESELLERS_DIR);
        write(dir + "/boss.json", R"({"all":1})");
        write(dir + "/clerk.json", R"({"list-accts":1,"create-acct":1})");
        Map records;
        auto add = [&](const std::string& name, Value acls) {
            Value rec = Value::map({{"name", Value(name)}, {"create_time", Value(1767000000)}});
            // An undefined value leaves the key out of the record altogether. That is how "full"
            // differs from "one": with no acls list it takes nothing from root, while "one" cuts
            // root down to list-accts.
            if (acls.is_defined()) rec.set("acls", acls);
            // The record is keyed by the digest of the secret, for example of "secret-one", while
            // status() passes only the name "one", which the record holds in its name field.
            records.set(Velora::Security::Authn::token_digest("secret-" + name), rec);
        };
        add("one", Value::list({Value("list-accts")}));
        add("full", Value());
        write(Velora::Security::Authn::APITokens::detail::get_filename("corvinex", "root"),
              Velora::JSON::Dump(Value::map({{"tokens", Value(std::move(records))}})));
    }
    VeloraTest::ProgramResult status(const std::string& user, const std::string& token) {
        std::map<std::string, std::string> env = {{"REQUEST_METHOD", "GET"}};
        // An empty user or token leaves its variable unset instead of setting it to an empty text,
        // so the row with two empty names is a request without any caller.
        if (!user.empty()) env["REMOTE_USER"] = user;
        if (!token.empty()) env["CVX_API_TOKEN_NAME"] = token;
        return VeloraTest::run_cgi(root_.path(), env);
    }
    VeloraTest::ScratchRoot root_{"privileges"};
};

}  // namespace

// A token narrows its user: root alone is served, yet root with "one" is refused, and so is root
// with "stranger", a name no record has. "nobody" has no reseller file at all.
TEST_F(PrivilegesTest, OnlyHoldersOfAllAreServed) {
    seed();
    struct Row {
        std::string user, token;
        bool served;
    } rows[] = {
        {"", "", false},          {"root", "", true},       {"boss", "", true},
        {"clerk", "", false},     {"root", "one", false},   {"root", "stranger", false},
        {"root", "full", true},   {"nobody", "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.user + "/" + row.token);
        auto r = status(row.user, row.token);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        // A refusal is still a normal reply with exit status 0, so only the header block and the
        // reason tell the two outcomes apart.
        std::string head(row.served ? Endpoint::HEADER_BLOCK : Endpoint::REFUSAL_HEADER_BLOCK);
        EXPECT_EQ(r.out.substr(0, head.size()), head);
        if (!row.served) {
            EXPECT_EQ(Velora::JSON::Load(std::string_view(r.out).substr(head.size())).get("metadata").get("reason"),
                      Value(Endpoint::REFUSAL_REASON));
        }
    }
}

// A caller whose privileges cannot be established holds none: the refusal,
// and the cause in the log once.
TEST_F(PrivilegesTest, ACallerWhosePrivilegesCannotBeEstablishedIsRefused) {
    // Makes the token "full" exist, so the rows that use it are refused for the user's name and
    // not for an unknown token. It also creates the directory that mkfifo needs.
    seed();
    const std::string resellers = root_.under(Velora::Reseller::RESELLERS_DIR);
    write(resellers + "/loose.json", R"({"all":1})");
    // The file's text grants everything, so only its mode can cause the refusal: 0620 lets the
    // group write to it. The mode is set after the write, which uses 0600.
    ASSERT_EQ(::chmod((resellers + "/loose.json").c_str(), 0620), 0);
    ASSERT_EQ(::mkfifo((resellers + "/piped.json").c_str(), 0600), 0);
    // The 251-letter name is the shortest that fails by length: with ".json" it makes 256 bytes,
    // one more than the usual limit of 255 for a file name. The first four would step out of the
    // directory or name no plain file in it.
    struct Row {
        std::string user, token, cause;
    } rows[] = {
        {"../root", "full", "cannot name"},
        {"a/b", "", "cannot name"},
        {"..", "", "cannot name"},
        {".", "full", "cannot name"},
        {std::string(251, 'u'), "", "cannot name"},
        {std::string(100000, 'u'), "", "cannot name"},
        {"loose", "", "not owned and written by root alone"},
        {"piped", "", "not a regular file"},
    };
    const std::string log_file = root_.under(Velora::Logger::STD_LOG_FILE);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.user.substr(0, 20) + "/" + row.token);
        // Each row starts without a log, so the count below covers this request alone. Removing a
        // file that does not exist is no error.
        std::filesystem::remove(log_file);
        // Must exist before the request starts, because opening a FIFO for reading normally blocks
        // until a writer comes, and the test would then hang instead of failing.
        VeloraTest::FifoUnblocker unblocker(resellers + "/piped.json");
        auto r = status(row.user, row.token);
        EXPECT_FALSE(unblocker.had_to()) << "the request waited on a FIFO";
        EXPECT_EQ(r.exit_status, 0) << r.err;
        std::string head(Endpoint::REFUSAL_HEADER_BLOCK);
        // Stops the test on a mismatch, since the substr below throws when the output is shorter
        // than the header block.
        ASSERT_EQ(r.out.substr(0, head.size()), head) << r.out;
        EXPECT_EQ(Velora::JSON::Load(std::string_view(r.out).substr(head.size())).get("metadata").get("reason"),
                  Value(Endpoint::REFUSAL_REASON));
        // The log file, or standard error where there is none.
        const std::string log = (VeloraTest::file_exists(log_file) ? VeloraTest::read_file(log_file) : "") + r.err;
        std::size_t first = log.find(Endpoint::PRIVILEGES_UNKNOWN_PREFIX);
        ASSERT_NE(first, std::string::npos) << log;
        EXPECT_EQ(log.find(Endpoint::PRIVILEGES_UNKNOWN_PREFIX, first + 1), std::string::npos) << "logged once";
        EXPECT_NE(log.find(row.cause), std::string::npos) << log.substr(0, 600);
        // The bound shows that the 100000-letter name is not copied into the log whole.
        EXPECT_LT(log.size(), 4096u);
    }
}

// A FIFO in place of root's token file: the status request answers (not
// connected by token) instead of waiting, and one narrowed by a token of that
// file is refused.
TEST_F(PrivilegesTest, AFifoInPlaceOfTheTokenFileBlocksNoRequest) {
    // seed() is not called here: it would put a regular file at this path, and mkfifo fails where
    // something already exists.
    const std::string file = Velora::Security::Authn::APITokens::detail::get_filename("corvinex", "root");
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    for (const char* token : {"", "full"}) {
        SCOPED_TRACE(token);
        VeloraTest::FifoUnblocker unblocker(file);
        auto r = status("root", token);
        EXPECT_FALSE(unblocker.had_to()) << "the request waited on the FIFO";
        EXPECT_EQ(r.exit_status, 0) << r.err;
        if (*token) {
            EXPECT_EQ(r.out.substr(0, Endpoint::REFUSAL_HEADER_BLOCK.size()), Endpoint::REFUSAL_HEADER_BLOCK);
        } else {
            ASSERT_EQ(r.out.substr(0, Endpoint::HEADER_BLOCK.size()), Endpoint::HEADER_BLOCK);
            Value reply = Velora::JSON::Load(std::string_view(r.out).substr(Endpoint::HEADER_BLOCK.size()));
            EXPECT_EQ(reply.get("data").get("connected"), Value(0)) << r.out;
        }
        // The request must leave the FIFO in place, neither removed nor replaced by a regular
        // file; the second pass of the loop depends on it too.
        struct stat st {};
        ASSERT_EQ(::lstat(file.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
}
