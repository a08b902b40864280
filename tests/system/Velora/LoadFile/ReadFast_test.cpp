#include "Velora/LoadFile/ReadFast.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Velora/Errno.h"
#include "Velora/Exception.h"
#include "support/TestSupport.h"

using Velora::FHUtils::FileHandle;
namespace ReadFast = Velora::LoadFile::ReadFast;

namespace {
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

FileHandle open_read(const std::string& path) { return FileHandle(::open(path.c_str(), O_RDONLY), path); }

volatile sig_atomic_t g_interruptions = 0;
void count_interruption(int) { g_interruptions = g_interruptions + 1; }
}  // namespace

TEST(ReadAllFast, AppendsWholeFilesOfEverySizeAroundTheChunk) {
    VeloraTest::ScratchDir dir;
    const std::size_t chunk = ReadFast::READ_ALL_CHUNK;
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, chunk - 1, chunk, chunk + 1, 3 * chunk + 17}) {
        std::string path = dir / ("f" + std::to_string(size));
        std::string content = pattern(size);
        VeloraTest::write_file(path, content);
        auto fh = open_read(path);
        std::string buffer = "kept:";
        ReadFast::read_all_fast(fh, buffer);
        EXPECT_EQ(buffer.size(), 5 + size);
        EXPECT_TRUE(buffer == "kept:" + content) << size;
    }
}

TEST(ReadAllFast, ReadsFromTheCurrentPositionToTheEnd) {
    VeloraTest::ScratchDir dir;
    std::string content = pattern(ReadFast::READ_ALL_CHUNK + 10);
    VeloraTest::write_file(dir / "f", content);
    auto fh = open_read(dir / "f");
    ASSERT_EQ(::lseek(fh.fd(), 7, SEEK_SET), 7);
    std::string buffer;
    ReadFast::read_all_fast(fh, buffer);
    EXPECT_TRUE(buffer == content.substr(7)) << buffer.size();
    ReadFast::read_all_fast(fh, buffer);  // at the end already: nothing more
    EXPECT_EQ(buffer.size(), content.size() - 7);
}

TEST(ReadFast, OneReadReplacesOrWritesAtAnOffset) {
    VeloraTest::ScratchDir dir;
    VeloraTest::write_file(dir / "f", "abcdef");
    auto fh = open_read(dir / "f");
    std::string buffer = "old content";
    EXPECT_EQ(ReadFast::read_fast(fh, buffer, 3), 3u);
    EXPECT_EQ(buffer, "abc");
    EXPECT_EQ(ReadFast::read_fast(fh, buffer, 2, 1), 2u);
    EXPECT_EQ(buffer, "ade");
    EXPECT_EQ(ReadFast::read_fast(fh, buffer, 10, 5), 1u);
    EXPECT_EQ(buffer, std::string("ade\0\0f", 6));
    EXPECT_EQ(ReadFast::read_fast(fh, buffer, 10), 0u);
    EXPECT_EQ(buffer, "");
}

TEST(ReadFast, FailuresRaiseThePlainErrorWithTheSystemText) {
    VeloraTest::ScratchDir dir;
    FileHandle wr(::open((dir / "w").c_str(), O_WRONLY | O_CREAT, 0600), dir / "w");
    std::string buffer = "before";
    for (bool all : {true, false}) {
        try {
            if (all) ReadFast::read_all_fast(wr, buffer);
            else ReadFast::read_fast(wr, buffer, 10);
            ADD_FAILURE() << "no error";
        } catch (const Velora::PlainError& e) {
            EXPECT_EQ(std::string(e.what()), std::string(ReadFast::READ_ERROR_LEAD) + Velora::errno_text(EBADF));
        }
        EXPECT_EQ(buffer, "before");
    }
}

TEST(ReadAllFast, ASignalDuringTheReadLosesNothing) {
    // A handler without SA_RESTART makes the blocked read fail with EINTR.
    struct sigaction sa {}, old {};
    sa.sa_handler = count_interruption;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);
    g_interruptions = 0;

    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    std::string first = pattern(1000), second = pattern(300000);
    pid_t parent = ::getpid();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(p[0]);
        (void)!::write(p[1], first.data(), first.size());
        for (int i = 0; i < 3; ++i) {
            ::usleep(50000);  // the parent is blocked in read by now
            ::kill(parent, SIGUSR1);
        }
        ::usleep(50000);
        std::size_t done = 0;
        while (done < second.size()) {
            ssize_t n = ::write(p[1], second.data() + done, second.size() - done);
            if (n <= 0) _exit(1);
            done += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    ::close(p[1]);
    FileHandle rd(p[0]);
    std::string buffer;
    EXPECT_NO_THROW(ReadFast::read_all_fast(rd, buffer));
    int status = 0;
    ::waitpid(child, &status, 0);
    ::sigaction(SIGUSR1, &old, nullptr);
    EXPECT_GE(g_interruptions, 1);
    EXPECT_TRUE(buffer == first + second) << buffer.size();
}
