// Atomic replacement of a locked data file.
#include "Velora/SafeFile/Replace.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "Velora/SafeFile.h"
#include "Velora/SafeFile/internal.h"
#include "Velora/SafeFile/LockedFile.h"
#include "support/TestSupport.h"

using namespace Velora;
using namespace Velora::SafeFile;
using VeloraTest::read_file;
using VeloraTest::ScratchDir;
using VeloraTest::write_file;

namespace {



// A short write counts as failure, since the writer callbacks pass this result on.
bool print(const FHUtils::FileHandle& fh, const std::string& s) {
    return ::write(fh.fd(), s.data(), s.size()) == static_cast<ssize_t>(s.size());
}

}  // namespace

TEST(SafeFileReplace, NewFileKeepsTheModeAndOldHandleTheOldContents) {
    ScratchDir dir;
    const std::string data = dir / "d.json";
    write_file(data, "old");
    ::chmod(data.c_str(), 0640);
    // Under this mask a file created with 0640 would get 0600, so the mode seen below must have
    // been set explicitly.
    mode_t before = ::umask(077);
    auto f = LockedFile::open("+<", data);
    ASSERT_TRUE(f);
    mode_t seen = 0;
    FHUtils::FileHandle fresh = Replace::locked_atomic_replace_contents(f.fh(), f.lock().lock(), [&](const FHUtils::FileHandle& fd, const std::string& path, mode_t perms) {
        // The new file's name starts with the target's full path, so it lies in the same
        // directory, where a rename can replace the target in one step.
        EXPECT_EQ(path.substr(0, data.size()), data);
        seen = perms;
        return print(fd, "new");
    });
    ::umask(before);
    EXPECT_EQ(seen, 0640u);
    struct stat st {};
    ::stat(data.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(read_file(data), "new");
    char buf[8] = {};
    // The old handle still refers to the replaced file, which lives on without a name. pread reads
    // from offset 0 whatever the handle's position, and the zeroed buffer ends the string after
    // the 3 bytes.
    ASSERT_EQ(::pread(f.fh().fd(), buf, sizeof buf, 0), 3);
    EXPECT_EQ(std::string(buf), "old");
    // The locked file takes over the handle of the new contents. It is still open here, which is
    // why the lock file is listed below.
    f.put_handle(std::move(fresh));
    EXPECT_EQ(VeloraTest::dir_entries(dir.path()), (std::set<std::string>{"d.json", "d.json.lock"}));
}

TEST(SafeFileReplace, AFailingWriterLeavesTheOldFileAndNoNewOne) {
    ScratchDir dir;
    const std::string data = dir / "d";
    write_file(data, "old");
    auto f = LockedFile::open("+<", data);
    ASSERT_TRUE(f);
    // A writer that returns false is turned into a PlainError; one that throws, as in the next
    // case, has its own exception passed on. Both write half the data first, so there is a partial
    // file to clean up.
    EXPECT_THROW(Replace::locked_atomic_replace_contents(f.fh(), f.lock().lock(),
                                                         [](const FHUtils::FileHandle& fd, const std::string&, mode_t) {
                                                             print(fd, "half");
                                                             return false;
                                                         }),
                 PlainError);
    // The return type is spelled out because a lambda without a return statement would be deduced
    // as void.
    EXPECT_THROW(Replace::locked_atomic_replace_contents(f.fh(), f.lock().lock(),
                                                         [](const FHUtils::FileHandle& fd, const std::string&, mode_t) -> bool {
                                                             print(fd, "half");
                                                             throw std::runtime_error("writer broke");
                                                         }),
                 std::runtime_error);
    EXPECT_EQ(read_file(data), "old");
    EXPECT_EQ(VeloraTest::dir_entries(dir.path()), (std::set<std::string>{"d", "d.lock"}));
    // The writer would succeed here, so the error comes from the missing lock alone.
    EXPECT_THROW(Replace::locked_atomic_replace_contents(f.fh(), nullptr, [](const FHUtils::FileHandle&, const std::string&, mode_t) { return true; }),
                 PlainError);
}

TEST(SafeFileReplace, ReplaceContentPrintsTheTexts) {
    ScratchDir dir;
    const std::string data = dir / "d";
    write_file(data, "old");
    auto f = LockedFile::open("+<", data);
    // The texts are joined in order with nothing between them: "a", "b", "c" become "abc".
    FHUtils::FileHandle fresh = Replace::safe_replace_content(f.fh(), f.lock().lock(), {"a", "b", "c"});
    EXPECT_EQ(read_file(data), "abc");
    f.put_handle(std::move(fresh));
}
