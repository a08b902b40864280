/*
 * Writes small compiled lexicon files under a scratch root and reads them back through direct
 * opening, lexicon initialisation and the read-only binding. A test builds its ScratchRoot first
 * and asks for db_dir() afterwards, so that the files it makes and the paths it compares belong to
 * that root. The tests follow a file from writing, through the choice between theme and plain
 * file, to the cases where binding or writing fails. Failures show up as a false result plus a log
 * record, which is why CapturedLog stands before the calls it watches.
 */
#include "Velora/Locale/Utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "Velora/Exception.h"
#include "Velora/Locale/Utils/Paths.h"
#include "Velora/Locale/Utils/User.h"
#include "support/Fixtures.h"

namespace U = Velora::Locale::Utils;
namespace PM = Velora::Oakvane::Locale::Phrasemaker;
using VeloraTest::CapturedLog;
using VeloraTest::ScratchRoot;

namespace {

std::string db_dir() { return U::Paths::get_locale_database_root(); }

// ASSERT_TRUE needs a function returning void, and it leaves only this helper: after a failed
// write the calling test still runs on.
void make_db(const std::string& path, std::initializer_list<std::pair<const std::string, std::string>> texts) {
    PM::MapLexicon table(texts);
    ASSERT_TRUE(U::create_cdb(path, table));
}

bool contains(const std::vector<std::string>& lines, std::string_view part) {
    for (const auto& l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

}  // namespace

TEST(LocaleCdb, WrittenDatabaseAnswersKeyedLookups) {
    ScratchRoot root;
    std::filesystem::create_directories(db_dir());
    const std::string path = db_dir() + "/de.cdb";
    make_db(path, {{"__VERSION", "7"}, {"Hello", "Hallo"}, {"Empty", ""}, {"Bye [_1]", "Tschüss [_1]"}});
    // Nothing is left beside the file.
    EXPECT_EQ(VeloraTest::dir_entries(db_dir()), (std::set<std::string>{"de.cdb"}));

    auto t = U::CdbLexicon::open(path);
    ASSERT_TRUE(t);
    // The version entry is an ordinary record and counts too: __VERSION, Hello, Empty and the
    // bracket phrase make 4.
    EXPECT_EQ(t->size(), 4u);
    EXPECT_FALSE(t->writable());
    PM::LexValue v;
    ASSERT_TRUE(t->find("Hello", v));
    EXPECT_EQ(v.text, "Hallo");
    // A stored empty text is a hit with an empty value; only the return value of find() tells it
    // from a missing key.
    ASSERT_TRUE(t->find("Empty", v));
    EXPECT_EQ(v.text, "");
    EXPECT_FALSE(t->find("Missing", v));
    EXPECT_THROW(t->store("Hello", PM::LexValue::of_text("x")), Velora::PlainError);

    PM::LexiconSlot slot;
    std::optional<std::string> version, encoding;
    // The result is the path that was bound. The version comes from the __VERSION record, while
    // the encoding falls back to the default because the holder was empty.
    EXPECT_EQ(U::init_lexicon("de", slot, &version, &encoding), path);
    ASSERT_TRUE(slot.table);
    EXPECT_EQ(version, "7");
    EXPECT_EQ(encoding, std::string(U::DEFAULT_LEXICON_ENCODING));
    // An encoding the class set stays; a file without a version leaves the holder alone.
    make_db(path, {{"Hello", "Servus"}});
    std::optional<std::string> kept_version = "3", kept_encoding = "latin-1";
    U::init_lexicon("de", slot, &kept_version, &kept_encoding);
    EXPECT_EQ(kept_version, "3");
    EXPECT_EQ(kept_encoding, "latin-1");
    // The earlier binding still reads the file it mapped; the new one the new file.
    ASSERT_TRUE(t->find("Hello", v));
    EXPECT_EQ(v.text, "Hallo");
    ASSERT_TRUE(slot.table->find("Hello", v));
    EXPECT_EQ(v.text, "Servus");
}

TEST(LocaleCdb, ThemeFileIsPreferredAndMissingCompilationIsNoticed) {
    ScratchRoot root;
    std::filesystem::create_directories(db_dir());
    make_db(db_dir() + "/fr.cdb", {{"k", "plain"}});
    make_db(db_dir() + "/themes_dusk.fr.cdb", {{"k", "theme"}});
    // This is a reference to shared data, so each set() below changes what the next init_lexicon()
    // sees. The value is put back to undefined further down so that the theme does not stay
    // behind.
    auto& data = U::User::VLDATA();
    data.set("RS", Velora::Value("dusk"));
    PM::LexiconSlot slot;
    PM::LexValue v;
    EXPECT_EQ(U::init_lexicon("fr", slot, nullptr, nullptr), db_dir() + "/themes_dusk.fr.cdb");
    data.set("RS", Velora::Value("night"));
    // No themes_night.fr.cdb exists, so the choice falls back to the plain file.
    EXPECT_EQ(U::init_lexicon("fr", slot, nullptr, nullptr), db_dir() + "/fr.cdb");
    ASSERT_TRUE(slot.table->find("k", v));
    EXPECT_EQ(v.text, "plain");
    // A theme name that could leave the directory is not used for a path.
    data.set("RS", Velora::Value("../../x"));
    EXPECT_EQ(U::init_lexicon("fr", slot, nullptr, nullptr), db_dir() + "/fr.cdb");
    data.set("RS", Velora::Value());

    CapturedLog log;
    // With neither a database nor a source file, the language is simply absent and nothing is
    // logged. Once ja.yaml exists, the same call still binds nothing but leaves one info record
    // naming the language.
    EXPECT_FALSE(U::init_lexicon("ja", slot, nullptr, nullptr));
    EXPECT_TRUE(log.records().empty());
    std::filesystem::create_directories(root.under("/usr/share/velora/locale"));
    VeloraTest::write_file(root.under("/usr/share/velora/locale/ja.yaml"), "k: v\n");
    EXPECT_FALSE(U::init_lexicon("ja", slot, nullptr, nullptr));
    ASSERT_EQ(log.messages("info").size(), 1u);
    EXPECT_NE(log.messages("info")[0].find("\"ja\""), std::string::npos);
}

TEST(LocaleCdb, BadFilesGiveAWarningAndAnUnboundTable) {
    ScratchRoot root;
    std::filesystem::create_directories(db_dir());
    const std::string d = db_dir();
    // A header whose every table lies far beyond the end of the file.
    std::string wild;
    // The length 8 must be given because the literal holds zero bytes, and without it the string
    // would end at the first one. 256 entries of 8 bytes make 2048, so this file is long enough
    // for a header, whereas short.cdb is one byte under it.
    for (int i = 0; i < 256; ++i) wild += std::string("\x00\xff\xff\x7f\x02\x00\x00\x00", 8);
    VeloraTest::write_file(d + "/empty.cdb", "");
    VeloraTest::write_file(d + "/short.cdb", std::string(2047, 'x'));
    VeloraTest::write_file(d + "/wild.cdb", wild);
    ::mkdir((d + "/dir.cdb").c_str(), 0755);
    ::mkfifo((d + "/fifo.cdb").c_str(), 0644);
    make_db(d + "/real.cdb", {{"k", "v"}});
    ::symlink("real.cdb", (d + "/link.cdb").c_str());
    struct Case {
        const char* file;
        const char* error;  // nullptr: bound
    };
    // The texts are the system's error messages as they appear in the warning. The fifo has no
    // writer, so an ordinary blocking open for reading would hang the test instead of failing. The
    // link leads to a good file and must bind.
    for (const Case& c : {Case{"empty.cdb", "Protocol error"}, Case{"short.cdb", "Protocol error"},
                          Case{"wild.cdb", "Protocol error"}, Case{"dir.cdb", "No such device"},
                          Case{"fifo.cdb", "No such device"}, Case{"link.cdb", nullptr},
                          Case{"missing.cdb", "does not exist"}}) {
        SCOPED_TRACE(c.file);
        CapturedLog log;
        PM::LexiconSlot slot;
        // The slot starts out filled, so the check below proves that a failed binding clears it
        // and does not merely leave it empty.
        slot.table = std::make_shared<PM::MapLexicon>();
        // A marker value set right before the call: both success and failure must hand errno back
        // unchanged.
        errno = 1234;
        auto t = U::get_readonly_tie(d + "/" + c.file, slot);
        EXPECT_EQ(errno, 1234);
        if (!c.error) {
            EXPECT_TRUE(t);
            EXPECT_TRUE(log.records().empty());
            continue;
        }
        EXPECT_FALSE(t);
        EXPECT_FALSE(slot.table);
        ASSERT_EQ(log.messages("warn").size(), 1u);
        EXPECT_TRUE(contains(log.messages("warn"), c.error)) << log.messages("warn")[0];
        EXPECT_TRUE(contains(log.messages("warn"), c.file));
    }
}

TEST(LocaleCdb, FailedWriteKeepsTheOldFileAndLeavesNothingBeside) {
    ScratchRoot root;
    std::filesystem::create_directories(db_dir());
    const std::string d = db_dir();
    // The target is a directory: the rename fails after a complete write.
    ::mkdir((d + "/de.cdb").c_str(), 0755);
    // The file inside gives the test something to read back, showing that the directory in the way
    // was not touched.
    VeloraTest::write_file(d + "/de.cdb/old", "old");
    CapturedLog log;
    PM::MapLexicon table({{"k", "v"}});
    EXPECT_FALSE(U::create_cdb(d + "/de.cdb", table));
    EXPECT_EQ(VeloraTest::read_file(d + "/de.cdb/old"), "old");
    // The data is written under another name before the rename, so a failed rename has to remove
    // that file as well.
    EXPECT_EQ(VeloraTest::dir_entries(d), (std::set<std::string>{"de.cdb"}));
    EXPECT_EQ(log.messages("warn").size(), 1u);
    EXPECT_FALSE(U::create_cdb(std::nullopt, table));
    EXPECT_THROW(U::get_writable_tie(), Velora::PlainError);
}
