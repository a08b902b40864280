/*
 * Runs ensure_directory_existence_and_mode on real scratch directories and checks its result, the
 * mode bits and the error fields. A positive result is the number of directories made, 0 means
 * nothing had to change, and -1 means an existing directory had its mode corrected. The fixture
 * fixes the umask so that expected modes are predictable, and creation_error turns a thrown error
 * into a value whose fields can be compared.
 */
#include "Velora/Mkdir.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "Velora/Errno.h"
#include "Velora/Exception.h"
#include "support/TestSupport.h"

using Velora::Mkdir::ensure_directory_existence_and_mode;
using VeloraTest::ScratchDir;

namespace {

// Keeps the permission, set-id and sticky bits. A path that cannot be examined gives 0, which
// matches none of the modes expected here.
mode_t mode_of(const std::string& path) {
    struct ::stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Runs the test body under a known umask and checks the call left it alone.
class MkdirTest : public ::testing::Test {
protected:
    void SetUp() override { original_ = ::umask(022); }
    void TearDown() override {
        // Setting the umask returns the previous one, so a single call both restores the original
        // and reveals a change.
        EXPECT_EQ(::umask(original_), 022u) << "the umask of the caller changed";
    }
    ScratchDir dir_;
    mode_t original_ = 0;
};

// When nothing is thrown, the test is marked as failed and a placeholder error is returned, so the
// caller can carry on.
Velora::Exception::Error creation_error(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const Velora::Exception::Error& e) {
        EXPECT_TRUE(e.isa(Velora::Mkdir::CREATE_ERROR)) << e.type();
        return e;
    }
    ADD_FAILURE() << "no error";
    return Velora::Exception::create("IO", {});
}

}  // namespace

TEST_F(MkdirTest, CorrectsTheModeOfAnExistingDirectory) {
    std::string path = dir_ / "state";
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    EXPECT_EQ(ensure_directory_existence_and_mode(path, 0700), -1);
    EXPECT_EQ(mode_of(path), 0700u);
    EXPECT_EQ(ensure_directory_existence_and_mode(path, 0700), 0);
    EXPECT_EQ(ensure_directory_existence_and_mode(path + "/", 0700), 0);
    // Without a mode nothing is corrected.
    EXPECT_EQ(ensure_directory_existence_and_mode(path), 0);
    EXPECT_EQ(mode_of(path), 0700u);
}

TEST_F(MkdirTest, CreatesMissingComponentsWithExactlyTheMode) {
    EXPECT_EQ(ensure_directory_existence_and_mode(dir_ / "one", 0700), 1);
    EXPECT_EQ(mode_of(dir_ / "one"), 0700u);

    ASSERT_EQ(::mkdir((dir_ / "a").c_str(), 0755), 0);
    // Only b and c are missing, so the result is 2. Both get 0700, while the existing parent a
    // keeps 0755.
    EXPECT_EQ(ensure_directory_existence_and_mode(dir_ / "a/b/c", 0700), 2);
    EXPECT_EQ(mode_of(dir_ / "a"), 0755u);
    EXPECT_EQ(mode_of(dir_ / "a/b"), 0700u);
    EXPECT_EQ(mode_of(dir_ / "a/b/c"), 0700u);

    // Without a mode the caller's umask applies.
    EXPECT_EQ(ensure_directory_existence_and_mode(dir_ / "plain/x"), 2);
    // 0777 without the bits of umask 022 leaves 0755.
    EXPECT_EQ(mode_of(dir_ / "plain"), 0755u);
    EXPECT_EQ(mode_of(dir_ / "plain/x"), 0755u);
}

TEST_F(MkdirTest, RelativePaths) {
    char cwd[4096];
    // The current directory belongs to the whole process, so results are stored first and compared
    // after changing back.
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    // A lone name is made in the current directory (not taken for "already there").
    int lone = ensure_directory_existence_and_mode("solo", 0700);
    int nested = ensure_directory_existence_and_mode("solo/x/y", 0750);
    // A relative path whose first component is missing is refused and creates nothing, unlike the
    // lone name above.
    auto missing_first = creation_error([] { ensure_directory_existence_and_mode("missing/sub", 0700); });
    ASSERT_EQ(::chdir(cwd), 0);

    EXPECT_EQ(lone, 1);
    EXPECT_EQ(mode_of(dir_ / "solo"), 0700u);
    EXPECT_EQ(nested, 2);
    EXPECT_EQ(mode_of(dir_ / "solo/x/y"), 0750u);
    EXPECT_EQ(missing_first.get("errno").as_int(), ENOENT);
    EXPECT_EQ(missing_first.get("path").as_string(), "missing/sub");
    EXPECT_FALSE(VeloraTest::file_exists(dir_ / "missing"));
}

TEST_F(MkdirTest, PlainFilesInTheWayRaiseTheCreationError) {
    VeloraTest::write_file(dir_ / "file", "x");
    auto last = creation_error([&] { ensure_directory_existence_and_mode(dir_ / "file", 0700); });
    EXPECT_EQ(last.get("errno").as_int(), EEXIST);
    EXPECT_EQ(last.get("path").as_string(), dir_ / "file");
    EXPECT_EQ(last.get("mode").as_string(), "0700");
    EXPECT_EQ(last.get("error").as_string(), Velora::errno_text(EEXIST));

    // The error names the component in the way, not the requested path.
    auto below = creation_error([&] { ensure_directory_existence_and_mode(dir_ / "file/x/y", 0700); });
    EXPECT_EQ(below.get("errno").as_int(), EEXIST);
    EXPECT_EQ(below.get("path").as_string(), dir_ / "file");
    EXPECT_EQ(mode_of(dir_ / "file"), 0644u);
}

TEST_F(MkdirTest, ProcessesRacingForOneTreeEachMakeADirectoryOnce) {
    std::string target = dir_ / "race/deep/x";
    // The children block reading this pipe. Once the parent and the children have closed their
    // write ends, end of file releases them together.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> kids;
    for (int i = 0; i < 8; ++i) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(gate[1]);
            char c;
            (void)::read(gate[0], &c, 1);  // all start together
            try {
                // The exit status carries the count. An exception gives 100 and a result of -1
                // would arrive as 255, so both exceed the limit of 3 checked below.
                _exit(ensure_directory_existence_and_mode(target, 0700));
            } catch (...) {
                _exit(100);
            }
        }
        kids.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    int total = 0;
    for (pid_t pid : kids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        int created = WEXITSTATUS(status);
        ASSERT_LE(created, 3) << "a racer failed";
        total += created;
    }
    // The tree has three directories, race, deep and x. Each can be created by one process only,
    // so the eight counts must add up to 3 however the work is split.
    EXPECT_EQ(total, 3);
    EXPECT_EQ(mode_of(dir_ / "race"), 0700u);
    EXPECT_EQ(mode_of(target), 0700u);
}
