#include "Velora/Locale/Utils.h"

#include <cdb.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Velora/Exception.h"
#include "Velora/Locale/Utils/Paths.h"
#include "Velora/Locale/Utils/User.h"
#include "Velora/VLDATA.h"
#include "support/Fixtures.h"

namespace U = Velora::Locale::Utils;
namespace PM = Velora::Oakvane::Locale::Phrasemaker;
using VeloraTest::CapturedLog;
using VeloraTest::ScratchRoot;

namespace {

std::string db_dir() { return U::Paths::get_locale_database_root(); }

void make_db(const std::string& path, std::initializer_list<std::pair<const std::string, std::string>> texts) {
    PM::MapLexicon table(texts);
    ASSERT_TRUE(U::create_cdb(path, table));
}

// Entries of the tables of the tests below: keys of every length from empty,
// bytes of every value, and values longer than a block.
std::map<std::string, std::string> sample_entries(std::size_t count, std::size_t long_every = 0) {
    std::map<std::string, std::string> out{{"", "empty key"}, {"empty value", ""}, {std::string("\0\xff\n", 3), "bytes"}};
    for (std::size_t i = 0; i < count; ++i) {
        std::string value = "Text " + std::to_string(i) + " [_1] " + std::string(i % 97, 'x');
        if (long_every && i % long_every == 0) value += std::string(U::CdbLexicon::BLOCK_SIZE * 2 + i, 'L');
        out["Key number " + std::to_string(i)] = value;
    }
    return out;
}

PM::MapLexicon table_of(const std::map<std::string, std::string>& entries) {
    PM::MapLexicon t;
    for (const auto& [k, v] : entries) t.store(k, PM::LexValue::of_text(v));
    return t;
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
    EXPECT_EQ(t->size(), 4u);
    EXPECT_FALSE(t->writable());
    PM::LexValue v;
    ASSERT_TRUE(t->find("Hello", v));
    EXPECT_EQ(v.text, "Hallo");
    ASSERT_TRUE(t->find("Empty", v));
    EXPECT_EQ(v.text, "");
    EXPECT_FALSE(t->find("Missing", v));
    EXPECT_THROW(t->store("Hello", PM::LexValue::of_text("x")), Velora::PlainError);

    PM::LexiconSlot slot;
    std::optional<std::string> version, encoding;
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
    // The earlier binding still reads the file it bound (replaced by a rename); the new one the new file.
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
    auto& data = Velora::VLDATA;
    data.set("RS", Velora::Value("dusk"));
    PM::LexiconSlot slot;
    PM::LexValue v;
    EXPECT_EQ(U::init_lexicon("fr", slot, nullptr, nullptr), db_dir() + "/themes_dusk.fr.cdb");
    data.set("RS", Velora::Value("night"));
    EXPECT_EQ(U::init_lexicon("fr", slot, nullptr, nullptr), db_dir() + "/fr.cdb");
    ASSERT_TRUE(slot.table->find("k", v));
    EXPECT_EQ(v.text, "plain");
    // A theme name that could leave the directory is not used for a path.
    data.set("RS", Velora::Value("../../x"));
    EXPECT_EQ(U::init_lexicon("fr", slot, nullptr, nullptr), db_dir() + "/fr.cdb");
    data.set("RS", Velora::Value());

    CapturedLog log;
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
    for (const Case& c : {Case{"empty.cdb", "Protocol error"}, Case{"short.cdb", "Protocol error"},
                          Case{"wild.cdb", "Protocol error"}, Case{"dir.cdb", "not a regular file"},
                          Case{"fifo.cdb", "not a regular file"}, Case{"link.cdb", nullptr},
                          Case{"missing.cdb", "does not exist"}}) {
        SCOPED_TRACE(c.file);
        CapturedLog log;
        PM::LexiconSlot slot;
        slot.table = std::make_shared<PM::MapLexicon>();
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
    VeloraTest::write_file(d + "/de.cdb/old", "old");
    CapturedLog log;
    PM::MapLexicon table({{"k", "v"}});
    EXPECT_FALSE(U::create_cdb(d + "/de.cdb", table));
    EXPECT_EQ(VeloraTest::read_file(d + "/de.cdb/old"), "old");
    EXPECT_EQ(VeloraTest::dir_entries(d), (std::set<std::string>{"de.cdb"}));
    EXPECT_EQ(log.messages("warn").size(), 1u);
    EXPECT_FALSE(U::create_cdb(std::nullopt, table));
    EXPECT_THROW(U::get_writable_tie(), Velora::PlainError);
}

TEST(LocaleCdb, DatabasesAgreeWithAnIndependentReaderAndWriter) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> entries;
    };
    const Case cases[] = {
        {"no entries", {}},
        {"odd keys and values", sample_entries(0)},
        {"many keys (shared buckets and probes)", sample_entries(5000)},
        {"values across blocks", sample_entries(300, 7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchRoot root;
        std::filesystem::create_directories(db_dir());
        const std::string ours = db_dir() + "/ours.cdb", theirs = db_dir() + "/theirs.cdb";
        ASSERT_TRUE(U::create_cdb(ours, table_of(c.entries)));
        struct stat st {};
        ASSERT_EQ(::stat(ours.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);

        // tinycdb reads ours.
        int fd = ::open(ours.c_str(), O_RDONLY);
        struct cdb db;
        ASSERT_EQ(cdb_init(&db, fd), 0);
        for (const auto& [k, v] : c.entries) {
            ASSERT_GT(cdb_find(&db, k.data(), static_cast<unsigned>(k.size())), 0) << k;
            EXPECT_EQ(std::string(static_cast<const char*>(cdb_getdata(&db)), cdb_datalen(&db)), v);
        }
        EXPECT_EQ(cdb_find(&db, "absent", 6), 0);
        cdb_free(&db);
        ::close(fd);

        // Ours reads tinycdb's.
        fd = ::open(theirs.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        struct cdb_make mk;
        ASSERT_EQ(cdb_make_start(&mk, fd), 0);
        for (const auto& [k, v] : c.entries)
            ASSERT_EQ(cdb_make_add(&mk, k.data(), static_cast<unsigned>(k.size()), v.data(), static_cast<unsigned>(v.size())), 0);
        ASSERT_EQ(cdb_make_finish(&mk), 0);
        ::close(fd);
        auto t = U::CdbLexicon::open(theirs);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->size(), c.entries.size());
        for (const auto& [k, v] : c.entries) {
            std::string got;
            ASSERT_EQ(t->lookup(k, &got), 1) << k;
            EXPECT_EQ(got, v);
        }
        EXPECT_EQ(t->lookup("absent", nullptr), 0);
        std::map<std::string, std::string> walked;
        t->for_each([&](std::string_view k, const PM::LexValue& v) { walked[std::string(k)] = v.text; });
        EXPECT_EQ(walked, c.entries);
    }
}

TEST(LocaleCdb, AFileCutOrRewrittenWhileBoundIsDamagedNeverACrash) {
    enum class Change { CutToHeader, CutToNothing, WrittenOverInPlace, CopiedOver };
    struct Case {
        const char* name;
        Change change;
    };
    for (const Case& c : {Case{"cut to the header", Change::CutToHeader}, Case{"cut to nothing", Change::CutToNothing},
                          Case{"written over in place, same size", Change::WrittenOverInPlace},
                          Case{"copied over (cut, then written)", Change::CopiedOver}}) {
        SCOPED_TRACE(c.name);
        // In a child: before the mend a cut mapped file killed the process (SIGBUS).
        EXPECT_EQ(VeloraTest::in_child([&]() -> std::string {
                      ScratchRoot root;
                      std::filesystem::create_directories(db_dir());
                      const std::string path = db_dir() + "/de.cdb";
                      const auto entries = sample_entries(3000);
                      const auto other = [&] {
                          auto e = entries;
                          for (auto& [k, v] : e) v = std::string(v.size(), 'Z');
                          return e;
                      }();
                      if (!U::create_cdb(path, table_of(entries))) return "no database";
                      // An old time stamp, so that any later write shows in it.
                      struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
                      ::utimensat(AT_FDCWD, path.c_str(), old, 0);
                      auto t = U::CdbLexicon::open(path);
                      if (!t) return "not bound";
                      std::string v;
                      if (t->lookup("Key number 0", &v) != 1 || v != entries.at("Key number 0")) return "first lookup";

                      const std::string replacement = [&] {
                          U::create_cdb(db_dir() + "/other.cdb", table_of(other));
                          return VeloraTest::read_file(db_dir() + "/other.cdb");
                      }();
                      switch (c.change) {
                          case Change::CutToHeader: ::truncate(path.c_str(), 2048); break;
                          case Change::CutToNothing: ::truncate(path.c_str(), 0); break;
                          case Change::WrittenOverInPlace: {
                              int fd = ::open(path.c_str(), O_WRONLY);
                              if (::pwrite(fd, replacement.data(), replacement.size(), 0) !=
                                  static_cast<ssize_t>(replacement.size()))
                                  return "pwrite";
                              ::close(fd);
                              break;
                          }
                          case Change::CopiedOver:
                              VeloraTest::write_file(path, replacement.substr(0, replacement.size() / 2));
                              break;
                      }
                      CapturedLog log;
                      errno = 4321;
                      // Every key, the first one included: none answers from a damaged file.
                      for (const auto& [k, value] : entries) {
                          std::string got;
                          int rc = t->lookup(k, &got);
                          if (rc == 1) return "answered " + k.substr(0, 20) + " with " + got.substr(0, 20);
                          PM::LexValue lv;
                          if (t->find(k, lv)) return "found " + k.substr(0, 20);
                      }
                      if (errno != EIO) return "errno " + std::to_string(errno);
                      if (!t->damaged()) return "not damaged";
                      auto warns = log.messages("warn");
                      if (warns.size() != 1 || !contains(warns, path) || !contains(warns, U::DAMAGED_TAIL))
                          return "warnings: " + std::to_string(warns.size());
                      return "";
                  }),
                  "");
    }
}

TEST(LocaleCdb, MutatedAndCutDatabasesCrashNothing) {
    ScratchRoot root;
    std::filesystem::create_directories(db_dir());
    const std::string good_path = db_dir() + "/good.cdb", path = db_dir() + "/bad.cdb";
    const auto entries = sample_entries(30);
    ASSERT_TRUE(U::create_cdb(good_path, table_of(entries)));
    const std::string good = VeloraTest::read_file(good_path);
    CapturedLog log;
    auto exercise = [&](const std::string& bytes) {
        VeloraTest::write_file(path, bytes);
        auto t = U::CdbLexicon::open(path);
        if (!t) return false;
        for (const auto& [k, v] : entries) {
            std::string got;
            int rc = t->lookup(k, &got);
            EXPECT_TRUE(rc == -1 || rc == 0 || rc == 1);
        }
        // A changed length may split the records differently, never endlessly.
        std::size_t walked = 0;
        t->for_each([&](std::string_view, const PM::LexValue&) { ++walked; });
        EXPECT_LE(walked, bytes.size() / 8);
        return true;
    };
    // Every cut leaves a table of the header beyond the end: refused at binding.
    for (std::size_t len = 0; len < good.size(); ++len) {
        SCOPED_TRACE(len);
        errno = 0;
        EXPECT_FALSE(exercise(good.substr(0, len)));
        EXPECT_EQ(errno, EPROTO);
    }
    // Every byte changed three ways (a header byte, a slot, a length, a key, a value).
    std::size_t mutated = 0;
    for (std::size_t at = 0; at < good.size(); at += at < 2048 ? 1 : 2) {
        for (unsigned char m : {0xffu, 0x00u, 0x80u}) {
            std::string bad = good;
            bad[at] = static_cast<char>(m == 0x80u ? bad[at] ^ 0x80 : m);
            exercise(bad);
            ++mutated;
        }
    }
    EXPECT_GT(mutated, 4500u);
    EXPECT_TRUE(exercise(good));
}
