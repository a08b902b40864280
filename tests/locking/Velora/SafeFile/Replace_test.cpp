// Atomic replacement of a locked data file.
#include "Velora/SafeFile/Replace.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <set>
#include <vector>

#include "Velora/Errno.h"
#include "Velora/Exception.h"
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

// A short write counts as failure too, so a writer returning this result never reports a partly
// written file as complete.
bool print(const FHUtils::FileHandle& fh, const std::string& s) {
    return ::write(fh.fd(), s.data(), s.size()) == static_cast<ssize_t>(s.size());
}

}  // namespace

TEST(SafeFileReplace, NewFileKeepsTheModeAndOldHandleTheOldContents) {
    ScratchDir dir;
    const std::string data = dir / "d.json";
    write_file(data, "old");
    ::chmod(data.c_str(), 0640);
    // This mask would cut a file created with 0640 down to 0600. The mode check after the
    // replacement therefore fails if the new file's permissions are left to the umask.
    mode_t before = ::umask(077);
    auto f = LockedFile::open("+<", data);
    ASSERT_TRUE(f);
    mode_t seen = 0;
    FHUtils::FileHandle fresh = Replace::locked_atomic_replace_contents(f.fh(), f.lock().lock(), [&](const FHUtils::FileHandle& fd, const std::string& path, mode_t perms) {
        // The writer is given a name that starts with the data file's own path, so the new file
        // lies in the same directory, where a rename can put it in place atomically.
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
    // The name now leads to the new file, but this descriptor still refers to the old one. pread
    // takes its own offset, so the handle's position does not matter, and the zeroed buffer ends
    // the three bytes as a string.
    ASSERT_EQ(::pread(f.fh().fd(), buf, sizeof buf, 0), 3);
    EXPECT_EQ(std::string(buf), "old");
    // From here f owns the new file's handle. It still holds the lock, which is why the lock file
    // is among the names expected below.
    f.put_handle(std::move(fresh));
    EXPECT_EQ(VeloraTest::dir_entries(dir.path()), (std::set<std::string>{"d.json", "d.json.lock"}));
}

TEST(SafeFileReplace, AFailingWriterLeavesTheOldFileAndNoNewOne) {
    ScratchDir dir;
    const std::string data = dir / "d";
    write_file(data, "old");
    auto f = LockedFile::open("+<", data);
    ASSERT_TRUE(f);
    // A writer can fail in two ways: returning false becomes a PlainError, while an exception of
    // its own, as in the next case, reaches the caller with its type unchanged. Both have already
    // written "half", so the new file has to be removed and not just left unrenamed.
    EXPECT_THROW(Replace::locked_atomic_replace_contents(f.fh(), f.lock().lock(),
                                                         [](const FHUtils::FileHandle& fd, const std::string&, mode_t) {
                                                             print(fd, "half");
                                                             return false;
                                                         }),
                 PlainError);
    EXPECT_THROW(Replace::locked_atomic_replace_contents(f.fh(), f.lock().lock(),
                                                         [](const FHUtils::FileHandle& fd, const std::string&, mode_t) -> bool {
                                                             print(fd, "half");
                                                             throw std::runtime_error("writer broke");
                                                         }),
                 std::runtime_error);
    EXPECT_EQ(read_file(data), "old");
    EXPECT_EQ(VeloraTest::dir_entries(dir.path()), (std::set<std::string>{"d", "d.lock"}));
    // A null lock is refused although this writer would succeed: replacing needs proof that the
    // caller holds the lock.
    EXPECT_THROW(Replace::locked_atomic_replace_contents(f.fh(), nullptr, [](const FHUtils::FileHandle&, const std::string&, mode_t) { return true; }),
                 PlainError);
}

TEST(SafeFileReplace, ReplaceContentPrintsTheTexts) {
    ScratchDir dir;
    const std::string data = dir / "d";
    write_file(data, "old");
    auto f = LockedFile::open("+<", data);
    // The texts are written in order with nothing between them, so "a", "b", "c" become "abc".
    FHUtils::FileHandle fresh = Replace::safe_replace_content(f.fh(), f.lock().lock(), {"a", "b", "c"});
    EXPECT_EQ(read_file(data), "abc");
    f.put_handle(std::move(fresh));
}

// The save is durable: a failed flush of the new file is the typed error and
// leaves the old file whole and no new file; the directory is flushed after the
// rename (a failure there is only a warning, the new contents being in place).
TEST(SafeFileReplace, TheNewFileIsFlushedBeforeTheRenameAndTheDirectoryAfter) {
    ScratchDir dir;
    const std::string data = dir / "d.json";
    struct Case {
        long syscall;
        std::string expected;
    };
    // The expected text is outcome|contents|directory names. A failing fdatasync stops the save
    // before the rename, so "old" remains; a failing fsync comes after it, so "new" is already in
    // place and the save counts as done.
    for (const Case& c : {Case{SYS_fdatasync, "IO::FlushError|old|d.json"},
                          Case{SYS_fsync, "saved|new|d.json"}}) {
        write_file(data, "old");
        // The failing system calls are set up in a forked child, because a seccomp filter cannot
        // be taken off again and would spoil the later cases and tests.
        auto r = VeloraTest::run_forked([&] {
            std::string out;
            if (!VeloraTest::fail_syscalls({c.syscall}, EIO)) {
                out = "seccomp unavailable";
            } else {
                // f ends with this block, before the directory is listed, so no lock file shows up
                // in the names.
                auto f = LockedFile::open("+<", data);
                try {
                    f.put_handle(Replace::safe_replace_content(f.fh(), f.lock().lock(), {"new"}));
                    out = "saved";
                } catch (const Exception::Error& e) {
                    out = e.type().substr(std::string("Velora::Exception::").size());
                    // A wrong error number is added to the text, which makes the comparison in the
                    // parent fail and show the whole error.
                    if (e.get("error").to_string() != errno_text(EIO)) out += " (error: " + e.to_string() + ")";
                }
            }
            out += "|" + read_file(data) + "|";
            // The first name follows the bar directly and later ones get a space, so a leftover
            // file would turn "d.json" into a longer list and fail the comparison.
            for (const auto& name : VeloraTest::dir_entries(dir.path())) out += (out.back() == '|' ? "" : " ") + name;
            ssize_t ignored = ::write(1, out.data(), out.size());
            (void)ignored;
        });
        if (r.out.rfind("seccomp unavailable", 0) == 0) GTEST_SKIP() << r.out;
        EXPECT_EQ(r.out, c.expected);
        if (c.syscall == SYS_fsync) {
            EXPECT_NE(r.err.find("could not be flushed"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err.find("could not be flushed"), std::string::npos) << r.err;
        }
    }
}

// A save under the lock removes the temporary and replacement names that killed
// writers left beside the file (their process is gone); names of live processes
// and files that only look alike stay.
TEST(SafeFileReplace, ASaveRemovesWhatKilledWritersLeft) {
    ScratchDir dir;
    const std::string data = dir / "d.json";
    write_file(data, "old");
    // The child must be reaped as well as ended: until then it is a zombie and its process id
    // still exists.
    pid_t gone = ::fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    // The time and the process id stand in these names with their digits reversed: process 1234
    // appears as "4321".
    auto reversed = [](std::string s) { return std::string(s.rbegin(), s.rend()); };
    auto temp_name = [&](const std::string& owner, pid_t pid) {
        return owner + "-123456789012345-" + reversed(std::to_string(::time(nullptr))) + "-" +
               reversed(std::to_string(pid));
    };
    // Leftovers of both kinds are covered: replacements of the data file and temporaries of its
    // lock file.
    const std::vector<std::string> dead = {temp_name("d.json", gone), temp_name("d.json.lock", gone)};
    // Each name misses being a leftover of this file in its own way: the test's own live process
    // id, another data file as owner though the process is gone, no number fields, very short
    // numbers, or a stray character after the id.
    const std::vector<std::string> kept = {temp_name("d.json", ::getpid()), temp_name("d.json.lock", ::getpid()),
                                           temp_name("other.json", gone), "d.json-notes", "d.json-1-2-3",
                                           temp_name("d.json", gone) + "x"};
    for (const auto& name : dead) write_file(dir / name, "left");
    for (const auto& name : kept) write_file(dir / name, "mine");
    {
        auto f = LockedFile::open("+<", data);
        ASSERT_TRUE(f);
        f.put_handle(Replace::safe_replace_content(f.fh(), f.lock().lock(), {"new"}));
    }
    // f has ended by now, so its lock file is not expected either.
    std::set<std::string> expected(kept.begin(), kept.end());
    expected.insert("d.json");
    EXPECT_EQ(VeloraTest::dir_entries(dir.path()), expected);
    EXPECT_EQ(read_file(data), "new");
}

// A process saving one file again and again looks for leftovers once a second,
// and does look again after that.
TEST(SafeFileReplace, RepeatedSavesLookForLeftoversAgainAfterASecond) {
    ScratchDir dir;
    const std::string data = dir / "d.json";
    write_file(data, "old");
    // Each call opens, saves and lets go of the lock, so the calls do not block one another. A
    // failed ASSERT here leaves just the lambda, not the test.
    auto save = [&] {
        auto f = LockedFile::open("+<", data);
        ASSERT_TRUE(f);
        f.put_handle(Replace::safe_replace_content(f.fh(), f.lock().lock(), {"new"}));
    };
    save();  // the look of this second
    pid_t gone = ::fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    std::string pid = std::to_string(gone);
    // The time field is 1, which reads the same reversed, and the last field is the reversed id of
    // the reaped child.
    const std::string left = "d.json-123456789012345-1-" + std::string(pid.rbegin(), pid.rend());
    // The file appears after the first save has looked, so the second save has to be the one that
    // removes it. The pause of 1.1 seconds takes that save past the one-second limit.
    write_file(dir / left, "left");
    ::usleep(1100 * 1000);
    save();
    EXPECT_EQ(VeloraTest::dir_entries(dir.path()), (std::set<std::string>{"d.json"}));
}

// The once-a-second look is each process's own: writers forked within the
// second of their parent's save look all the same, so what killed writers
// left does not pile up.
TEST(SafeFileReplace, WritersForkedRightAfterASaveLookForLeftoversToo) {
    ScratchDir dir;
    const std::string data = dir / "d.json";
    write_file(data, "old");
    // The result is returned instead of asserted because the writers call this in a forked child,
    // where a gtest failure would not reach the parent; the exit code does.
    auto save = [&] {
        auto f = LockedFile::open("+<", data);
        if (!f) return false;
        f.put_handle(Replace::safe_replace_content(f.fh(), f.lock().lock(), {"new"}));
        return true;
    };
    ASSERT_TRUE(save());  // the parent's look of this second
    auto leave_a_killed_writers_file = [&] {
        pid_t gone = ::fork();
        if (gone == 0) _exit(0);
        ::waitpid(gone, nullptr, 0);
        std::string pid = std::to_string(gone);
        write_file(dir / ("d.json-123456789012345-1-" + std::string(pid.rbegin(), pid.rend())), "left");
    };
    // Each writer inherits the parent's memory, including any note of its recent look. If that
    // note counted for the child, the file left just before the fork would still be there when the
    // directory is checked.
    for (int writer = 0; writer < 3; ++writer) {
        leave_a_killed_writers_file();
        pid_t child = ::fork();
        if (child == 0) _exit(save() ? 0 : 1);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(VeloraTest::dir_entries(dir.path()), (std::set<std::string>{"d.json"})) << "writer " << writer;
    }
}
