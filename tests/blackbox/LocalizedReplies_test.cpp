// The CGI's replies in the user's language, with nothing installed but a German
// lexicon, where an administrator installs one (<root>/var/velora/locale/de.cdb):
// every reply is valid UTF-8 and the localized ones are German. Settings of the
// wrong kind in the user's file never cost the user the reply.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "Velora/JSON.h"
#include "Velora/Locale/Utils.h"
#include "Velora/Oakvane/Locale/Phrasemaker/Lexicon.h"
#include "Velora/Reseller.h"
#include "Velora/UTF8/Strict.h"
#include "Velora/ZEZazuvodur/Endpoint.h"
#include "support/Fixtures.h"
#include "support/TestSupport.h"

namespace Endpoint = Velora::ZEZazuvodur::Endpoint;
namespace PM = Velora::Oakvane::Locale::Phrasemaker;
using Velora::Value;

namespace {

// The German text, its umlaut written as a bracket method (a character by number).
constexpr const char* GERMAN_PHRASE = "Diese Anfrage nennt keine Aktion, die diese Seite f[output,chr,252]hrt.";
constexpr const char* GERMAN_REPLY = "Diese Anfrage nennt keine Aktion, die diese Seite führt.";

class LocalizedRepliesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A reseller with the full privilege, whose own settings file the handle reads.
        write(root.under(Velora::Reseller::RESELLERS_DIR) + "/boss.json", R"({"all":1})");
        std::filesystem::create_directories(root.under("/var/velora/locale"));
        PM::MapLexicon de({{std::string(Endpoint::PHRASE_UNKNOWN_ACTION), GERMAN_PHRASE}});
        ASSERT_TRUE(Velora::Locale::Utils::create_cdb(root.under("/var/velora/locale/de.cdb"), de));
    }
    void write(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        VeloraTest::write_file(path, text, 0600);
    }
    void settings(const std::string& user, const std::string& json) {
        write(root.under("/var/velora/users/" + user + ".json"), json);
    }
    // A request (a POST with an action no page offers, or a status read); the
    // reply's envelope, after checking what holds for every reply.
    Value request(const std::map<std::string, std::string>& env, bool post) {
        auto e = env;
        std::string body;
        if (post) {
            body = "action=none";
            e["REQUEST_METHOD"] = "POST";
            e["CONTENT_LENGTH"] = std::to_string(body.size());
        } else {
            e["REQUEST_METHOD"] = "GET";
        }
        auto r = VeloraTest::run_cgi(root.path(), e, body);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_TRUE(Velora::UTF8::Strict::is_valid(r.out)) << r.out;
        const std::string head(Endpoint::HEADER_BLOCK);
        if (r.out.compare(0, head.size(), head) != 0) {
            ADD_FAILURE() << "no reply: " << r.out << r.err;
            return {};
        }
        return Velora::JSON::Load(r.out.substr(head.size())).get("metadata");
    }
    VeloraTest::ScratchRoot root{"localized"};
};

}  // namespace

TEST_F(LocalizedRepliesTest, EveryWayOfChoosingGermanGivesGermanReplies) {
    struct Row {
        const char* name;
        std::map<std::string, std::string> env;
        const char* user_settings;  // boss's file
        const char* server_locale;  // the server locale file
        const char* reason;
    };
    const std::string english(Endpoint::PHRASE_UNKNOWN_ACTION);
    const Row rows[] = {
        {"the session cookie", {{"REMOTE_USER", "root"}, {"HTTP_COOKIE", "session_locale=de"}}, nullptr, nullptr,
         GERMAN_REPLY},
        {"the user's locale", {{"REMOTE_USER", "boss"}}, R"({"LOCALE":"de"})", nullptr, GERMAN_REPLY},
        {"the user's old-style language", {{"REMOTE_USER", "boss"}}, R"({"LANG":"german"})", nullptr, GERMAN_REPLY},
        {"the server's locale", {{"REMOTE_USER", "root"}}, nullptr, "de", GERMAN_REPLY},
        {"the server's locale with a line end", {{"REMOTE_USER", "root"}}, nullptr, "de\n", english.c_str()},
        {"a theme that is not a text", {{"REMOTE_USER", "boss"}}, R"({"RS":{"dusk":1},"LOCALE":"de"})", nullptr,
         GERMAN_REPLY},
        {"nothing chosen", {{"REMOTE_USER", "root"}}, nullptr, nullptr, english.c_str()},
        {"a language not installed", {{"REMOTE_USER", "root"}, {"HTTP_COOKIE", "session_locale=fr"}}, nullptr, nullptr,
         english.c_str()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(root.under("/var/velora/users"));
        std::filesystem::remove(root.under("/var/velora/server_locale"));
        if (row.user_settings) settings("boss", row.user_settings);
        if (row.server_locale) write(root.under("/var/velora/server_locale"), row.server_locale);
        Value meta = request(row.env, true);
        EXPECT_EQ(meta.get("result").text_or_empty(), "0");
        EXPECT_EQ(meta.get("reason").text_or_empty(), row.reason);
        // The status read of the same user is served too.
        EXPECT_EQ(request(row.env, false).get("result").text_or_empty(), "1");
    }
}

TEST_F(LocalizedRepliesTest, SettingsOfTheWrongKindCostNoReply) {
    const char* files[] = {
        R"({"LOCALE":["de"]})",        R"({"LOCALE":{"de":"de"}})",  R"({"LANG":["german"]})",
        R"({"LANG":{"german":1}})",    R"({"RS":["dusk"]})",         R"({"RS":{"dusk":1}})",
        R"({"LOCALE_LOG_MISSING":[1]})", R"({"LOCALE":["de"],"LANG":[],"RS":[],"LOCALE_LOG_MISSING":{}})",
    };
    for (const char* file : files) {
        SCOPED_TRACE(file);
        settings("boss", file);
        EXPECT_EQ(request({{"REMOTE_USER", "boss"}}, false).get("result").text_or_empty(), "1");
        // No setting chooses the language: the base language answers.
        EXPECT_EQ(request({{"REMOTE_USER", "boss"}}, true).get("reason").text_or_empty(),
                  std::string(Endpoint::PHRASE_UNKNOWN_ACTION));
    }
}
