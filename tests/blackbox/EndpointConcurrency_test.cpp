// Eight disconnect requests at once against one connected server, as eight
// real processes of the CGI.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "Velora/ConfigFiles.h"
#include "Velora/JSON.h"
#include "Velora/Security/Authn/APITokens.h"
#include "Velora/Security/Authn/ApiTokenRecord.h"
#include "Velora/ZEZazuvodur/CLI.h"
#include "Velora/ZEZazuvodur/CLI/internal.h"
#include "Velora/ZEZazuvodur/Endpoint.h"
#include "Velora/ZEZazuvodur/Paths.h"
#include "Velora/ZEZazuvodur/TokenState.h"
#include "support/Fixtures.h"

using Velora::Map;
using Velora::Value;
namespace Endpoint = Velora::ZEZazuvodur::Endpoint;
namespace Paths = Velora::ZEZazuvodur::Paths;
namespace TokenState = Velora::ZEZazuvodur::TokenState;

TEST(EndpointConcurrency, EightDisconnectsAtOnceEachAnswerAndRevokeOnce) {
    VeloraTest::ScratchRoot root("endpoint-race");
    std::filesystem::create_directories(root.under(Paths::layout::DIR));
    VeloraTest::write_file(root.under(Paths::layout::CONNECTION_FILE),
                           R"({"token_name":"orbitdeck-recorded","server_guid":"g"})", 0600);
    // The store is keyed by the digest of each token's secret, with the name inside the record, so
    // the names here are found by reading records and not by key.
    Map records;
    std::vector<std::string> names = {"orbitdeck-recorded"};
    // The recorded name comes on top of the fixed dashboard names. The later count relies on these
    // being distinct, as each must produce one removal.
    for (auto n : TokenState::DASHBOARD_TOKEN_NAMES) names.emplace_back(n);
    for (const auto& name : names)
        records.set(Velora::Security::Authn::token_digest("secret-of-" + name),
                    Value::map({{"name", name}, {"create_time", 1767000000}, {"expires_at", Value()}}));
    // This token is neither recorded in the state file nor a dashboard name, so it is the one
    // entry that must outlive the disconnects.
    records.set(Velora::Security::Authn::token_digest("other"),
                Value::map({{"name", "deploy"}, {"create_time", 1767000000}, {"expires_at", Value()}}));
    std::string store = Velora::Security::Authn::APITokens::detail::get_filename("corvinex", "root");
    std::filesystem::create_directories(store.substr(0, store.rfind('/')));
    VeloraTest::write_file(store, Velora::JSON::Dump(Value::map({{"tokens", Value(records)}})), 0600);
    // Only the directory of the accounting log is made. The log itself starts out absent, so every
    // line counted at the end was written by these requests.
    std::filesystem::create_directories(
        std::filesystem::path(Velora::ConfigFiles::under_root(Velora::ConfigFiles::ACCOUNTING_LOG_FILE)).parent_path());

    const std::string body = "action=disconnect";
    // CONTENT_LENGTH has to match the body, here 17 bytes: 7 for "action=" and 10 for
    // "disconnect".
    const std::map<std::string, std::string> env = {{"REMOTE_USER", "root"},
                                                    {"REQUEST_METHOD", "POST"},
                                                    {"CONTENT_LENGTH", std::to_string(body.size())}};
    constexpr int N = 8;
    std::vector<pid_t> children;
    for (int i = 0; i < N; ++i) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child must leave through _exit: returning would run the rest of the test, and the
        // destructors of its copied objects, a second time.
        if (pid == 0) {
            auto r = VeloraTest::run_cgi(root.path(), env, body);
            // The reply is written before the exit code is chosen, so it can be read even for a
            // failed run. A nonzero status becomes 10 to 137, for example 1 gives 11 and 128 gives
            // 10, which stays nonzero within the eight bits an exit code has.
            VeloraTest::write_file(root / ("reply." + std::to_string(i)), r.out);
            ::_exit(r.exit_status == 0 ? 0 : 10 + (r.exit_status & 0x7f));
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // WEXITSTATUS has a meaning only after a normal exit, hence the order of the two tests.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }

    int succeeded = 0;
    for (int i = 0; i < N; ++i) {
        std::string out = VeloraTest::read_file(root / ("reply." + std::to_string(i)));
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. It also makes the substr below cut exactly at the JSON.
        ASSERT_EQ(out.rfind(Endpoint::HEADER_BLOCK, 0), 0u) << out;
        Value reply = Velora::JSON::Load(out.substr(Endpoint::HEADER_BLOCK.size()));
        const Value& meta = reply.get(Endpoint::METADATA_KEY);
        EXPECT_EQ(meta.get(Endpoint::VERSION_KEY), Value(1));
        if (meta.get(Endpoint::RESULT_KEY) == Value(1)) {
            ++succeeded;
            EXPECT_EQ(reply.get(Endpoint::DATA_KEY).get("connected"), Value(0));
        } else {
            // A request that took the lock after the others had finished finds nothing to do.
            EXPECT_NE(meta.get(Endpoint::REASON_KEY).to_string().find(Velora::ZEZazuvodur::CLI::NOT_CONNECTED),
                      std::string::npos)
                << out;
        }
    }
    // The split between the two kinds of answer depends on timing, so only the lower bound is
    // fixed.
    EXPECT_GE(succeeded, 1);
    EXPECT_FALSE(VeloraTest::file_exists(root.path() + std::string(Paths::layout::CONNECTION_FILE)));
    Value doc = Velora::JSON::Load(VeloraTest::read_file(store));
    ASSERT_EQ(doc.get("tokens").size(), 1u);
    EXPECT_EQ(doc.get("tokens").as_map().begin()->second.get("name"), Value("deploy"));

    // One accounting line per removed token, whichever process removed it.
    std::string log = VeloraTest::read_file(Velora::ConfigFiles::under_root(Velora::ConfigFiles::ACCOUNTING_LOG_FILE));
    // Each comparison adds 0 or 1, so this counts newlines. A token revoked twice would raise the
    // total above the number of names.
    std::size_t lines = 0;
    for (char c : log) lines += c == '\n';
    EXPECT_EQ(lines, names.size()) << log;
    // The name must end a line. Together with the total this rules out one name logged twice while
    // another is missing.
    for (const auto& name : names) EXPECT_NE(log.find(name + "\n"), std::string::npos) << name;
}
