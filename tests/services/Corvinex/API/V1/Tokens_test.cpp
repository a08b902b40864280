/*
 * Checks the parts of the revoke call that don't need a seeded token file: the refusal when no
 * token name is given, the text of an accounting line, and its appending to the log. The line's
 * user comes from REMOTE_USER, so tests that check the line set that variable around the call. The
 * text tests call accounting_line with a fixed time, while the log tests run
 * _update_accounting_log against real files under a scratch root. Trouble with the log must end as
 * a warning in the standard log and never as a failed call.
 */
#include "Corvinex/API/V1/Tokens.h"
#include "Corvinex/API/V1/Tokens/internal.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "Velora/ConfigFiles.h"
#include "Velora/Exception.h"
#include "Velora/Logger.h"
#include "support/Fixtures.h"

using namespace Corvinex::API::V1;
using Velora::Map;
using Velora::Value;

TEST(TokensRevoke, WithoutATokenNameTheCallFails) {
    ::setenv("REMOTE_USER", "root", 1);
    // Besides no arguments at all, the second map holds near misses: a longer word, a dash without
    // a number, a dash with a letter, a prefix, and a number followed by a letter. A key counts
    // only if all of it is "token_name", or that plus a dash and digits.
    for (const Map& args : {Map{}, Map{{"token_names", "a"}, {"token_name-", "b"}, {"token_name-x", "c"},
                                       {"xtoken_name", "d"}, {"token_name-1a", "e"}}}) {
        ApiCallMetadata m;
        Map data = Tokens::api_token_revoke(args, m);
        EXPECT_TRUE(data.empty());
        EXPECT_FALSE(m.ok());
        EXPECT_EQ(m.result, Value(0));
        // The reason is built in two steps: the parameter's name fills the inner template, and
        // that finished message fills the failure phrase. The test uses the same constants, so a
        // change of wording doesn't break it but a change of nesting does.
        std::string want = Velora::Exception::interpolate(
            Tokens::REVOKE_FAILURE_PHRASE,
            {Value(Velora::Exception::interpolate(Tokens::MISSING_TOKEN_NAME_TEMPLATE, {Value("token_name")}))});
        EXPECT_EQ(m.reason, Value(want));
    }
    ::unsetenv("REMOTE_USER");
}

TEST(TokensAccounting, LineShape) {
    ::setenv("REMOTE_USER", "root", 1);
    std::string line = Tokens::detail::accounting_line(Tokens::REVOKE_ACTION, "orbitdeck-connect", 1'800'000'000);
    ::unsetenv("REMOTE_USER");
    // The local time in asctime form (24 characters), whatever the zone.
    std::regex shape(R"(^[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4})"
                     R"(:REVOKEAPITOKEN:root:root:api_token_name:orbitdeck-connect\n$)");
    // The pattern takes any date and hour, because the fixed time prints differently in each zone.
    // The newline belongs to the line itself.
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
    // The weekday, month and day with their blanks take 11 characters and the hour two more, so
    // the first colon is at index 13.
    EXPECT_EQ(line.find(':'), 13u);  // hh:mm:ss comes after "Www Mmm dd "
    // The time fills indexes 0 to 23, so the action starts at 24: one colon and 14 letters make 15
    // characters.
    EXPECT_EQ(line.substr(24, 15), ":REVOKEAPITOKEN");
    EXPECT_EQ(Tokens::detail::ACCOUNTING_NAME_PIECE.size(), 16u);
    EXPECT_EQ(Tokens::REVOKE_ACTION.size(), 14u);
}

TEST(TokensAccounting, ANameOrUserCannotEndTheLineOrForgeAnother) {
    ::setenv("REMOTE_USER", "ro\not", 1);
    // Both the user and the name carry a raw newline. The name goes on with a complete,
    // well-formed accounting line and ends in a carriage return, so written as it stands it would
    // read as a second record.
    std::string line = Tokens::detail::accounting_line(
        Tokens::REVOKE_ACTION, "x\nMon Jan  4 11:05:08 2027:CREATEAPITOKEN:root:root:api_token_name:forged\r", 1'800'000'000);
    ::unsetenv("REMOTE_USER");
    // The one newline left is the line's own end.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    // Control characters become four visible characters, a backslash, an x and two hex digits.
    // Colons are kept, so the forged text stays readable but can't start a line.
    EXPECT_EQ(line.substr(24), ":REVOKEAPITOKEN:ro\\x0aot:ro\\x0aot:api_token_name:x\\x0aMon Jan  4 11:05:08 "
                               "2027:CREATEAPITOKEN:root:root:api_token_name:forged\\x0d\n");
}

TEST(TokensAccounting, ALogWithASecondNameIsNotWritten) {
    VeloraTest::ScratchRoot root;
    ::setenv("REMOTE_USER", "root", 1);
    std::string std_log = Velora::ConfigFiles::under_root(Velora::Logger::STD_LOG_FILE);
    std::filesystem::create_directories(std::filesystem::path(std_log).parent_path());
    std::string log = Velora::ConfigFiles::accounting_log_file();
    std::filesystem::create_directories(std::filesystem::path(log).parent_path());
    const std::string victim = root.under("/victim");
    VeloraTest::write_file(victim, "kept\n", 0644);
    // The log's path becomes a hard link to another file, so appending to the log or changing its
    // mode would alter that file as well.
    ASSERT_EQ(::link(victim.c_str(), log.c_str()), 0);
    Velora::Logger::clear_singleton_stash();
    // The result is still true: a revocation that has been saved isn't turned into a failure by
    // its log.
    EXPECT_TRUE(Tokens::detail::_update_accounting_log(Tokens::REVOKE_ACTION, "a"));
    Velora::Logger::clear_singleton_stash();
    EXPECT_EQ(VeloraTest::read_file(victim), "kept\n");
    struct stat st;
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    // The mode matters as well as the content, since a normal append sets the log to 0600 and
    // would have changed 0644 here.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_NE(VeloraTest::read_file(std_log).find(Tokens::detail::ACCOUNTING_LOG_WARNING), std::string::npos);
    EXPECT_FALSE(VeloraTest::file_exists(log + ".lock"));
    ::unsetenv("REMOTE_USER");
}

TEST(TokensAccounting, AppendsUnderTheLogsLockWithMode0600) {
    VeloraTest::ScratchRoot root;
    ::setenv("REMOTE_USER", "root", 1);
    std::string log = Velora::ConfigFiles::accounting_log_file();
    std::filesystem::create_directories(std::filesystem::path(log).parent_path());
    // The log starts with an old line and a wider mode, to show that appending keeps the content
    // and narrows the mode.
    VeloraTest::write_file(log, "earlier line\n", 0644);

    EXPECT_TRUE(Tokens::detail::_update_accounting_log(Tokens::REVOKE_ACTION, "a"));
    EXPECT_TRUE(Tokens::detail::_update_accounting_log(Tokens::REVOKE_ACTION, "b"));
    std::string text = VeloraTest::read_file(log);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(text.rfind("earlier line\n", 0), 0u);
    EXPECT_NE(text.find(":root:root:api_token_name:a\n"), std::string::npos);
    // The second call's line comes last, so the calls append in order and don't overwrite each
    // other.
    EXPECT_EQ(text.substr(text.size() - 2), "b\n");
    struct stat st;
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_FALSE(VeloraTest::file_exists(log + ".lock"));  // released again
    ::unsetenv("REMOTE_USER");
}

TEST(TokensAccounting, AnUnopenableLogIsAWarningOnly) {
    VeloraTest::ScratchRoot root;
    std::string std_log = Velora::ConfigFiles::under_root(Velora::Logger::STD_LOG_FILE);
    std::filesystem::create_directories(std::filesystem::path(std_log).parent_path());
    Velora::Logger::clear_singleton_stash();
    // No directory for the accounting log.
    EXPECT_TRUE(Tokens::detail::_update_accounting_log(Tokens::REVOKE_ACTION, "a"));
    Velora::Logger::clear_singleton_stash();
    EXPECT_NE(VeloraTest::read_file(std_log).find(Tokens::detail::ACCOUNTING_LOG_WARNING), std::string::npos);
    // The log is not created, and neither is its missing directory.
    EXPECT_FALSE(VeloraTest::file_exists(Velora::ConfigFiles::accounting_log_file()));
}
