// Who the CGI serves: only callers whose privilege set grants `all`.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "Velora/JSON.h"
#include "Velora/Reseller.h"
#include "Velora/Security/Authn/APITokens.h"
#include "Velora/Security/Authn/ApiTokenRecord.h"
#include "Velora/ZEZazuvodur/Endpoint.h"
#include "support/Fixtures.h"
#include "support/TestSupport.h"

namespace Endpoint = Velora::ZEZazuvodur::Endpoint;
using Velora::Map;
using Velora::Value;

namespace {

class PrivilegesTest : public ::testing::Test {
protected:
    void write(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        VeloraTest::write_file(path, text, 0600);
    }
    void seed() {
        std::string dir = root_.under(Velora::Reseller::RESELLERS_DIR);
        write(dir + "/boss.json", R"({"all":1})");
        write(dir + "/clerk.json", R"({"list-accts":1,"create-acct":1})");
        Map records;
        auto add = [&](const std::string& name, Value acls) {
            Value rec = Value::map({{"name", Value(name)}, {"create_time", Value(1767000000)}});
            if (acls.is_defined()) rec.set("acls", acls);
            records.set(Velora::Security::Authn::token_digest("secret-" + name), rec);
        };
        add("one", Value::list({Value("list-accts")}));
        add("full", Value());
        write(Velora::Security::Authn::APITokens::detail::get_filename("corvinex", "root"),
              Velora::JSON::Dump(Value::map({{"tokens", Value(std::move(records))}})));
    }
    VeloraTest::ProgramResult status(const std::string& user, const std::string& token) {
        std::map<std::string, std::string> env = {{"REQUEST_METHOD", "GET"}};
        if (!user.empty()) env["REMOTE_USER"] = user;
        if (!token.empty()) env["CVX_API_TOKEN_NAME"] = token;
        return VeloraTest::run_cgi(root_.path(), env);
    }
    VeloraTest::ScratchRoot root_{"privileges"};
};

}  // namespace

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
        std::string head(row.served ? Endpoint::HEADER_BLOCK : Endpoint::REFUSAL_HEADER_BLOCK);
        EXPECT_EQ(r.out.substr(0, head.size()), head);
        if (!row.served) {
            EXPECT_EQ(Velora::JSON::Load(std::string_view(r.out).substr(head.size())).get("metadata").get("reason"),
                      Value(Endpoint::REFUSAL_REASON));
        }
    }
}

TEST_F(PrivilegesTest, AUserNameThatNamesNoFileIsNeverServed) {
    seed();
    for (const char* user : {"../root", "a/b", ".."}) {
        SCOPED_TRACE(user);
        auto r = status(user, "full");
        // The error escapes the request: no reply at all, the reason on standard error.
        EXPECT_EQ(r.exit_status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("cannot name"), std::string::npos);
    }
}
