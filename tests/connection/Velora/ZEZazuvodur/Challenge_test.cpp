#include "Velora/ZEZazuvodur/Challenge.h"
#include "Velora/ZEZazuvodur/Challenge/internal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "Velora/Exception.h"
#include "Velora/JSON.h"
#include "Velora/ZEZazuvodur/Paths.h"
#include "support/Fixtures.h"

using Velora::Value;
namespace Challenge = Velora::ZEZazuvodur::Challenge;
namespace Paths = Velora::ZEZazuvodur::Paths;

namespace {
class ChallengeTest : public ::testing::Test {
protected:
    void write_record(const std::string& json) {
        std::filesystem::create_directories(Paths::DIR());
        VeloraTest::write_file(Paths::CHALLENGE_FILE(), json, 0600);
    }
    std::string pending() { return Velora::JSON::Load(VeloraTest::read_file(Paths::CHALLENGE_FILE())).get("challenge").to_string(); }
    std::string error_of(const Value& challenge) {
        try {
            Challenge::validate_or_die(challenge);
        } catch (const Velora::PlainError& e) {
            return e.what();
        }
        return "(passed)";
    }
    VeloraTest::ScratchRoot root{"challenge"};
};
}  // namespace

TEST_F(ChallengeTest, UrlsStripTrailingSlashesOfTheBase) {
    const Challenge::Options plain{.hostname = "host.example.test", .base_url = "https://dash.example.test"};
    const Challenge::Options slashed{.hostname = "host.example.test", .base_url = "https://dash.example.test///"};
    EXPECT_EQ(Challenge::get_servers_list_url(plain), "https://dash.example.test/my-servers");
    EXPECT_EQ(Challenge::get_servers_list_url(slashed), Challenge::get_servers_list_url(plain));
    EXPECT_EQ(Challenge::get_server_details_url(Value("id 1"), slashed),
              "https://dash.example.test/go/server?page=server-details-panel&address=host.example.test%3A2087"
              "&serverGuid=id%201");
    std::string link = Challenge::generate_connect_url(slashed);
    EXPECT_EQ(link, "https://dash.example.test/connect/corvinex-server?hostUrl=https%3A%2F%2Fhost.example.test%3A2087"
                    "&challenge=" + pending() + "&channel=server&product_id=velora&via=corvinex-interface");
    EXPECT_EQ(Challenge::get_accept_url(plain), "https://host.example.test:2087/cgi/orbitdeck/handshake.cgi");
}

TEST_F(ChallengeTest, DefaultsAndEmptyOptions) {
    EXPECT_EQ(Challenge::get_servers_list_url(), std::string(Challenge::DASHBOARD_URL) + "/my-servers");
    EXPECT_EQ(Challenge::get_servers_list_url({.base_url = ""}), "/my-servers");
    EXPECT_EQ(Challenge::get_accept_url({.hostname = ""}), "https://:2087/cgi/orbitdeck/handshake.cgi");
}

TEST_F(ChallengeTest, DetailsUrlNeedsAnIdentifier) {
    const Challenge::Options all{.hostname = "h.example.test", .base_url = "https://d.example.test"};
    for (const Value& id : {Value(), Value("")}) {
        try {
            Challenge::get_server_details_url(id, all);
            ADD_FAILURE() << "no error";
        } catch (const Velora::PlainError& e) {
            EXPECT_EQ(e.what(), Challenge::MISSING_SERVER_ID);
        }
    }
}

TEST_F(ChallengeTest, NewChallengeIsStoredPrivatelyAndReplacesTheOldOne) {
    Challenge::generate_connect_url({.hostname = "h.example.test"});
    std::string first = pending();
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(Paths::CHALLENGE_FILE().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(Paths::DIR().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    Challenge::generate_connect_url({.hostname = "h.example.test"});
    std::string second = pending();
    EXPECT_NE(first, second);
    EXPECT_EQ(error_of(Value(second)), "(passed)");
    EXPECT_EQ(error_of(Value(first)), Challenge::CHALLENGE_MISMATCH);
    // Validation leaves the record; clear removes it, and clearing twice is fine.
    EXPECT_EQ(error_of(Value(second)), "(passed)");
    Challenge::clear();
    Challenge::clear();
    EXPECT_EQ(error_of(Value(second)), Challenge::NO_PENDING_CHALLENGE);
}

TEST_F(ChallengeTest, ValidationFailures) {
    std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    EXPECT_EQ(error_of(Value("")), Challenge::MISSING_CHALLENGE);
    EXPECT_EQ(error_of(Value("abc")), Challenge::NO_PENDING_CHALLENGE);
    write_record(R"({"challenge":"abc","expires":)" + std::to_string(now + 2) + "}");
    EXPECT_EQ(error_of(Value("abc")), "(passed)");
    EXPECT_EQ(error_of(Value("abcd")), Challenge::CHALLENGE_MISMATCH);
    write_record(R"({"challenge":"abc","expires":)" + std::to_string(now - 2) + "}");
    EXPECT_EQ(error_of(Value("abc")), Challenge::CHALLENGE_EXPIRED);
    write_record(R"({"challenge":"abc"})");
    EXPECT_EQ(error_of(Value("abc")), Challenge::CHALLENGE_EXPIRED);
    write_record(R"({"challenge":""})");
    EXPECT_EQ(error_of(Value("abc")), Challenge::NO_PENDING_CHALLENGE);
    write_record("[1]");
    EXPECT_EQ(error_of(Value("abc")), Challenge::CHALLENGE_NOT_OBJECT);
    write_record("{oops");
    EXPECT_EQ(error_of(Value("abc")).rfind(Challenge::CHALLENGE_UNREADABLE, 0), 0u);
}

// A challenge handed back as a list or map is no text: it matches nothing,
// even one holding the pending text, and is refused with the mismatch text.
TEST_F(ChallengeTest, AGivenListOrMapIsAMismatch) {
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    write_record(R"({"challenge":"abc","expires":)" + std::to_string(now + 60) + "}");
    for (const Value& given : {Value::list({Value("abc")}), Value::map({{"challenge", Value("abc")}}), Value::list(),
                               Value::map()}) {
        try {
            EXPECT_EQ(error_of(given), Challenge::CHALLENGE_MISMATCH) << given.kind_name();
        } catch (const std::exception& e) {
            ADD_FAILURE() << given.kind_name() << ": " << e.what();
        }
    }
    EXPECT_EQ(error_of(Value("abc")), "(passed)");
}

TEST_F(ChallengeTest, ChallengeIsStillValidInTheSecondItExpires) {
    std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    // A record that expires a second from now is valid now and in that second.
    write_record(R"({"challenge":"edge","expires":)" + std::to_string(now + 1) + "}");
    EXPECT_EQ(error_of(Value("edge")), "(passed)");
}

// A recorded challenge that is not a text (or number) is no pending challenge.
TEST_F(ChallengeTest, AChallengeThatIsNoTextIsNoPendingChallenge) {
    const std::string expires = std::to_string(static_cast<std::int64_t>(std::time(nullptr)) + 60);
    for (const char* odd : {"[\"abc\"]", R"({"abc":1})", "true", "null"}) {
        write_record(std::string(R"({"challenge":)") + odd + R"(,"expires":)" + expires + "}");
        try {
            EXPECT_EQ(error_of(Value("abc")), Challenge::NO_PENDING_CHALLENGE) << odd;
        } catch (const std::exception& e) {
            ADD_FAILURE() << odd << ": " << e.what();
        }
    }
}

// The challenge file is never written through a link planted in its place.
TEST_F(ChallengeTest, APlantedLinkAtTheChallengeFileIsNotFollowed) {
    std::filesystem::create_directories(Paths::DIR());
    const std::string victim = root.path() + "/victim";
    VeloraTest::write_file(victim, "victim", 0644);
    ASSERT_EQ(::symlink(victim.c_str(), Paths::CHALLENGE_FILE().c_str()), 0);
    EXPECT_ANY_THROW(Challenge::detail::_generate_and_save());
    EXPECT_EQ(VeloraTest::read_file(victim), "victim");
    struct stat st {};
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}
