// The revoke path end to end, on real files and with real processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Corvinex/API/V1/Tokens.h"
#include "Corvinex/API/V1/Tokens/internal.h"
#include "Velora/ConfigFiles.h"
#include "Velora/Security/Authn/APITokens/Write/corvinex.h"
#include "Velora/Security/Authn/APITokens/corvinex.h"
#include "support/Fixtures.h"

using namespace Corvinex::API::V1;
using Velora::Map;
using Velora::Value;
namespace APITokens = Velora::Security::Authn::APITokens;
using Velora::Security::Authn::token_digest;

namespace {

// A scratch installation with root's token file holding the named tokens
// (plaintext "secret-<name>"), and the accounting log's directory.
class RevokeFixture : public ::testing::Test {
protected:
    // gtest builds root_ before SetUp runs, so the scratch root is in place when these paths are
    // worked out. Without the log's directory a revocation would still succeed but leave no
    // accounting line, and the line counts below would fail.
    void SetUp() override {
        ::setenv("REMOTE_USER", "root", 1);
        std::filesystem::create_directories(
            std::filesystem::path(Velora::ConfigFiles::accounting_log_file()).parent_path());
    }
    void TearDown() override {
        ::unsetenv("REMOTE_USER");
    }

    // Asks the store's own helper for the path, so the tests read and damage-check the same file
    // that the code under test opens for root.
    std::string token_file() const { return APITokens::detail::get_filename("corvinex", "root"); }

    // Writes the store's JSON by hand, keyed by the digest of "secret-" plus the name. The padding
    // goes into the stored name but not into the digest, so a padded token must be revoked as name
    // plus padding. Names are put in unescaped, so they must hold no quote or backslash, and they
    // must differ or two records would share a key.
    void seed(const std::vector<std::string>& names, const std::string& padding = "") {
        std::filesystem::create_directories(APITokens::detail::base_dir("corvinex"));
        std::ostringstream json;
        json << "{\"tokens\":{";
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i) json << ",";
            json << "\"" << token_digest("secret-" + names[i]) << "\":{\"name\":\"" << names[i] << padding
                 << "\",\"create_time\":1700000000,\"expires_at\":null}";
        }
        json << "}}";
        VeloraTest::write_file(token_file(), json.str(), 0600);
    }

    // Reads back through the store's reading side instead of parsing the file, so a saved file
    // also has to be loadable. The set drops order, which lets tests compare only which names
    // survived.
    std::set<std::string> stored_names() const {
        std::set<std::string> out;
        for (const auto& [digest, token] : APITokens::corvinex::open_for_user("root")->read_tokens())
            out.insert(token->get_name());
        return out;
    }

    std::vector<std::string> accounting_lines() const {
        std::vector<std::string> lines;
        std::string path = Velora::ConfigFiles::accounting_log_file();
        // A log that was never created counts as no lines, so a test can expect "nothing
        // accounted" whether or not the file exists.
        if (!VeloraTest::file_exists(path)) return lines;
        std::istringstream in(VeloraTest::read_file(path));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }

    // Runs the call in this process and hands back its metadata. The data map is expected to be
    // empty on success and on failure alike, so that check sits here instead of in the tests.
    static ApiCallMetadata revoke(const Map& args) {
        ApiCallMetadata m;
        Map data = Tokens::api_token_revoke(args, m);
        EXPECT_TRUE(data.empty());
        return m;
    }

    VeloraTest::ScratchRoot root_;
};

// Waits for the child and folds the outcome into one number: its exit code if it exited, -1 if a
// signal ended it, -2 if the wait itself failed. Both negatives lie outside the 0 to 255 range of
// exit codes, so they can't be mistaken for one.
int exit_status_of(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST_F(RevokeFixture, RevokesTheNamedTokensAndAccountsForEachRemovedOne) {
    seed({"a-keep", "b", "c"});
    // "missing" matches no stored token and must neither fail the call nor be accounted for.
    // "other" carries the name of a real token under a key that isn't a token_name key, so a-keep
    // has to survive.
    auto m = revoke(Map{{"token_name", "missing"}, {"token_name-1", "b"}, {"token_name-2", "c"}, {"other", "a-keep"}});
    EXPECT_TRUE(m.ok()) << m.reason.to_string();
    EXPECT_EQ(m.reason, Value("OK"));
    EXPECT_EQ(stored_names(), (std::set<std::string>{"a-keep"}));
    auto lines = accounting_lines();
    // Two lines for three requested names. This is an ASSERT because the next checks index into
    // the vector.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with(":REVOKEAPITOKEN:root:root:api_token_name:b"));
    EXPECT_TRUE(lines[1].ends_with(":api_token_name:c"));

    // The saved file keeps the store's modes and owner.
    struct stat st;
    ASSERT_EQ(::stat(token_file().c_str(), &st), 0);
    // The mask drops the file type bits but keeps setuid, setgid and sticky, so a stray special
    // bit would fail too. The owner check on the next line holds only when the test process runs
    // as root.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_FALSE(VeloraTest::file_exists(token_file() + ".lock"));

    // Nothing to revoke is a success that writes nothing.
    auto again = revoke(Map{{"token_name", "b"}});
    EXPECT_TRUE(again.ok());
    EXPECT_EQ(accounting_lines().size(), 2u);
}

TEST_F(RevokeFixture, AUserWithoutAFileRevokesNothing) {
    // No seed here: neither the token file nor its directory has been made by the test, so the
    // call itself has to cope with their absence.
    auto m = revoke(Map{{"token_name", "orbitdeck-connect"}});
    EXPECT_TRUE(m.ok()) << m.reason.to_string();
    EXPECT_TRUE(accounting_lines().empty());
    // The store's directories exist now, with their modes.
    struct stat st;
    ASSERT_EQ(::stat(APITokens::detail::base_dir("corvinex").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(RevokeFixture, TheCallerMustNameAUsableTokenFile) {
    seed({"b"});
    // Each value would give an empty file name or step out of the store's directory if pasted into
    // a path. The call must refuse with a reason that speaks of the user name, before it touches
    // any token.
    for (const char* user : {"", "..", "../root", "a/b"}) {
        ::setenv("REMOTE_USER", user, 1);
        auto m = revoke(Map{{"token_name", "b"}});
        EXPECT_FALSE(m.ok()) << user;
        EXPECT_NE(m.reason.to_string().find("user name"), std::string::npos) << m.reason.to_string();
    }
    ::unsetenv("REMOTE_USER");
    // With the variable absent, not merely empty, the wording may differ, so only "user" is looked
    // for.
    auto m = revoke(Map{{"token_name", "b"}});
    EXPECT_FALSE(m.ok());
    EXPECT_NE(m.reason.to_string().find("user"), std::string::npos);
    ::setenv("REMOTE_USER", "root", 1);
    // After five refused calls the seeded token is still there and nothing has been accounted for.
    EXPECT_EQ(stored_names(), (std::set<std::string>{"b"}));
    EXPECT_TRUE(accounting_lines().empty());
}

TEST_F(RevokeFixture, AFailedSaveKeepsTheFileAndAccountsForNothing) {
    // Records long enough that the new file passes the size limit set below.
    const std::string padding(300, 'x');
    // After "a" is removed, two records with names of 301 characters remain, so the new file needs
    // more than 600 bytes against a limit of 200.
    seed({"a", "b", "c"}, padding);
    const std::string before = VeloraTest::read_file(token_file());
    // The limit is set in a child because a lowered hard limit can't be raised again without
    // privilege and would hit every later write of the test process. With SIGXFSZ ignored, an
    // oversized write returns an error instead of killing the child, which is the path under test.
    // The child leaves through _exit, so it runs neither the fixture's destructors nor the rest of
    // the gtest run.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {200, 200};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        ApiCallMetadata m;
        // The stored name includes the padding, so the bare "a" would match nothing and the call
        // would succeed without saving.
        Tokens::api_token_revoke(Map{{"token_name", "a" + padding}}, m);
        // The failure is the save of the token file itself.
        bool says_why = m.reason.to_string().find("could not revoke") != std::string::npos &&
                        m.reason.to_string().find("root.json") != std::string::npos;
        ::_exit(!m.ok() && says_why ? 0 : 1);
    }
    EXPECT_EQ(exit_status_of(pid), 0);
    // Byte equality rules out a truncated or half-written file, which a comparison of names alone
    // could miss. The empty log shows that a revocation is accounted for only once its save has
    // gone through.
    EXPECT_EQ(VeloraTest::read_file(token_file()), before);
    EXPECT_TRUE(accounting_lines().empty());
}

TEST_F(RevokeFixture, AWriterKilledWhileHoldingTheFileLosesOnlyItsUnsavedChange) {
    seed({"a", "b"});
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child opens the store for writing and removes "a" in memory only. It's killed before
        // any save and without running destructors, so whatever hold it has on the file is left
        // for the next writer to deal with.
        auto writer = APITokens::Write::corvinex::open_for_user("root");
        writer->revoke_token("a");
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char c;
    // Blocks until the child has sent its byte, which comes after revoke_token, so the kill can't
    // arrive before the change was made.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::kill(pid, SIGKILL);
    // -1 confirms that the signal ended the child; a normal end through _exit would give 0.
    EXPECT_EQ(exit_status_of(pid), -1);
    ::close(ready[0]);
    ::close(ready[1]);

    // The parent's call must get past what the dead writer left behind. "a" is still stored
    // because its removal was never saved, and the single accounting line is for "b".
    auto m = revoke(Map{{"token_name", "b"}});
    EXPECT_TRUE(m.ok()) << m.reason.to_string();
    EXPECT_EQ(stored_names(), (std::set<std::string>{"a"}));
    EXPECT_EQ(accounting_lines().size(), 1u);
}

TEST_F(RevokeFixture, ConcurrentRevocationsAreSerialised) {
    constexpr int kProcs = 8;
    std::vector<std::string> names{"kept", "shared"};
    // Sixteen names, two for each process, besides the one that all of them want and the one that
    // nobody asks for.
    for (int i = 0; i < 2 * kProcs; ++i) names.push_back("t" + std::to_string(i));
    seed(names);

    // The pipe is a starting gate. A read returns end of file only when every write end is closed,
    // so each child closes its own copy first and then waits until the parent closes the last one.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> kids;
    for (int i = 0; i < kProcs; ++i) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(go[1]);
            char c;
            (void)!::read(go[0], &c, 1);  // all start together when the pipe closes
            ApiCallMetadata m;
            // Child i takes t(2i) and t(2i+1), so child 3 revokes t6 and t7, and all eight compete
            // for "shared".
            Tokens::api_token_revoke(Map{{"token_name", "t" + std::to_string(2 * i)},
                                         {"token_name-1", "t" + std::to_string(2 * i + 1)},
                                         {"token_name-2", "shared"}},
                                     m);
            ::_exit(m.ok() ? 0 : 1);
        }
        kids.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);
    // A child that finds "shared" already gone must still exit with 0, since a name without a
    // token isn't an error.
    for (pid_t pid : kids) EXPECT_EQ(exit_status_of(pid), 0);

    // If two processes read the same state and saved one after the other, the later save would
    // bring back the tokens the earlier one removed, and a t name would show up here.
    EXPECT_EQ(stored_names(), (std::set<std::string>{"kept"}));
    auto lines = accounting_lines();
    // 2 * 8 + 1 = 17: one line for each private token and one for "shared", written by whichever
    // process really removed it.
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(2 * kProcs + 1));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.ends_with(":api_token_name:shared"); }),
              1);
}
