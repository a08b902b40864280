/*
 * Checks public suffix look-ups, the list parser and the on-disk cache, working on a copy of the
 * system's list under a scratch root. Look-ups run in forked children, because the handle keeps
 * what it loaded for the life of a process; a child starts unloaded and hands its findings back as
 * a string. The source list and the cache live on disk, so parent and children share them: a test
 * plants or removes a file, forks, and compares the answer. Steps that delete or retime the list
 * are followed by writing it again where later look-ups need it.
 */
#include "Velora/PublicSuffix.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>

#include "Velora/AdminBin/Serializer.h"
#include "support/Fixtures.h"

using Velora::PublicSuffix;
using namespace VeloraTest;

namespace {

const char* SYSTEM_LIST = "/usr/share/publicsuffix/public_suffix_list.dat";
const char* TEST_VECTORS = "/usr/share/doc/publicsuffix/examples/test_psl.txt";

class PublicSuffixTest : public ::testing::Test {
protected:
    // Each test gets its own copy of the list, so it can delete, replace or retime it without
    // touching the system's file. The directory is made first because the scratch root starts
    // without it.
    void SetUp() override {
        std::string dir = root.path() + "/usr/share/publicsuffix";
        ASSERT_EQ(0, std::system(("mkdir -p " + dir).c_str()));
        write_file(PublicSuffix::list_source_path(), read_file(SYSTEM_LIST));
    }
    // A cache as another process (or an older version) might have left it.
    void plant_cache(const std::string& version, std::int64_t size, mode_t mode = 0640) {
        using namespace Velora;
        // A first look-up in a child lets the code under test make the cache directory itself,
        // with its own permissions. The cache file it leaves there is then unlinked to make room
        // for the planted one.
        ASSERT_EQ("ok", in_child([] {
                      PublicSuffix::get_io_socket_ssl_publicsuffix_handle().public_suffix("x.com");
                      return std::string("ok");
                  }));
        // The planted rules differ from the real list on purpose: with example.com itself as a
        // suffix, a.b.example.com has the registrable domain b.example.com, while the real list's
        // com gives example.com. The answer thus tells which of the two was read.
        Map data{{"rules", Value(Map{{"example.com", Value(1)}})}, {"skipped", Value(0)}};
        std::string text = AdminBin::Serializer::Dump(
            Value(Map{{"VERSION", Value(version)}, {"size", Value(size)}, {"data", Value(data)}}));
        ::unlink(PublicSuffix::cache_path().c_str());
        // A mode given at creation is cut by the umask, hence the chmod afterwards. With a umask
        // of 022, 0660 would come out as 0640 and the group-writable case would plant an
        // acceptable file.
        write_file(PublicSuffix::cache_path(), text, mode);
        ::chmod(PublicSuffix::cache_path().c_str(), mode);
    }

    static std::int64_t source_size() {
        struct stat st {};
        ::stat(PublicSuffix::list_source_path().c_str(), &st);
        return st.st_size;
    }

    // What a fresh process finds for a name under example.com.
    static std::string fresh_lookup() {
        // Forking per call matters: a process that has loaded its rules would answer from memory
        // and never look at the cache file again.
        return in_child([] {
            auto r = PublicSuffix::get_io_socket_ssl_publicsuffix_handle().registrable_domain("a.b.example.com");
            return r.value_or("null");
        });
    }

    ScratchRoot root{"psl"};
};

TEST_F(PublicSuffixTest, AnswersTheListsOwnTestVectors) {
    std::ifstream in(TEST_VECTORS);
    ASSERT_TRUE(in) << TEST_VECTORS;
    // Groups 1 and 3 hold a whole argument, quotes included, and groups 2 and 4 the text between
    // the quotes. A bare null is therefore told apart from a quoted name, and the leading ^ passes
    // over vectors that are commented out.
    const std::regex line_re(R"(^checkPublicSuffix\((null|'([^']*)'),\s*(null|'([^']*)')\);)");
    std::string out = in_child([&] {
        std::string failures;
        int checked = 0;
        auto& psl = PublicSuffix::get_io_socket_ssl_publicsuffix_handle();
        std::string line;
        while (std::getline(in, line)) {
            std::smatch m;
            if (!std::regex_search(line, m, line_re)) continue;
            ++checked;
            std::optional<std::string> got;
            if (m[1] != "null") got = psl.registrable_domain(m[2].str());
            std::optional<std::string> want;
            // Expected names may be written in UTF-8, while answers come in ASCII form, so the
            // expected side is converted before the two are compared.
            if (m[3] != "null") want = PublicSuffix::to_ascii(m[4].str());
            if (got != want) failures += line + " -> " + got.value_or("null") + "\n";
        }
        // The count is part of the compared string, so a pattern that stopped matching cannot pass
        // by finding no failures.
        return failures + "checked " + std::to_string(checked);
    });
    EXPECT_EQ("checked 78", out);  // four vectors of the file are commented out
}

TEST_F(PublicSuffixTest, SectionsWildcardsExceptionsAndIdnRules) {
    std::string out = in_child([] {
        auto& psl = PublicSuffix::get_io_socket_ssl_publicsuffix_handle();
        std::string s;
        s += psl.public_suffix("www.example.co.uk").suffix + " ";
        s += psl.public_suffix("a.b.ck").suffix + " ";            // *.ck
        s += psl.public_suffix("www.ck").suffix + " ";            // !www.ck
        s += psl.public_suffix("user.github.io").suffix + " ";    // PRIVATE
        // With true as second argument the private section is left out: github.io no longer counts
        // as a rule and the answer falls back to io.
        s += psl.public_suffix("user.github.io", true).suffix + " ";
        s += psl.public_suffix("x.公司.cn").suffix + " ";         // a UTF-8 rule
        // Upper case and the trailing dot must both be normalised away before the rules are
        // searched.
        s += psl.public_suffix("WWW.Example.COM.").suffix;
        return s;
    });
    EXPECT_EQ("co.uk b.ck ck github.io io xn--55qx5d.cn com", out);
}

TEST(PublicSuffixParse, RulesAndSkippedLines) {
    using namespace Velora;
    // Covers text after a rule (cut at the first blank), a rule present in both sections, blank
    // and comment lines, and a line that is not valid UTF-8.
    Map m = PublicSuffix::parse_list(
        "// ===BEGIN ICANN DOMAINS===\nuk\nco.uk  trailing words\n*.ck\n!www.ck\n\n// comment\nbad\xff\xfe.x\n"
        "// ===END ICANN DOMAINS===\n// ===BEGIN PRIVATE DOMAINS===\ngithub.io\n*.ck\n");
    const Value& rules = m.get("rules");
    EXPECT_EQ(PublicSuffix::EXACT, rules.get("uk").to_int());
    EXPECT_EQ(PublicSuffix::EXACT, rules.get("co.uk").to_int());
    // Flags of one name are merged: the ICANN ones sit in the low bits, the private ones
    // PRIVATE_SHIFT higher. *.ck stands in both sections and is stored once, under ck, with both
    // bits set.
    EXPECT_EQ(PublicSuffix::WILDCARD | (PublicSuffix::WILDCARD << PublicSuffix::PRIVATE_SHIFT),
              rules.get("ck").to_int());
    EXPECT_EQ(PublicSuffix::EXCEPTION, rules.get("www.ck").to_int());
    EXPECT_EQ(PublicSuffix::EXACT << PublicSuffix::PRIVATE_SHIFT, rules.get("github.io").to_int());
    // The invalid UTF-8 line is counted here; blank lines and comments are not.
    EXPECT_EQ(1, m.get("skipped").to_int());
    EXPECT_EQ(5u, rules.size());
}

TEST_F(PublicSuffixTest, TopLevelNames) {
    std::string out = in_child([] {
        auto& psl = PublicSuffix::get_io_socket_ssl_publicsuffix_handle();
        std::string s;
        for (const char* n : {"com", "in-addr.arpa", "co.uk", "example.com", "www.example.co.uk"})
            s += std::to_string(psl.domain_isa_tld(n));
        // The first two answered without loading the list.
        return s;
    });
    EXPECT_EQ("11100", out);
    EXPECT_EQ("0", in_child([] {
                  auto& psl = PublicSuffix::get_io_socket_ssl_publicsuffix_handle();
                  psl.domain_isa_tld("in-addr.arpa");
                  return std::to_string(psl.loaded());
              }));
}

TEST_F(PublicSuffixTest, FirstUseWritesThePrivateCacheAndLaterLookupsReadNothing) {
    const std::string cache = PublicSuffix::cache_path();
    std::string out = in_child([&] {
        auto& psl = PublicSuffix::get_io_socket_ssl_publicsuffix_handle();
        std::string s = psl.public_suffix("a.example.co.uk").suffix;
        // Both files gone: a second look-up must not need either.
        ::unlink(cache.c_str());
        ::unlink(PublicSuffix::list_source_path().c_str());
        s += " " + psl.public_suffix("b.example.co.uk").suffix;
        s += file_exists(cache) ? " rewritten" : " untouched";
        return s;
    });
    EXPECT_EQ("co.uk co.uk untouched", out);

    // The child deleted the list and the cache on the shared file system, so the list is put back
    // and the next look-up has to write a new cache, whose permissions are checked below.
    write_file(PublicSuffix::list_source_path(), read_file(SYSTEM_LIST));
    EXPECT_EQ("example.com", fresh_lookup());
    struct stat st {};
    ASSERT_EQ(0, ::lstat(cache.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_EQ(::geteuid(), st.st_uid);
    ASSERT_EQ(0, ::stat(cache.substr(0, cache.rfind('/')).c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    // No temporary file left beside it.
    EXPECT_EQ(1u, dir_entries(cache.substr(0, cache.rfind('/'))).size());
}

TEST_F(PublicSuffixTest, APlantedCurrentCacheIsUsed) {
    plant_cache(std::string(PublicSuffix::VERSION), source_size());
    EXPECT_EQ("b.example.com", fresh_lookup());
    plant_cache("1.00", source_size());  // the same version as a number
    EXPECT_EQ("b.example.com", fresh_lookup());
}

TEST_F(PublicSuffixTest, UnusableCachesAreIgnoredAndReplaced) {
    // Each spoil step starts from a cache that would be accepted and breaks a single property, so
    // a failure points at the check that missed it.
    struct Case {
        const char* what;
        std::function<void()> spoil;
    };
    const std::string cache = PublicSuffix::cache_path();
    const std::vector<Case> cases = {
        {"other VERSION", [&] { plant_cache("9.9", source_size()); }},
        {"other size", [&] { plant_cache(std::string(PublicSuffix::VERSION), source_size() + 1); }},
        {"truncated",
         [&] {
             plant_cache(std::string(PublicSuffix::VERSION), source_size());
             ::truncate(cache.c_str(), 20);
         }},
        {"group-writable", [&] { plant_cache(std::string(PublicSuffix::VERSION), source_size(), 0660); }},
        {"owned by another user",
         [&] {
             plant_cache(std::string(PublicSuffix::VERSION), source_size());
             // Giving a file away needs root privileges, so this case does not work for an
             // ordinary user.
             ASSERT_EQ(0, ::chown(cache.c_str(), 65534, 65534));
         }},
        {"a symlink",
         [&] {
             plant_cache(std::string(PublicSuffix::VERSION), source_size());
             ASSERT_EQ(0, ::rename(cache.c_str(), (root / "elsewhere").c_str()));
             ASSERT_EQ(0, ::symlink((root / "elsewhere").c_str(), cache.c_str()));
         }},
        {"older than the source",
         [&] {
             plant_cache(std::string(PublicSuffix::VERSION), source_size());
             // Version and size still match, so the time alone must rule the cache out. The access
             // time is left as it is and the modification time moves 100 seconds ahead, far beyond
             // any clock granularity.
             struct timespec later[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 100, 0}};
             ::utimensat(AT_FDCWD, PublicSuffix::list_source_path().c_str(), later, 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.spoil();
        EXPECT_EQ("example.com", fresh_lookup());
        struct stat st {};
        // lstat looks at the directory entry itself, so a symlink left in place fails the
        // regular-file check even when its target is a regular file.
        ASSERT_EQ(0, ::lstat(cache.c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(::geteuid(), st.st_uid);
        EXPECT_EQ(0640u, st.st_mode & 07777);
        write_file(PublicSuffix::list_source_path(), read_file(SYSTEM_LIST));  // fresh time
    }
    // The symlink's target was never written through.
    EXPECT_NE(std::string::npos, read_file(root / "elsewhere").find("example.com"));
}

TEST_F(PublicSuffixTest, WithoutTheSourceLookupsFailAndClearCacheRemovesTheFile) {
    EXPECT_EQ("example.com", fresh_lookup());
    ASSERT_TRUE(file_exists(PublicSuffix::cache_path()));
    PublicSuffix::clear_cache();
    EXPECT_FALSE(file_exists(PublicSuffix::cache_path()));
    PublicSuffix::clear_cache();  // nothing there: no error
    // Without a usable source every look-up fails, saying where the list was looked for.
    const std::string source = PublicSuffix::list_source_path();
    const std::string lead = std::string(PublicSuffix::NO_LIST_TEXT) + " ";
    struct Row {
        const char* what;
        std::function<void()> make;
        std::string text;
    };
    const Row rows[] = {
        {"missing", [] {}, lead + "It was looked for at “" + source + "”: No such file or directory."},
        {"a directory", [&] { ::mkdir(source.c_str(), 0755); },
         lead + "It was looked for at “" + source + "”: not a regular file."},
        {"a FIFO", [&] { ::mkfifo(source.c_str(), 0644); },
         lead + "It was looked for at “" + source + "”: not a regular file."},
        {"empty", [&] { write_file(source, ""); }, lead + "“" + source + "” holds no rules."},
        {"comments only", [&] { write_file(source, "// ===BEGIN ICANN DOMAINS===\n\n// com\n"); },
         lead + "“" + source + "” holds no rules."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ::unlink(source.c_str());
        ::rmdir(source.c_str());
        // The path is free by now: unlink removed a file or FIFO, rmdir a directory, and whichever
        // did not apply failed without effect.
        row.make();
        // If no exception comes, nothing is printed and the comparison with the expected text
        // fails.
        ProgramResult r = run_forked([] {
            try {
                PublicSuffix::get_io_socket_ssl_publicsuffix_handle().public_suffix("a.com");
            } catch (const std::exception& e) {
                std::printf("%s", e.what());
            }
        });
        EXPECT_EQ(row.text, r.out);
        // A failed load must not leave a cache behind, or a later process could take an empty rule
        // set for a good one.
        EXPECT_FALSE(file_exists(PublicSuffix::cache_path()));
    }
    ::rmdir(source.c_str());
}

}  // namespace
