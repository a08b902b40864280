/*
 * Covers how temporary names are built, shortened, tried on disk and reported when creation fails.
 * Tests that need predictable trailers replace the kernel's random bytes with a script held in
 * file-level state. Symbols pass through a pool that keeps leftovers between calls, so such a test
 * must empty the pool and rewind the script before each run. The remaining tests use real random
 * bytes and check shape, modes and ownership.
 */
#include "Velora/Rand.h"
#include "Velora/Rand/Get/internal.h"
#include "Velora/Rand/internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "Velora/Errno.h"
#include "Velora/Exception.h"
#include "support/TestSupport.h"

namespace R = Velora::Rand;
using VeloraTest::ScratchDir;

namespace {

// Kernel bytes from a fixed script, so that trailers repeat predictably.
std::vector<unsigned char> script;
std::size_t script_pos = 0;
// Fills the whole request and wraps round at the end of the script, which must therefore not be
// empty.
long scripted(void* buf, std::size_t len, unsigned) {
    auto* out = static_cast<unsigned char*>(buf);
    for (std::size_t i = 0; i < len; ++i) out[i] = script[script_pos++ % script.size()];
    return static_cast<long>(len);
}

class TempNames : public ::testing::Test {
protected:
    void SetUp() override { R::Get::clear_pool(); }
    void TearDown() override {
        // The hook is removed before the pool is emptied, so later tests neither call the script
        // nor receive symbols drawn from it.
        R::Get::detail::set_getrandom(nullptr);
        R::Get::clear_pool();
    }
    // Trailers alternate "00000000", "11111111", ...
    void use_script(std::vector<unsigned char> bytes) {
        script = std::move(bytes);
        script_pos = 0;
        R::Get::detail::set_getrandom(scripted);
    }
};

// Without a slash, rfind gives npos, and adding 1 wraps to 0, so the whole string is returned.
std::string last_component(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool valid_utf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the character's length: 0xC3 >> 5 is 6, so 2 bytes; 0xF0 >> 3 is 30,
        // so 4. A continuation byte such as 0x9F gives 0, which exposes a name that starts in the
        // middle of a character.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The length is checked before the continuation bytes are read, so a truncated last
        // character is rejected without reading past the end.
        if (!len || i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

}  // namespace

TEST_F(TempNames, NameShape) {
    struct Case {
        std::string tmpl, suffix, stem;
    };
    // A missing dot before the suffix is added and an existing one is not doubled; runs of slashes
    // collapse to one. An empty suffix still gets its dot, hence "up..".
    const Case cases[] = {
        {"/x/up", "tmp", "/x/up.tmp."},
        {"/x/up", ".tmp", "/x/up.tmp."},
        {"/x//y///up", ".tmp", "/x/y/up.tmp."},
        {"up", "", "up.."},
        {"/x/up", std::string(R::DEFAULT_SUFFIX), "/x/up" + std::string(R::DEFAULT_SUFFIX) + "."},
    };
    for (const auto& c : cases) {
        std::string name = R::detail::make_name(c.tmpl, c.suffix);
        ASSERT_EQ(name.size(), c.stem.size() + R::TRAILER_LENGTH) << name;
        EXPECT_EQ(name.substr(0, c.stem.size()), c.stem);
        EXPECT_EQ(name.substr(c.stem.size()).find_first_not_of(R::Get::DEFAULT_ALPHABET), std::string::npos);
    }
    EXPECT_NE(R::detail::make_name("/x/up", ""), R::detail::make_name("/x/up", ""));
}

TEST_F(TempNames, LongLastComponentIsCutAtACharacterBoundary) {
    ScratchDir dir;
    const std::string emoji = "\xF0\x9F\x93\xA6";  // 4 bytes
    struct Case {
        std::string component;
        std::size_t kept;  // bytes of the component kept before the trailer
    };
    // Both multi-byte cases come to 305 bytes with the suffix. The 245 kept are the 5 of ".temp"
    // plus 240 bytes of whole characters: 60 of four bytes, or 120 of two.
    const Case cases[] = {
        {std::string(300, 'a') + "z", R::MAX_STEM_BYTES},
        // 75 four-byte characters and a suffix ".temp": the cut falls inside a
        // character and moves forward to the next one.
        {[&] { std::string s; for (int i = 0; i < 75; ++i) s += emoji; return s; }(), 245},
        {[] { std::string s; for (int i = 0; i < 150; ++i) s += "\xC3\xA9"; return s; }(), 245},
    };
    for (const auto& c : cases) {
        R::TmpFile f = R::get_tmp_file_by_name(dir / c.component);
        ASSERT_GE(f.fd(), 0);
        std::string last = last_component(f.name());
        EXPECT_LE(last.size(), R::MAX_NAME_BYTES);
        // The extra byte is the dot before the trailer: 245 + 1 + 8 gives 254.
        EXPECT_EQ(last.size(), c.kept + 1 + R::TRAILER_LENGTH) << last;
        EXPECT_TRUE(valid_utf8(last));
        std::string whole = c.component + std::string(R::DEFAULT_SUFFIX);
        // Shortening drops the front, so the kept part is the tail of the component plus its
        // suffix.
        EXPECT_EQ(last.substr(0, c.kept), whole.substr(whole.size() - c.kept));
        EXPECT_TRUE(VeloraTest::file_exists(f.name()));
    }
}

TEST_F(TempNames, CreatesWithExactModesAndRestoresUmask) {
    ScratchDir dir;
    // A strict umask and then an empty one: the modes must come out the same under both, so they
    // cannot depend on the caller's umask.
    mode_t before = ::umask(0077);
    R::TmpFile f = R::get_tmp_file_by_name(dir / "upload");
    std::string d = R::get_tmp_dir_by_name(dir / "work", "d");
    ::umask(0);
    R::TmpFile g = R::get_tmp_file_by_name(dir / "other");
    // Restores the original umask and returns the one left after the calls, which must still be 0.
    mode_t after = ::umask(before);
    EXPECT_EQ(after, 0u);
    struct stat st;
    ASSERT_EQ(::stat(f.name().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(g.name().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(d.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // The descriptor is write-only and belongs to the object.
    ASSERT_EQ(::write(f.fd(), "abc", 3), 3);
    char c;
    // Reading through a write-only descriptor fails with -1.
    EXPECT_EQ(::read(f.fd(), &c, 1), -1);
    // The number is saved before the move because f gives up the descriptor. The new owner closes
    // it at the end of its block, after which fcntl reports -1.
    int fd = f.fd();
    { R::TmpFile gone = std::move(f); }
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(VeloraTest::read_file(g.name()), "");
}

TEST_F(TempNames, NamesInUseAreNeverReturned) {
    ScratchDir dir;
    // Byte 0 maps to symbol '0' and byte 1 to '1', so the first eight bytes give the taken name
    // and the next eight the free one.
    use_script({0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1});
    const std::string taken = dir / "f.temp.00000000";
    const std::string next = dir / "f.temp.11111111";
    struct Case {
        int type, open;
    };
    for (Case c : {Case{R::TYPE_FILE, R::SKIP_OPEN}, Case{R::TYPE_FILE, R::DO_OPEN},
                   Case{R::TYPE_DIR, R::DO_OPEN}}) {
        // Starting again from an empty pool and the first script byte makes each case meet the
        // taken name first.
        R::Get::clear_pool();
        script_pos = 0;
        VeloraTest::write_file(taken, "kept");
        R::TmpFile f = R::get_tmp_file_by_name(dir / "f", ".temp", c.type, c.open);
        EXPECT_EQ(f.name(), next);
        EXPECT_EQ(VeloraTest::read_file(taken), "kept");
        // With SKIP_OPEN the free name is only returned, and nothing is created under it.
        EXPECT_EQ(VeloraTest::file_exists(next), c.open == R::DO_OPEN);
        // Only an opened file carries a descriptor; a directory leaves it negative.
        EXPECT_EQ(f.fd() >= 0, c.type == R::TYPE_FILE && c.open == R::DO_OPEN);
        // Clears the second name so that the following case finds it free again.
        VeloraTest::remove_tree(next);
    }
}

TEST_F(TempNames, ExhaustionAfterFortyNineAttempts) {
    ScratchDir dir;
    // Bytes 0..255 map to the default alphabet's symbols in order, four times over.
    std::vector<unsigned char> cycle;
    for (int b = 0; b < 256; ++b) cycle.push_back(static_cast<unsigned char>(b));
    use_script(cycle);
    for (int type : {R::TYPE_FILE, R::TYPE_DIR}) {
        R::Get::clear_pool();
        script_pos = 0;
        try {
            // The missing parent makes each attempt fail with ENOENT, and a fresh name is still
            // drawn after each failure until the attempts run out.
            R::get_tmp_file_by_name(dir / "missing/f", ".temp", type);
            ADD_FAILURE() << "created a name under a missing directory";
        } catch (const Velora::Exception::Error& e) {
            EXPECT_TRUE(e.isa(R::TEMP_CREATE_ERROR));
            EXPECT_EQ(e.get("path").to_string().rfind(dir / "missing/f.temp.", 0), 0u);
            EXPECT_EQ(e.get("error").to_string(), Velora::errno_text(ENOENT));
            EXPECT_EQ(e.get("errno").to_int(), ENOENT);
        }
        // One name before the first attempt and one after each of the 49 failures.
        const std::size_t drawn = 50 * R::TRAILER_LENGTH;
        // The next symbol shows how many were used: 50 names of 8 symbols are 400, and 400 mod 63
        // is 22. One attempt fewer would leave 392, which is index 14.
        EXPECT_EQ(R::Get::getranddata(1), std::string(1, R::Get::DEFAULT_ALPHABET[drawn % 63]));
    }
}

TEST_F(TempNames, FixedTemplateLivesUnderTheInstallationRoot) {
    ScratchDir root;
    // The directory must exist beforehand, since a missing parent is not created.
    ASSERT_EQ(::mkdir((root / "tmp").c_str(), 0755), 0);
    ::setenv("VELORA_ROOT", root.path().c_str(), 1);
    R::TmpFile f = R::gettmpfile();
    std::string d = R::gettmpdir();
    ::unsetenv("VELORA_ROOT");
    const std::string stem = root.path() + std::string(R::DEFAULT_TEMPLATE) + std::string(R::DEFAULT_SUFFIX) + ".";
    EXPECT_EQ(f.name().rfind(stem, 0), 0u);
    EXPECT_EQ(d.rfind(stem, 0), 0u);
    EXPECT_GE(f.fd(), 0);
}

TEST(RandFront, GetranddataAndApi) {
    EXPECT_EQ(R::getranddata(12).size(), 12u);
    EXPECT_EQ(R::api2("getranddata").get("allow_demo").to_int(), 1);
    EXPECT_TRUE(R::api2("other").is_absent());
    // Without a length this call gives 16 symbols, whereas getranddata itself defaults to 10.
    auto result = R::api2_getranddata(Velora::Map{});
    EXPECT_EQ(result.get(R::API2_RESULT_KEY).to_string().size(), 16u);
    EXPECT_EQ(R::api2_getranddata(Velora::Map{{"length", 5}}).get(R::API2_RESULT_KEY).to_string().size(), 5u);
}
