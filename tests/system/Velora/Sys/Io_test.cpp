#include "Velora/Sys/Io.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

#include "support/TestSupport.h"

namespace Io = Velora::Sys::Io;
using VeloraTest::ScratchDir;

namespace {

TEST(IoTest, ReadsRegularFilesAndRefusesOtherKindsWithoutBlocking) {
    ScratchDir dir;
    VeloraTest::write_file(dir / "f", "hello");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((dir / "d").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("f", (dir / "link").c_str()), 0);

    std::string out;
    ASSERT_TRUE(Io::read_regular_file(dir / "f", out, 100));
    EXPECT_EQ(out, "hello");
    // A FIFO with no writer would block a plain open forever.
    struct Case {
        const char* name;
        int flags;
        int err;
    } cases[] = {{"fifo", 0, Io::NOT_REGULAR}, {"d", 0, Io::NOT_REGULAR}, {"missing", 0, ENOENT},
                 {"link", O_NOFOLLOW, ELOOP}};
    for (const auto& c : cases) {
        errno = 0;
        out = "stale";
        EXPECT_FALSE(Io::read_regular_file(dir / c.name, out, 100, c.flags)) << c.name;
        EXPECT_EQ(errno, c.err) << c.name;
        EXPECT_EQ(out, "") << c.name;
    }
    EXPECT_EQ(Io::error_text(Io::NOT_REGULAR), "not a regular file");
}

TEST(IoTest, TheDescriptorBlocksAgainAndTheSizeLimitHolds) {
    ScratchDir dir;
    VeloraTest::write_file(dir / "f", std::string(1000, 'x'));
    int fd = Io::open_regular_for_read(dir / "f");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    ::close(fd);
    std::string out;
    errno = 0;
    EXPECT_FALSE(Io::read_regular_file(dir / "f", out, 999));
    EXPECT_EQ(errno, EFBIG);
    EXPECT_TRUE(Io::read_regular_file(dir / "f", out, 1000));
    EXPECT_EQ(out.size(), 1000u);
}

// An exclusive create opens only the file it makes: a planted FIFO, link or
// file at the name is refused at once (never opened, never followed), and the
// new file blocks as any other.
TEST(IoTest, AnExclusiveCreateOpensOnlyTheNewFile) {
    ScratchDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    VeloraTest::write_file(dir / "target", "keep");
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
    for (const char* name : {"fifo", "target", "link", "dangling"}) {
        errno = 0;
        EXPECT_EQ(Io::open_regular(dir / name, O_WRONLY | O_CREAT | O_EXCL, 0600), -1) << name;
        EXPECT_EQ(errno, EEXIST) << name;
    }
    EXPECT_EQ(VeloraTest::read_file(dir / "target"), "keep");
    EXPECT_FALSE(VeloraTest::file_exists(dir / "nowhere"));
    const int fd = Io::open_regular(dir / "new", O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    ::close(fd);
}

TEST(IoTest, AtomicWriteGivesTheExactModeWhateverTheUmask) {
    ScratchDir dir;
    for (mode_t umask_value : {0000, 0022, 0077}) {
        for (mode_t mode : {0600, 0644, 0640}) {
            mode_t old = ::umask(umask_value);
            bool ok = Io::write_file_atomically(dir / "f", "data", mode, Io::Durability::Durable);
            ::umask(old);
            ASSERT_TRUE(ok);
            struct stat st {};
            ASSERT_EQ(::stat((dir / "f").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << umask_value << " " << mode;
        }
    }
    EXPECT_EQ(VeloraTest::read_file(dir / "f"), "data");
    EXPECT_EQ(VeloraTest::dir_entries(dir.path()), (std::set<std::string>{"f"}));
}

TEST(IoTest, AFailedSaveLeavesTheOldFileAndNoNewOne) {
    ScratchDir dir;
    // The target is a directory that holds a file: the rename fails.
    ASSERT_EQ(::mkdir((dir / "t").c_str(), 0700), 0);
    VeloraTest::write_file(dir / "t/x", "keep");
    errno = 0;
    EXPECT_FALSE(Io::write_file_atomically(dir / "t", "new", 0600, Io::Durability::Durable));
    EXPECT_NE(errno, 0);
    EXPECT_EQ(VeloraTest::dir_entries(dir.path()), (std::set<std::string>{"t"}));
    EXPECT_EQ(VeloraTest::read_file(dir / "t/x"), "keep");

    // A flush that fails: the old contents stay and a new file never appears.
    VeloraTest::write_file(dir / "old", "old contents");
    auto r = VeloraTest::run_forked([&] {
        if (!VeloraTest::fail_syscalls({SYS_fdatasync}, EIO)) _exit(3);
        errno = 0;
        bool ok = Io::write_file_atomically(dir / "old", "new", 0600, Io::Durability::Durable);
        bool ok2 = Io::write_file_atomically(dir / "absent", "new", 0600, Io::Durability::Durable);
        _exit(ok || ok2 ? 1 : errno == EIO ? 0 : 2);
    });
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(VeloraTest::read_file(dir / "old"), "old contents");
    EXPECT_EQ(VeloraTest::dir_entries(dir.path()), (std::set<std::string>{"t", "old"}));
}

TEST(IoTest, AWriterKilledAtAnyMomentLeavesNoPartialFile) {
    ScratchDir dir;
    constexpr std::size_t SIZE = 4 << 20;
    VeloraTest::write_file(dir / "f", std::string(SIZE, 'a'));
    auto whole = [&](const std::string& name) {
        std::string text = VeloraTest::read_file(dir / name);
        return text.size() == SIZE && text.find_first_not_of(text[0]) == std::string::npos;
    };
    for (int round = 0; round < 40; ++round) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (char c = 'b';; c = c == 'z' ? 'b' : static_cast<char>(c + 1))
                Io::write_file_atomically(dir / "f", std::string(SIZE, c), 0600, Io::Durability::None);
        }
        ::usleep(static_cast<useconds_t>(200 + round * 150));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        // The target is always whole; a replacement is named only once whole.
        for (const std::string& name : VeloraTest::dir_entries(dir.path()))
            EXPECT_TRUE(whole(name)) << "round " << round << ": " << name;
    }
}

// Where an unnamed file cannot be given a name (no /proc, no right to link by
// descriptor), the replacement is made under a hidden name instead.
TEST(IoTest, AnUnnamedFileThatCannotBeLinkedGivesWayToAHiddenName) {
    ScratchDir dir;
    VeloraTest::write_file(dir / "f", "old");
    auto r = VeloraTest::run_forked([&] {
        if (!VeloraTest::fail_syscalls({SYS_linkat}, EPERM)) _exit(3);
        for (const char* text : {"one", "two"})
            if (!Io::write_file_atomically(dir / "f", text, 0600, Io::Durability::Durable)) _exit(1);
        _exit(0);
    });
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(VeloraTest::read_file(dir / "f"), "two");
    EXPECT_EQ(VeloraTest::dir_entries(dir.path()), (std::set<std::string>{"f"}));
}

TEST(IoTest, WriteAllWritesEveryByteThroughShortAndInterruptedWrites) {
    // A signal whose handler does not restart the call cuts a blocking write
    // short (or, before its first byte, fails it with EINTR): the reader
    // signals the writer after every small read.
    struct sigaction act {}, old {};
    act.sa_handler = [](int) {};
    sigemptyset(&act.sa_mask);
    act.sa_flags = 0;
    ASSERT_EQ(::sigaction(SIGUSR1, &act, &old), 0);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    std::string big;
    for (int i = 0; big.size() < (1u << 20); ++i) big += std::to_string(i) + ",";
    std::string got;
    const pthread_t writer = ::pthread_self();
    std::thread reader([&] {
        char buf[7000];
        ssize_t n;
        while ((n = ::read(p[0], buf, sizeof buf)) > 0) {
            got.append(buf, static_cast<std::size_t>(n));
            ::pthread_kill(writer, SIGUSR1);
        }
    });
    const bool ok = Io::write_all(p[1], big);
    ::close(p[1]);
    reader.join();
    ::close(p[0]);
    ::sigaction(SIGUSR1, &old, nullptr);
    EXPECT_TRUE(ok);
    EXPECT_EQ(got.size(), big.size());
    EXPECT_TRUE(got == big);
}

}  // namespace
