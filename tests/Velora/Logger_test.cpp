// The logger writes one line per record to the standard log under the root.
#include "Velora/Logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "Velora/Debug.h"
#include "Velora/Exception.h"
#include "Velora/Hooks.h"
#include "Velora/Imports.h"
#include "Velora/Imports/internal.h"
#include "support/Fixtures.h"

using Velora::Logger;

namespace {
// The scratch root is a member, so it exists before SetUp runs and is removed only after TearDown
// has dropped the cached logger and the sink. Each test therefore starts with no cached logger and
// an empty root.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Logger::clear_singleton_stash();
    }
    void TearDown() override {
        Logger::clear_singleton_stash();
        Velora::Hooks::set_log_sink(nullptr);
    }
    std::string log_path() const { return root.path() + std::string(Logger::STD_LOG_FILE); }
    // Makes each parent directory in turn. For "/a/b" the first pass finds the slash at 2 and
    // makes "/a"; the second finds none, so substr takes the whole "/a/b" and the loop ends.
    // Directories that exist already just make mkdir fail, which is ignored.
    void make_log_dir() {
        std::string dir = log_path().substr(0, log_path().rfind('/'));
        for (std::size_t pos = 1; pos != std::string::npos;) {
            pos = dir.find('/', pos + 1);
            ::mkdir(dir.substr(0, pos).c_str(), 0755);
        }
    }
    VeloraTest::ScratchRoot root{"logger"};
};
}  // namespace

TEST_F(LoggerTest, CreateReturnsTheCachedLogger) {
    auto a = Logger::create();
    auto b = Logger::create();
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a->cloned(), 1);
}

TEST_F(LoggerTest, WarnWritesOneLineWithExactModeAndKeepsErrno) {
    make_log_dir();
    // 0077 ^ 0777 is 0700: the mask strips the owner's bits and lets those of group and others
    // through. A file merely opened with 0600 would end up as 0000 here, so the 0600 checked below
    // has to be set explicitly.
    mode_t old = ::umask(0077 ^ 0777);  // a permissive umask must not widen the file
    // Set after the directory and umask calls, so that only the logger could change it before the
    // check.
    errno = ENOTTY;
    EXPECT_TRUE(Logger::create()->warn("first record"));
    EXPECT_EQ(errno, ENOTTY);
    ::umask(old);
    EXPECT_TRUE(Velora::Debug::log_warn_no_backtrace("second record"));
    // An empty message is replaced by the default text, not written as an empty record.
    Logger::create()->info("");
    std::string log = VeloraTest::read_file(log_path());
    EXPECT_NE(log.find("] warn [" + Velora::Hooks::program_name() + "] first record\n"), std::string::npos);
    // The first and the last match differ only if there are at least two warn lines, so the second
    // record was appended.
    EXPECT_NE(log.find("] warn ["), log.rfind("] warn ["));
    EXPECT_NE(log.find("] info [" + Velora::Hooks::program_name() + "] " +
                       std::string(Logger::DEFAULT_MESSAGE) + "\n"),
              std::string::npos);
    EXPECT_EQ(log[0], '[');
    struct stat st;
    ASSERT_EQ(::stat(log_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(LoggerTest, MissingLogDirectoryFallsBackToStandardError) {
    // The child's standard error goes to a file we can read.
    std::string err_path = root / "stderr";
    // Redirecting standard error affects the whole process, so it is done in a child. The child
    // reports through its exit code and leaves with _exit, which skips the test framework's own
    // shutdown.
    pid_t pid = ::fork();
    if (pid == 0) {
        FILE* f = std::freopen(err_path.c_str(), "w", stderr);
        bool ok = f && Logger::create()->warn("to stderr") && Logger::create()->usingstderr();
        std::fflush(stderr);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(VeloraTest::read_file(err_path).find("] warn ["), std::string::npos);
    // No test step made the log directory, and the logger must not have created it either.
    EXPECT_FALSE(VeloraTest::file_exists(log_path()));
}

TEST_F(LoggerTest, InstalledSinkCarriesLowerLayersRecords) {
    make_log_dir();
    Logger::install_as_log_sink();
    Velora::Hooks::warn("from below");
    EXPECT_NE(VeloraTest::read_file(log_path()).find("] warn [" + Velora::Hooks::program_name() +
                                                     "] from below\n"),
              std::string::npos);
}

TEST_F(LoggerTest, DieWritesThenRaises) {
    make_log_dir();
    EXPECT_THROW(Logger::create()->die("fatal thing"), Velora::PlainError);
    EXPECT_NE(VeloraTest::read_file(log_path()).find("] die ["), std::string::npos);
}

TEST_F(LoggerTest, IsTheSharedLoggerOfImports) {
    // The facade keeps the logger it made first, while SetUp clears only the logger's own cache.
    // Without this reset, Imports could still hold an older object than create() returns.
    Velora::Imports::detail::_reset_lazy_facade();
    EXPECT_EQ(Velora::Imports::logger().get(), Logger::create().get());
}
