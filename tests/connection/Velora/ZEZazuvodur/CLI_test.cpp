// The command runner, run in-process with its two streams taken apart.
#include "Velora/ZEZazuvodur/CLI.h"
#include "Velora/ZEZazuvodur/CLI/internal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <sstream>

#include "Velora/ConfigFiles.h"
#include "Velora/JSON.h"
#include "Velora/SafeFile/LockedFile.h"
#include "Velora/Security/Authn/APITokens.h"
#include "Velora/Security/Authn/APITokens/corvinex.h"
#include "Velora/Security/Authn/ApiTokenRecord.h"
#include "Velora/Server/Type/Profile.h"
#include "Velora/ZEZazuvodur/Paths.h"
#include "Velora/ZEZazuvodur/TokenState.h"
#include "support/Fixtures.h"
#include "support/RoleFacts.h"
#include "support/TestSupport.h"

using Velora::Map;
using Velora::Value;
namespace CLI = Velora::ZEZazuvodur::CLI;
namespace Paths = Velora::ZEZazuvodur::Paths;
namespace TokenState = Velora::ZEZazuvodur::TokenState;

namespace {

// What one in-process run of the command gave back: its exit status and the two streams, kept
// apart so that a test can demand silence on one of them.
struct RunResult {
    int status;
    std::string out, err;
};

// Returns the file's whole content and closes the descriptor, which the caller must not use again.
// It reads from position 0 with an offset of its own, because the writes left the descriptor's
// offset at the end.
std::string drain(int fd) {
    std::string text;
    char buf[4096];
    for (off_t at = 0;;) {
        ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
    ::close(fd);
    return text;
}

// Runs the runner with standard output and standard error each in a file of its own.
RunResult run(const CLI::Args& args) {
    // Anything the test program had buffered must go out before the swap, or it would be counted
    // as output of the command.
    std::fflush(stdout);
    std::fflush(stderr);
    int out = ::memfd_create("out", 0), err = ::memfd_create("err", 0);
    int saved_out = ::dup(1), saved_err = ::dup(2);
    ::dup2(out, 1);
    ::dup2(err, 2);
    int status = CLI::run(args);
    // The command's buffered text has to be pushed out while descriptors 1 and 2 still lead to the
    // capture files.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out, 1);
    ::dup2(saved_err, 2);
    ::close(saved_out);
    ::close(saved_err);
    // Braced initialisers are evaluated from left to right, and each drain closes its own file.
    return {status, drain(out), drain(err)};
}

// Provides a scratch root and writes the two files the commands work from, the connection state
// and root's token file, without going through the handshake. The readers below fetch the results
// from disk after a run.
class CliTest : public ::testing::Test {
protected:
    void seed_state(const std::string& json) {
        std::filesystem::create_directories(Paths::DIR());
        VeloraTest::write_file(Paths::CONNECTION_FILE(), json, 0600);
    }
    void seed_tokens(const std::vector<std::string>& names) {
        Map records;
        // Records are keyed by the digest of the secret, and the secret is "t-" plus the name:
        // "deploy" has the secret "t-deploy".
        for (const auto& name : names)
            records.set(Velora::Security::Authn::token_digest("t-" + name),
                        Value::map({{"name", name}, {"create_time", 1767000000}, {"expires_at", Value()}}));
        std::string path = Velora::Security::Authn::APITokens::detail::get_filename("corvinex", "root");
        // Cuts the path at its last slash to get the directory, which a new scratch root may not
        // have yet.
        std::filesystem::create_directories(path.substr(0, path.rfind('/')));
        VeloraTest::write_file(path, Velora::JSON::Dump(Value::map({{"tokens", Value(records)}})), 0600);
    }
    // Root's token file with these records, given as JSON members ("<digest>":{...}).
    std::string token_file() const {
        return Velora::Security::Authn::APITokens::detail::get_filename("corvinex", "root");
    }
    // Takes raw JSON, so a test decides the order of the records and the size of the file to the
    // byte.
    void seed_records(const std::string& members) {
        std::filesystem::create_directories(token_file().substr(0, token_file().rfind('/')));
        VeloraTest::write_file(token_file(), "{\"tokens\":{" + members + "}}", 0600);
    }
    // Yields one member for seed_records; the caller joins several with commas. Names and notes
    // are pasted in unescaped, so they must not contain quotes or backslashes. The note serves to
    // make a record large.
    static std::string record(const std::string& name, const std::string& note = "") {
        return "\"" + Velora::Security::Authn::token_digest("t-" + name) + "\":{\"name\":\"" + name +
               "\",\"create_time\":1767000000,\"expires_at\":null" +
               (note.empty() ? "" : ",\"note\":\"" + note + "\"") + "}";
    }
    std::set<std::string> stored_names() const {
        std::set<std::string> names;
        // The names come through the token API's own reader, so a file it can't parse won't pass
        // as an empty one unnoticed by the comparison.
        for (const auto& [digest, token] : Velora::Security::Authn::APITokens::corvinex::open_for_user("root")->read_tokens())
            names.insert(token->get_name());
        return names;
    }
    // Lists the revoked names in the order they were logged. A line ending in
    // ":REVOKEAPITOKEN:deploy" gives "deploy", the part after the last colon. No log file means no
    // revocations.
    std::vector<std::string> revocation_lines() const {
        std::vector<std::string> lines;
        std::string path = Velora::ConfigFiles::accounting_log_file();
        if (!VeloraTest::file_exists(path)) return lines;
        std::istringstream in(VeloraTest::read_file(path));
        for (std::string l; std::getline(in, l);)
            if (l.find(":REVOKEAPITOKEN:") != std::string::npos) lines.push_back(l.substr(l.rfind(':') + 1));
        return lines;
    }
    // Needed before a test opens the accounting log itself or expects the command to write to it.
    void make_accounting_log_dir() {
        std::filesystem::create_directories(
            std::filesystem::path(Velora::ConfigFiles::accounting_log_file()).parent_path());
    }
    VeloraTest::ScratchRoot root{"cli"};
};

// Keeps three outcomes apart: the exit status of a normal end, -1 for a child ended by a signal,
// and -2 when waiting failed.
int exit_status_of(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST_F(CliTest, UsageForNoArgumentsAndEveryHelpSpelling) {
    for (const CLI::Args& args : {CLI::Args{}, CLI::Args{"-h"}, CLI::Args{"--h"}, CLI::Args{"-help"},
                                  CLI::Args{"--help", "status"}}) {
        // A leftover error from an earlier run is planted to show that a successful run resets it.
        CLI::LAST_ERROR = "stale";
        RunResult r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, CLI::USAGE);
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(CLI::LAST_ERROR.has_value());
    }
}

TEST_F(CliTest, UnknownCommandPrintsUsageToStandardError) {
    // Near misses of the help spellings and of a command: the case counts, three dashes are too
    // many, and "stat" is not completed to "status".
    for (std::string name : {"-H", "---help", "stat", "help"}) {
        RunResult r = run({name});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string(CLI::UNKNOWN_COMMAND) + name + "\n\n" + std::string(CLI::USAGE));
        // LAST_ERROR holds the bare reason; the usage text and line breaks belong to the printed
        // form alone.
        EXPECT_EQ(CLI::LAST_ERROR, std::string(CLI::UNKNOWN_COMMAND) + name);
    }
}

TEST_F(CliTest, RefusalsOfTheHandlers) {
    struct Row {
        CLI::Args args;
        std::string reason;
    };
    // A word starting with dashes is not taken as the value of --base-url, so "--base-url --other"
    // is reported as a missing value. The last row has valid arguments and is refused for the
    // missing connection.
    const Row rows[] = {
        {{"status", "x"}, std::string(CLI::STATUS_TAKES_NO_ARGUMENTS)},
        {{"disconnect", "--now"}, std::string(CLI::DISCONNECT_TAKES_NO_ARGUMENTS)},
        {{"generate-link", "--base-url"}, std::string(CLI::BASE_URL_NEEDS_VALUE)},
        {{"generate-link", "--base-url", "--other"}, std::string(CLI::BASE_URL_NEEDS_VALUE)},
        {{"generate-link", "--verbose"}, std::string(CLI::UNKNOWN_OPTION) + "--verbose"},
        {{"generate-link", "extra"}, std::string(CLI::UNEXPECTED_ARGUMENT) + "extra"},
        {{"disconnect"}, std::string(CLI::NOT_CONNECTED)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args.front() + " " + (row.args.size() > 1 ? row.args[1] : ""));
        RunResult r = run(row.args);
        EXPECT_EQ(r.status, 1);
        // Comparing the whole stream shows that, unlike an unknown command, these refusals don't
        // print the usage.
        EXPECT_EQ(r.err, row.reason + "\n");
        EXPECT_EQ(CLI::LAST_ERROR, row.reason);
    }
    // The refused disconnect let go of the workflow lock: another can take it at once.
    EXPECT_EQ(run({"disconnect"}).status, 1);
}

TEST_F(CliTest, GenerateLinkOnAnUnsupportedServerIsRefused) {
    std::filesystem::create_directories(root.path() + "/etc/corvinex");
    VeloraTest::write_file(root / "etc/corvinex/product_type", "standard\n");
    VeloraTest::set_enabled_roles(root.path(), VeloraTest::node_roles(Velora::Server::Type::Profile::Constants::DNSNODE));
    // The profile is cached in the process. It is dropped here so the roles just written are read,
    // and again after the run so later tests don't inherit this server type.
    Velora::Server::Type::Profile::_reset_cache();
    RunResult r = run({"generate-link"});
    Velora::Server::Type::Profile::_reset_cache();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(CLI::LAST_ERROR, std::string(CLI::NOT_SUPPORTED));
}

TEST_F(CliTest, StatusOfAnUnconnectedServerIsOneLine) {
    RunResult r = run({"status"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, CLI::NOT_CONNECTED_LINE);
}

TEST_F(CliTest, StatusOfAHandshakeConnectionShowsNoTypeOrToken) {
    ::setenv("TZ", "UTC", 1);
    // The token name is in the state but must not be shown, and the empty account must not produce
    // a line. With the zone set to UTC, 1767000000 prints as the same date on any machine.
    seed_state(R"({"token_name":"orbitdeck-connect","server_guid":"g-1","account":"","connected_at":1767000000})");
    RunResult r = run({"status"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Connected     yes\n"
              "Dashboard ID  g-1\n"
              "Connected at  Mon Dec 29 09:20:00 2025\n");
    // A time of 0 is printed as it stands, not turned into a date in 1970.
    seed_state(R"({"connected_at":0})");
    EXPECT_EQ(run({"status"}).out, "Connected     yes\nConnected at  0\n");
    ::unsetenv("TZ");
}

TEST_F(CliTest, StatusOfATokenConnectionShowsTypeAndToken) {
    // No state file is written here: the token's name in root's token file is enough to count as a
    // connection and to give its type.
    seed_tokens({std::string(TokenState::ORBITDECK_TOKEN_NAME)});
    RunResult r = run({"status"});
    EXPECT_EQ(r.out, "Connected     yes\nConnection    OrbitDeck (direct)\nToken         orbitdeckhq\n");
}

TEST_F(CliTest, UnreadableStateFailsTheStatus) {
    // Broken JSON must not pass for "not connected"; the error names the file so that it can be
    // found.
    seed_state("{bad");
    RunResult r = run({"status"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(CLI::LAST_ERROR->find(Paths::CONNECTION_FILE()), std::string::npos);
}

TEST_F(CliTest, ConnectionDescriptions) {
    using CLI::detail::_connection_description;
    // An undefined type gives no text, known types get a label, and an unknown one such as
    // "manual" is shown as it is.
    EXPECT_EQ(_connection_description(Value()), "");
    EXPECT_EQ(_connection_description(Value(TokenState::DASHBOARD_CONNECTION_TYPE)), "OrbitDeck (direct)");
    EXPECT_EQ(_connection_description(Value(TokenState::FIRST_PARTY_CONNECTION_TYPE)),
              "OrbitDeck first-party connection (API token)");
    EXPECT_EQ(_connection_description(Value("manual")), "manual");
}

TEST_F(CliTest, DisconnectRevokesARecordedDashboardNameOnce) {
    seed_state(R"({"token_name":"orbitdeckhq"})");
    seed_tokens({"orbitdeckhq", "deploy"});
    RunResult r = run({"disconnect"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The recorded name is also among the fixed dashboard names, so it has to be merged into the
    // list and not appear twice. The line lists names that were asked for, including two the token
    // file does not hold.
    EXPECT_EQ(r.out, std::string(CLI::DISCONNECTED_LINE) +
                         "Revoked API tokens (if present): orbitdeckhq, orbitdeck-connect, orbitdeck-v1\n");
    EXPECT_FALSE(CLI::connected_via_handshake());
}

// Only the names the token file holds are revoked, each of them; the others stay.
TEST_F(CliTest, DisconnectRevokesEveryHeldDashboardNameAndNoOtherToken) {
    // The recorded token is missing from the file on purpose: its absence must not make the
    // disconnect fail.
    seed_state(R"({"token_name":"orbitdeck-connect"})");
    seed_tokens({"orbitdeck-v1", "deploy", "orbitdeckhq"});
    RunResult r = run({"disconnect"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto store = Velora::Security::Authn::APITokens::corvinex::open_for_user("root");
    for (const char* name : {"orbitdeck-v1", "orbitdeckhq"})
        EXPECT_EQ(store->get_token_details_by_name(name), nullptr) << name;
    EXPECT_NE(store->get_token_details_by_name("deploy"), nullptr);
    EXPECT_FALSE(CLI::connected_via_handshake());
}

// A token file that cannot be read still has every name asked for: the
// failure is reported and the connection record kept.
TEST_F(CliTest, DisconnectWithAnUnreadableTokenFileFailsAndKeepsTheState) {
    seed_state(R"({"token_name":"orbitdeck-connect"})");
    std::string path = Velora::Security::Authn::APITokens::detail::get_filename("corvinex", "root");
    std::filesystem::create_directories(path.substr(0, path.rfind('/')));
    // The JSON breaks off in the middle, so the command can't tell which names are held.
    VeloraTest::write_file(path, "{\"tokens\":", 0600);
    RunResult r = run({"disconnect"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("orbitdeck-connect"), std::string::npos) << r.err;
    // With the record kept, the disconnect can be repeated once the file is mended.
    EXPECT_TRUE(CLI::connected_via_handshake());
}

TEST_F(CliTest, StateSavedAndClearedWhole) {
    CLI::detail::_save_connection_state(Value::map({{"token_name", "t"}, {"connected_at", 5}}));
    EXPECT_TRUE(CLI::connected_via_handshake());
    EXPECT_EQ(CLI::connection_state(), Value::map({{"token_name", "t"}, {"connected_at", 5}}));
    CLI::detail::_clear_connection_state();
    // Clearing a second time shows that a missing file is not an error.
    CLI::detail::_clear_connection_state();
    EXPECT_FALSE(CLI::connected_via_handshake());
    EXPECT_EQ(CLI::connection_state(), Value::map());
}

// Every word the usage offers is one the runner takes: none is an unknown command.
TEST_F(CliTest, EveryCommandTheUsageOffersIsAccepted) {
    std::string usage(CLI::USAGE);
    // Skips the heading, which is 10 characters long with its line break.
    std::string commands = usage.substr(usage.find("Commands:\n") + 10);
    std::vector<std::string> offered;
    std::size_t at = 0;
    while (at < commands.size()) {
        // The loop relies on the usage ending in a line break: without one, `end` would be npos
        // and `end + 1` would wrap round to 0, starting the search over.
        std::size_t end = commands.find('\n', at);
        std::string line = commands.substr(at, end - at);
        at = end + 1;
        // "  name[, name...]  description": the names start at the third column.
        if (line.size() < 3 || line[2] == ' ') continue;
        // The names end at the first double space after the indent. In "  status  Shows" that is
        // position 8, and 8 - 2 gives the six characters of "status".
        std::string names = line.substr(2, line.find("  ", 2) - 2);
        for (std::size_t from = 0; from < names.size();) {
            std::size_t comma = names.find(", ", from);
            std::string word = names.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
            // Cutting at the first space drops an argument hint, so "name [option]" leaves "name".
            offered.push_back(word.substr(0, word.find(' ')));
            from = comma == std::string::npos ? names.size() : comma + 2;
        }
    }
    // Guards the loop below, which would pass without testing anything if the parsing found no
    // words.
    ASSERT_GE(offered.size(), 4u);
    for (const auto& word : offered) {
        // A word may well be refused for another reason, such as a missing connection, so the exit
        // status is not checked.
        RunResult r = run({word});
        EXPECT_EQ(r.err.find(std::string(CLI::UNKNOWN_COMMAND)), std::string::npos) << word << ": " << r.err;
    }
}

// Every field of the state is optional: one that is not a text or number counts
// as absent, so the status still reads and the server can still be disconnected.
TEST_F(CliTest, StateFieldsThatAreListsOrMapsCountAsAbsent) {
    // Five fields times three odd values make 15 rounds, each with a status followed by a
    // disconnect.
    for (const char* field : {"token_name", "server_guid", "account", "connection_type", "connected_at"}) {
        for (const char* odd : {"[1,2]", R"({"a":"b"})", "true"}) {
            SCOPED_TRACE(std::string(field) + " = " + odd);
            seed_state(std::string(R"({"account":"ops@example.test",")") + field + "\":" + odd + "}");
            // Written again in each round, because the disconnect at its end revokes the dashboard
            // token.
            seed_tokens({std::string(TokenState::ORBITDECK_TOKEN_NAME), "deploy"});
            RunResult status = run({"status"});
            EXPECT_EQ(status.status, 0) << status.err;
            EXPECT_EQ(status.err, "");
            EXPECT_EQ(status.out.find("WrongKind"), std::string::npos) << status.out;
            RunResult off = run({"disconnect"});
            EXPECT_EQ(off.status, 0) << off.err;
            EXPECT_FALSE(CLI::connected_via_handshake());
        }
    }
}

// A state file that is a link is never written through: the link's target keeps
// its contents and mode.
TEST_F(CliTest, APlantedLinkAtTheStateFileIsNotFollowed) {
    std::filesystem::create_directories(Paths::DIR());
    const std::string victim = root.path() + "/victim";
    VeloraTest::write_file(victim, "victim", 0644);
    ASSERT_EQ(::symlink(victim.c_str(), Paths::CONNECTION_FILE().c_str()), 0);
    // The save has to fail outright; quietly replacing the target's content would be the damage
    // this test looks for.
    EXPECT_ANY_THROW(CLI::detail::_save_connection_state(Value::map({{"token_name", "t"}})));
    EXPECT_EQ(VeloraTest::read_file(victim), "victim");
    struct stat st {};
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    // The state file is meant to have mode 0600, so a mode change made through the link would show
    // here against the 0644 set above.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// Each name is revoked on its own: when the saves of two names fail (the new
// file would pass the size limit) and that of a third does not, the failures
// name exactly those two, the third is gone, the record stays, and a second
// run finishes. The writer after a failed one reads the file, not the
// failed writer's changes.
TEST_F(CliTest, EachNameOfADisconnectSucceedsOrFailsOnItsOwn) {
    const std::string connect(TokenState::FIRST_PARTY_TOKEN_NAME), legacy(TokenState::LEGACY_FIRST_PARTY_TOKEN_NAME),
        product(TokenState::ORBITDECK_TOKEN_NAME);
    make_accounting_log_dir();
    seed_state("{\"token_name\":\"" + connect + "\"}");
    // Only without the big record does the file fit the limit below.
    seed_records(record(connect) + "," + record(legacy) + "," + record(product, std::string(3000, 'x')) + "," +
                 record("deploy"));
    // The size limit applies to a whole process, so a child takes it on and the test program keeps
    // its own.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past 2000 bytes fails instead of killing the process.
        // Saves that remove the two short records still carry the 3000-character note and fail;
        // the save that removes the big record itself leaves three short ones and fits.
        struct rlimit lim = {2000, 2000};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        // Assertions failing in the child would not reach the parent's report, so the findings are
        // folded into its exit status.
        RunResult r = run({"disconnect"});
        const std::string why = CLI::LAST_ERROR.value_or("");
        // Each failure quotes the token API's reason as one sentence (one period, not two).
        bool as_expected = r.status == 1 && why.find("[" + connect + " - ") != std::string::npos &&
                           why.find("[" + legacy + " - ") != std::string::npos &&
                           why.find("[" + product) == std::string::npos && why.find("..") == std::string::npos;
        ::_exit(as_expected ? 0 : 1);
    }
    ASSERT_EQ(exit_status_of(pid), 0);
    EXPECT_EQ(stored_names(), (std::set<std::string>{connect, legacy, "deploy"}));
    // A revocation is logged once its save went through, so the two failed names must not appear.
    EXPECT_EQ(revocation_lines(), (std::vector<std::string>{product}));
    EXPECT_TRUE(CLI::connected_via_handshake());

    RunResult again = run({"disconnect"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(stored_names(), (std::set<std::string>{"deploy"}));
    // The log keeps the first run's entry at the front, and the second run adds the two names it
    // still found.
    EXPECT_EQ(revocation_lines(), (std::vector<std::string>{product, connect, legacy}));
    EXPECT_FALSE(CLI::connected_via_handshake());
}

// A disconnect killed after its first name was saved (here while it waits for
// the accounting log, still holding the token file's lock) leaves a whole
// token file without that name alone, and the connection record; the next
// disconnect breaks the dead process's lock and finishes.
TEST_F(CliTest, ADisconnectKilledBetweenTwoNamesLeavesAWholeFileAndTheRecord) {
    const std::string connect(TokenState::FIRST_PARTY_TOKEN_NAME), legacy(TokenState::LEGACY_FIRST_PARTY_TOKEN_NAME);
    make_accounting_log_dir();
    seed_state("{\"token_name\":\"" + connect + "\"}");
    seed_records(record(connect) + "," + record(legacy) + "," + record("deploy"));
    pid_t pid;
    {
        // The test holds the accounting log's lock, so the child gets past saving the first name
        // and then waits when it wants to log it.
        auto log = Velora::SafeFile::LockedFile::sysopen(Velora::ConfigFiles::accounting_log_file(),
                                                          O_WRONLY | O_CREAT | O_APPEND, 0600);
        ASSERT_TRUE(log);
        pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            run({"disconnect"});
            ::_exit(0);
        }
        bool first_saved = false;
        // Polls for up to 1000 times 10 ms, about ten seconds, and stops as soon as the name has
        // left the file.
        for (int i = 0; i < 1000 && !first_saved; ++i) {
            first_saved = VeloraTest::read_file(token_file()).find("\"" + connect + "\"") == std::string::npos;
            if (!first_saved) ::usleep(10000);
        }
        ::kill(pid, SIGKILL);
        // A result of -1 shows that the signal ended the child, so it had not already finished by
        // itself.
        EXPECT_EQ(exit_status_of(pid), -1);
        // Checked after the kill, so that a failure here doesn't leave the child running.
        ASSERT_TRUE(first_saved);
    }
    Value doc = Velora::JSON::Load(VeloraTest::read_file(token_file()));
    // Of the three seeded records one is gone, and the file still parses, so the kill did not
    // leave it half written.
    EXPECT_EQ(doc.get("tokens").size(), 2u);
    EXPECT_EQ(stored_names(), (std::set<std::string>{legacy, "deploy"}));
    EXPECT_TRUE(CLI::connected_via_handshake());

    // The block's end let go of the accounting log, so this run can write its entries.
    RunResult again = run({"disconnect"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(stored_names(), (std::set<std::string>{"deploy"}));
    EXPECT_FALSE(CLI::connected_via_handshake());
}
