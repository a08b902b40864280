// The owning locked-file type: both locks held while it lives, released in
// reverse order by close() or the destructor, never by a forked child.
#include "Velora/SafeFile/LockedFile.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "Processes.h"
#include "Velora/Errors/Locking.h"
#include "support/TestSupport.h"

using namespace Velora;
using Velora::SafeFile::LockedFile;
using VeloraTest::file_exists;
using VeloraTest::ScratchDir;
using VeloraTest::write_file;

namespace {
// Whether another process could take the data file's advisory lock now.
bool other_process_can_flock(const std::string& path) {
    // The child opens the file anew because flock ties a lock to the open file description:
    // through an inherited descriptor it would share the parent's lock and succeed. LOCK_NB makes
    // a held lock an immediate failure instead of a hang, and a lock the probe does get ends with
    // the child. A file that cannot be opened also counts as not lockable.
    return LockTest::run_in_child([&] {
               int fd = ::open(path.c_str(), O_RDONLY);
               return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1;
           }) == 0;
}
}  // namespace

TEST(LockedFile, HoldsBothLocksUntilItEnds) {
    ScratchDir dir;
    const std::string data = dir / "d.txt", lock_file = data + ".lock";
    write_file(data, "x");
    {
        auto file = LockedFile::open("+<", data);
        ASSERT_TRUE(file);
        EXPECT_TRUE(file.fh().is_open());
        EXPECT_TRUE(file_exists(lock_file));
        EXPECT_FALSE(other_process_can_flock(data));
        // The lock file must outlive this move: if the emptied object still released on its end,
        // or the move itself released, the check below would find it gone.
        LockedFile moved = std::move(file);  // the moved-from object holds nothing
        EXPECT_FALSE(file);
        EXPECT_TRUE(file_exists(lock_file));
    }
    EXPECT_FALSE(file_exists(lock_file));
    EXPECT_TRUE(other_process_can_flock(data));
}

TEST(LockedFile, CloseRunsTheCallbackUnderTheLocksThenReleases) {
    ScratchDir dir;
    const std::string data = dir / "d.txt";
    auto file = LockedFile::sysopen(data, O_RDWR | O_CREAT, 0600);
    ASSERT_TRUE(file);
    bool held_during_callback = false;
    // The probe runs from inside close(), so a release that came before the callback would make
    // either half of this condition false.
    file.close([&] { held_during_callback = file_exists(data + ".lock") && !other_process_can_flock(data); });
    EXPECT_TRUE(held_during_callback);
    EXPECT_FALSE(file);
    EXPECT_FALSE(file_exists(data + ".lock"));
    EXPECT_NO_THROW(file.close());  // nothing left to release
}

TEST(LockedFile, AForkedChildNeverReleasesItsParentsLocks) {
    ScratchDir dir;
    const std::string data = dir / "d.txt";
    write_file(data, "x");
    auto file = LockedFile::open("<", data);
    ASSERT_TRUE(file);
    int rc = LockTest::run_in_child([&] {
        // The move changes the child's copy of memory alone; the parent's object still owns its
        // locks. The destructor runs when the lambda returns, before the child's _exit.
        LockedFile inherited = std::move(file);  // ends in the child
        return 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(file_exists(data + ".lock"));
    EXPECT_FALSE(other_process_can_flock(data));
}

TEST(LockedFile, AFailedReleaseIsReportedAndNothingStaysHeld) {
    ScratchDir dir;
    const std::string data = dir / "d.txt";
    write_file(data, "x");
    auto file = LockedFile::open("<", data);
    ASSERT_TRUE(file);
    // Someone removed the lock file: the release cannot be confirmed.
    ASSERT_EQ(::unlink((data + ".lock").c_str()), 0);
    try {
        file.close();
        ADD_FAILURE() << "no error";
    } catch (const Exception::Error& e) {
        EXPECT_TRUE(e.isa(Errors::IO_UNLOCK)) << e.type();
        EXPECT_EQ(e.get("path").to_string(), data);
        EXPECT_NE(e.to_string_no_id().find(data), std::string::npos) << e.to_string_no_id();
    }
    EXPECT_FALSE(file);
    EXPECT_FALSE(file.fh().is_open());
    // The advisory lock is given up even though close() threw, so a caller that catches the error
    // does not block others.
    EXPECT_TRUE(other_process_can_flock(data));
}

TEST(LockedFile, NothingOpenedIsAnEmptyObject) {
    ScratchDir dir;
    // Without O_CREAT the missing file is not made, and here that yields an empty object instead
    // of an exception.
    auto file = LockedFile::sysopen(dir / "missing.txt", O_RDWR, std::nullopt, false);
    EXPECT_FALSE(file);
    EXPECT_FALSE(file.fh().is_open());
}
