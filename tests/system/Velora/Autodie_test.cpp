/*
 * Exercises the raising wrappers around file system calls on real files in a scratch directory. A
 * failed call is expected to raise a typed error that is also an IO error and carries the errno
 * and details such as the path, while misuse of open raises a plain error. The helpers
 * expect_error and plain_error_of turn those two kinds into values that the tests can inspect.
 * Tests that need immutable or append-only files set real inode flags and skip where the system
 * refuses them.
 */
#include "Velora/Autodie.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "Velora/Errno.h"
#include "Velora/FileUtils/Attr.h"
#include "support/TestSupport.h"

namespace Autodie = Velora::Autodie;
using Velora::Exception::Error;
using VeloraTest::ScratchDir;

namespace {

// Runs fn, which must raise a typed error of the type; returns the error.
Error expect_error(std::string_view type, const std::function<void()>& fn) {
    // Only the typed error is caught here. Another exception type passes through and fails the
    // test in the framework.
    try {
        fn();
    } catch (const Error& e) {
        EXPECT_TRUE(e.isa(type)) << e.type();
        EXPECT_TRUE(e.isa("IO"));
        return e;
    }
    // ADD_FAILURE records the failure and goes on, since a fatal ASSERT cannot be used in a
    // function that returns a value. The bare IO error below only gives the caller something to
    // return.
    ADD_FAILURE() << "no error raised";
    return Velora::Exception::create("IO", {});
}

// Returns the message of the plain error that fn raises. If fn returns normally, the marker text
// comes back, so a comparison with the expected message fails and shows why.
std::string plain_error_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const Velora::PlainError& e) {
        return e.what();
    }
    return "(no plain error)";
}

// Sets file-system flags on a path; false when this file system or process cannot.
bool set_fs_flags(const std::string& path, int flags) {
    // A read-only descriptor is enough for the ioctl, and it can still be opened once the file is
    // immutable, which clearing the flag depends on.
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    // The call replaces the whole flag set rather than adding to it, so passing 0 clears what an
    // earlier call set.
    int rc = ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    ::close(fd);
    return rc == 0;
}

}  // namespace

TEST(AutodieExists, FollowsOrKeepsLinksAndRaisesOnlyForRealFailures) {
    ScratchDir dir;
    VeloraTest::write_file(dir / "file", "x");
    // The target is never created, so following this link fails with ENOENT although the link
    // itself is there. It is the case that tells the two functions apart.
    ASSERT_EQ(::symlink((dir / "missing").c_str(), (dir / "dangling").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);

    struct Case {
        std::string name;
        bool exists, exists_nofollow;
    } cases[] = {
        {"file", true, true},
        {"missing", false, false},
        {"dangling", false, true},
        {"link", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Autodie::exists(dir / c.name), c.exists) << c.name;
        EXPECT_EQ(Autodie::exists_nofollow(dir / c.name), c.exists_nofollow) << c.name;
    }

    // The status fetched is handed to the caller for the test that follows.
    struct ::stat st {};
    ASSERT_TRUE(Autodie::exists(dir / "link", &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The same buffer is filled again. Following the link gave the regular file, and not following
    // it must overwrite that with the link's own mode.
    ASSERT_TRUE(Autodie::exists_nofollow(dir / "link", &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // A path under a plain file is ENOTDIR, not "missing".
    for (auto fn : {&Autodie::exists, &Autodie::exists_nofollow}) {
        // Calls through a function pointer cannot use default arguments, so the status pointer is
        // passed as an explicit null.
        Error e = expect_error(Autodie::STAT_ERROR, [&] { fn(dir / "file/below", nullptr); });
        EXPECT_EQ(e.get("errno").as_int(), ENOTDIR);
        EXPECT_EQ(e.get("path").as_string(), dir / "file/below");
        EXPECT_EQ(e.get("error").as_string(), Velora::errno_text(ENOTDIR));
    }
}

TEST(AutodieOpen, ModesReadWriteAppendAndCreateUnderTheUmask) {
    ScratchDir dir;
    std::string path = dir / "data";
    // The umask belongs to the process, so the old value is kept and put back. With 022 in force,
    // a file created with 0666 ends up as 0644, which is checked below.
    mode_t old = ::umask(022);
    {
        // Each handle lives in its own block, so it is gone before the file is read back or opened
        // again in another mode.
        auto fh = Autodie::open(Autodie::MODE_WRITE, path);
        Autodie::print(fh, "one\n");
        EXPECT_EQ(fh.path(), path);
        // Handles do not leak into programs the process runs.
        EXPECT_EQ(Autodie::fcntl(fh, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    }
    ::umask(old);
    EXPECT_EQ(Autodie::stat(path).st_mode & 07777, 0644u);
    {
        auto fh = Autodie::open(Autodie::MODE_APPEND, path);
        Autodie::print(fh, "two\n");
    }
    EXPECT_EQ(VeloraTest::read_file(path), "one\ntwo\n");
    {
        auto fh = Autodie::open(Autodie::MODE_READ_WRITE, path);
        // This mode neither truncates nor appends: writing starts at offset 0, so three bytes
        // replace "one" and the rest stays. The end is still at 8, the length of two four-byte
        // lines.
        Autodie::print(fh, "ONE");
        EXPECT_EQ(Autodie::seek(fh, 0, SEEK_END), 8);
    }
    EXPECT_EQ(VeloraTest::read_file(path), "ONE\ntwo\n");
    {
        auto fh = Autodie::open(Autodie::MODE_READ, path);
        char buf[16];
        EXPECT_EQ(::read(fh.fd(), buf, sizeof buf), 8);
        // A read-only handle refuses writes.
        Error e = expect_error(Autodie::WRITE_ERROR, [&] { Autodie::print(fh, "x"); });
        EXPECT_EQ(e.get("errno").as_int(), EBADF);
        EXPECT_EQ(e.get("path").as_string(), path);
    }
    {
        auto fh = Autodie::open(Autodie::MODE_READ_WRITE_TRUNCATE, path);
        // The size is taken from the open handle before anything is written, so 0 shows that
        // opening alone emptied the file.
        EXPECT_EQ(Autodie::stat(fh).st_size, 0);
    }
}

TEST(AutodieOpen, FailureCarriesModePathErrorAndAttributes) {
    ScratchDir dir;
    Error e = expect_error(Autodie::FILE_OPEN_ERROR, [&] { Autodie::open("<", dir / "missing"); });
    EXPECT_EQ(e.get("path").as_string(), dir / "missing");
    EXPECT_EQ(e.get("mode").as_string(), "<");
    EXPECT_EQ(e.get("errno").as_int(), ENOENT);
    EXPECT_EQ(e.get("error").as_string(), Velora::errno_text(ENOENT));
    // Both flag attributes are present as 0 even though there is no file to ask, so a handler can
    // read them without a check first.
    EXPECT_EQ(e.get("immutable").as_int(), 0);
    EXPECT_EQ(e.get("append_only").as_int(), 0);
    EXPECT_NE(e.to_string_no_id().find(dir / "missing"), std::string::npos);

    // Files the kernel refuses to change say why.
    struct Case {
        int flag;
        const char* param;
    } cases[] = {{FS_IMMUTABLE_FL, "immutable"}, {FS_APPEND_FL, "append_only"}};
    for (const auto& c : cases) {
        std::string path = dir / c.param;
        VeloraTest::write_file(path, "keep");
        // Setting these flags needs a privilege and a file system that supports them. The skip
        // leaves the whole test, but the expectations above have already been checked.
        if (!set_fs_flags(path, c.flag)) GTEST_SKIP() << "file-system flags cannot be set here";
        Error flagged = expect_error(Autodie::FILE_OPEN_ERROR, [&] { Autodie::open(">", path); });
        // The flags are cleared before the checks, because the kernel refuses to delete an
        // immutable or append-only file and the scratch directory could not be emptied.
        set_fs_flags(path, 0);
        EXPECT_EQ(flagged.get("errno").as_int(), EPERM) << c.param;
        EXPECT_EQ(flagged.get(c.param).as_int(), 1) << c.param;
        // The mode asked for truncation, so unchanged content shows that the open was refused
        // before the file was touched.
        EXPECT_EQ(VeloraTest::read_file(path), "keep");
    }
}

TEST(AutodieOpen, MisuseIsAPlainErrorAndPipeModesRunNothing) {
    ScratchDir dir;
    // An empty mode has a message of its own, while an unknown one is quoted between two fixed
    // texts: "r" is not accepted as a spelling of "<".
    EXPECT_EQ(plain_error_of([&] { Autodie::open("", dir / "x"); }), Autodie::MISSING_MODE_ERROR);
    EXPECT_EQ(plain_error_of([&] { Autodie::open("r", dir / "x"); }),
              std::string(Autodie::UNKNOWN_MODE_LEAD) + "r" + std::string(Autodie::UNKNOWN_MODE_END));
    // A command text in a pipe mode would go to a shell: refused before anything runs.
    std::string marker = dir / "ran";
    for (const char* mode : {"-|", "|-", "|", "<|"}) {
        EXPECT_EQ(plain_error_of([&] { Autodie::open(mode, "touch " + marker); }), Autodie::PIPE_MODE_REFUSED)
            << mode;
    }
    // Had a shell run the text, touch would have created the marker. The second check shows that
    // the two refused modes above did not create their file either.
    EXPECT_FALSE(VeloraTest::file_exists(marker));
    EXPECT_FALSE(VeloraTest::file_exists(dir / "x"));
}

TEST(AutodieStat, ThirteenFieldsAndErrorsByPathOrHandle) {
    ScratchDir dir;
    VeloraTest::write_file(dir / "f", "12345", 0640);
    auto st = Autodie::stat(dir / "f");
    // The fields come in a fixed order that callers index by number: 1 is the inode, 2 the mode, 7
    // the size in bytes and 9 the modification time.
    auto fields = Autodie::stat_fields(st);
    ASSERT_EQ(fields.size(), 13u);
    EXPECT_EQ(fields[1], static_cast<std::int64_t>(st.st_ino));
    // The mask drops the file type bits, which share this field with the permissions.
    EXPECT_EQ(fields[2] & 07777, 0640);
    EXPECT_EQ(fields[7], 5);
    EXPECT_EQ(fields[9], static_cast<std::int64_t>(st.st_mtime));

    Error by_path = expect_error(Autodie::STAT_ERROR, [&] { Autodie::stat(dir / "none"); });
    EXPECT_EQ(by_path.get("path").as_string(), dir / "none");
    EXPECT_EQ(by_path.get("errno").as_int(), ENOENT);
    // Descriptor -1 is never open, so the call on a handle reliably fails with EBADF.
    Error by_handle = expect_error(Autodie::STAT_ERROR, [&] { Autodie::stat(Autodie::HandleRef(-1)); });
    EXPECT_EQ(by_handle.get("errno").as_int(), EBADF);
}

TEST(AutodieClose, ReportsTheCallersNameForTheHandle) {
    ScratchDir dir;
    auto fh = Autodie::open(">", dir / "f");
    EXPECT_TRUE(Autodie::close(fh, "the data file"));
    // After a successful close the handle knows it is closed.
    EXPECT_FALSE(fh.is_open());

    // A descriptor that is not open fails to close.
    Velora::FHUtils::FileHandle stale(999, dir / "f");
    Error e = expect_error(Autodie::CLOSE_ERROR, [&] { Autodie::close(stale, "the data file"); });
    EXPECT_EQ(e.get("errno").as_int(), EBADF);
    // The caller's name and the handle's path are separate attributes. The name given to close
    // must not replace the path.
    EXPECT_EQ(e.get("filename").as_string(), "the data file");
    EXPECT_EQ(e.get("path").as_string(), dir / "f");
}

TEST(AutodieHandleCalls, SeekTruncateChmodAndFcntl) {
    ScratchDir dir;
    std::string path = dir / "f";
    auto fh = Autodie::open("+>", path);
    Autodie::print(fh, "hello world");
    EXPECT_EQ(Autodie::seek(fh, 5, SEEK_SET), 5);
    // Seeking by 0 from the current position only reports it, so the file is cut at 5 and "hello"
    // remains of "hello world".
    Autodie::truncate(fh, Autodie::seek(fh, 0, SEEK_CUR));
    EXPECT_EQ(VeloraTest::read_file(path), "hello");
    // Permissions are set through the handle and read by path, then the other way round, so both
    // forms must reach the same file.
    Autodie::chmod(0600, fh);
    EXPECT_EQ(Autodie::stat(path).st_mode & 07777, 0600u);
    Autodie::chmod(0640, path);
    EXPECT_EQ(Autodie::stat(fh).st_mode & 07777, 0640u);
    // 0 is a successful fcntl result too.
    EXPECT_EQ(Autodie::fcntl(fh, F_SETFD, 0), 0);

    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    // A pipe can neither seek nor be truncated, which gives real failures on open descriptors. No
    // path is passed, so the error has to find a name for the descriptor itself.
    Velora::FHUtils::FileHandle rd(pipefd[0]), wr(pipefd[1]);
    Error seek_err = expect_error(Autodie::SEEK_ERROR, [&] { Autodie::seek(rd, 0, SEEK_SET); });
    EXPECT_EQ(seek_err.get("errno").as_int(), ESPIPE);
    EXPECT_EQ(seek_err.get("path").as_string().rfind("pipe:", 0), 0u) << "kernel's name of the descriptor";
    Error trunc_err = expect_error(Autodie::TRUNCATE_ERROR, [&] { Autodie::truncate(rd, 0); });
    EXPECT_EQ(trunc_err.get("errno").as_int(), EINVAL);
    Error chmod_err = expect_error(Autodie::CHMOD_ERROR, [&] { Autodie::chmod(0600, dir / "none"); });
    EXPECT_EQ(chmod_err.get("errno").as_int(), ENOENT);
    // The mode is reported as octal text with its leading zero, not as a decimal number.
    EXPECT_EQ(chmod_err.get("permissions").as_string(), "0600");
    Error fcntl_err = expect_error(Autodie::FCNTL_ERROR, [&] { Autodie::fcntl(Autodie::HandleRef(-1), F_GETFL); });
    EXPECT_EQ(fcntl_err.get("errno").as_int(), EBADF);
}

TEST(AutodieIfExists, MissingIsNoErrorAndOtherFailuresRaise) {
    ScratchDir dir;
    VeloraTest::write_file(dir / "a", "A");
    EXPECT_TRUE(Autodie::rename_if_exists(dir / "a", dir / "b"));
    EXPECT_EQ(VeloraTest::read_file(dir / "b"), "A");
    // The first call moved the source away, so the same source is now missing. That returns false
    // and must not create the target.
    EXPECT_FALSE(Autodie::rename_if_exists(dir / "a", dir / "c"));
    EXPECT_FALSE(VeloraTest::file_exists(dir / "c"));
    // ENOENT from a missing target directory is a failure, not "nothing to rename".
    Error ren = expect_error(Autodie::RENAME_ERROR, [&] { Autodie::rename_if_exists(dir / "b", dir / "no/c"); });
    EXPECT_EQ(ren.get("errno").as_int(), ENOENT);
    EXPECT_EQ(ren.get("path").as_string(), dir / "b");
    EXPECT_EQ(ren.get("destination").as_string(), dir / "no/c");
    // A failed rename must leave the source where it was.
    EXPECT_TRUE(VeloraTest::file_exists(dir / "b"));

    EXPECT_TRUE(Autodie::unlink_if_exists(dir / "b"));
    EXPECT_FALSE(VeloraTest::file_exists(dir / "b"));
    EXPECT_FALSE(Autodie::unlink_if_exists(dir / "b"));
    ASSERT_EQ(::mkdir((dir / "d").c_str(), 0700), 0);
    Error del = expect_error(Autodie::UNLINK_ERROR, [&] { Autodie::unlink_if_exists(dir / "d"); });
    // Linux reports EISDIR when unlink is used on a directory, where POSIX names EPERM.
    EXPECT_EQ(del.get("errno").as_int(), EISDIR);
}

TEST(FileAttributes, FlagsOfPathsAndHandlesAndNoneWhereUnsupported) {
    ScratchDir dir;
    std::string path = dir / "f";
    VeloraTest::write_file(path, "x");
    auto plain = Velora::FileUtils::Attr::get_file_or_fh_attributes(path);
    EXPECT_FALSE(plain.IMMUTABLE);
    EXPECT_FALSE(plain.APPEND_ONLY);
    // proc has no such flags: no flags and no error; a missing path neither.
    errno = 0;
    auto proc = Velora::FileUtils::Attr::get_file_or_fh_attributes(std::string("/proc/self/status"));
    EXPECT_FALSE(proc.IMMUTABLE || proc.APPEND_ONLY);
    auto missing = Velora::FileUtils::Attr::get_file_or_fh_attributes(dir / "none");
    EXPECT_FALSE(missing.IMMUTABLE || missing.APPEND_ONLY);
    // Neither lookup may leave an errno behind, so a caller that is handling an earlier failure
    // does not lose its code.
    EXPECT_EQ(errno, 0);

    if (!set_fs_flags(path, FS_APPEND_FL)) GTEST_SKIP() << "file-system flags cannot be set here";
    auto by_path = Velora::FileUtils::Attr::get_file_or_fh_attributes(path);
    // An append-only file can still be opened for reading, so the flag can be looked up through a
    // handle as well as by path.
    auto fh = Autodie::open("<", path);
    auto by_handle = Velora::FileUtils::Attr::get_file_or_fh_attributes(fh);
    // The flags are cleared before the expectations, so the file can be deleted whatever they
    // find.
    set_fs_flags(path, 0);
    EXPECT_TRUE(by_path.APPEND_ONLY);
    EXPECT_FALSE(by_path.IMMUTABLE);
    EXPECT_TRUE(by_handle.APPEND_ONLY);
}
