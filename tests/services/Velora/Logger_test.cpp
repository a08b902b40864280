// The logger: cache, line format, files and their modes, echo, raised errors.
#include "Velora/Logger.h"
#include "Velora/Notify.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "Velora/BinCheck.h"
#include "Velora/Carp.h"
#include "Velora/Debug.h"
#include "Velora/Exception.h"
#include "Velora/Finally.h"
#include "Velora/Hooks.h"
#include "Velora/Imports.h"
#include "Velora/Imports/internal.h"
#include "support/Fixtures.h"
#include "support/ZoneScope.h"

using Velora::Logger;

namespace {

// Points a descriptor at a fresh pseudo-terminal for the rest of a child's
// life; returns the terminal's other end.
int make_terminal(int fd) {
    // O_NOCTTY on both ends keeps the new terminal from becoming the child's controlling terminal.
    // Failures leave through _exit with 90 or 91, which the parent reads as the exit status.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) ::_exit(90);
    int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    // Neither end is closed. The master must stay open while the child writes, because a terminal
    // whose master is gone answers with an I/O error; a caller may therefore ignore the return
    // value but still leaves the master open.
    if (slave < 0 || ::dup2(slave, fd) < 0) ::_exit(91);
    return master;
}

// The logger keeps its cache, its sink and its switches in static state, so the fixture clears
// them around every test. The paths come from a scratch root that each test gets anew, because
// gtest builds a new fixture object per test.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override { Logger::clear_singleton_stash(); }
    // Runs even when a fatal assertion has left the test body early. A test may therefore set the
    // switches without putting them back itself.
    void TearDown() override {
        Logger::clear_singleton_stash();
        Velora::Hooks::set_log_sink(nullptr);
        Logger::ENABLE_BACKTRACE.reset();
        Logger::DISABLE_OUTPUT = false;
        Logger::ALWAYS_OUTPUT_TO_STDERR = false;
    }
    std::string under(std::string_view path) const { return root.under(path); }
    std::string log_path() const { return under(Logger::STD_LOG_FILE); }
    std::string panic_path() const { return under(Logger::PANIC_LOG_FILE); }
    // A missing file reads as empty text, so a comparison with "" holds both for a log that was
    // never created and for one without a record.
    std::string log_text() const {
        return VeloraTest::file_exists(log_path()) ? VeloraTest::read_file(log_path()) : std::string();
    }
    // Takes the path of a file, not of a directory: everything from the last slash on is cut off
    // before the directories are made.
    void make_dir_of(const std::string& file) {
        std::string dir = file.substr(0, file.rfind('/'));
        for (std::size_t pos = 1; pos != std::string::npos;) {
            // For "/a/b/x.log" the directory is "/a/b": the first pass finds the slash at 2 and
            // makes "/a", the second finds none, so substr takes the whole string, makes "/a/b"
            // and the loop ends. Results of mkdir are ignored, so directories that exist already
            // do no harm.
            pos = dir.find('/', pos + 1);
            ::mkdir(dir.substr(0, pos).c_str(), 0755);
        }
    }
    void make_log_dir() { make_dir_of(log_path()); }
    // An empty log, and loggers that open it again.
    void fresh_log() {
        ::unlink(log_path().c_str());
        // A descriptor opened before the unlink still refers to the removed file. Without this
        // step a cached logger could write where log_text() never looks.
        Logger::clear_singleton_stash();
    }
    // Expected lines are built from this value and not from a fixed word, since the name depends
    // on how the test program was started.
    static std::string name() { return Logger::find_progname(); }
    VeloraTest::ScratchRoot root{"logger"};
};

// The fixed start of the warning that stands in for a notification.
std::string heading_lead() {
    // Fields are written as [_N], so the text before the first "[_" is the part that no argument
    // changes; here it is 16 characters long, as TextsHaveTheirLengths checks.
    return std::string(Logger::NOTIFY_WARNING.substr(0, Logger::NOTIFY_WARNING.find("[_")));
}

// The text after the time stamp of a line ("warn [name] message\n").
std::string after_stamp(const std::string& line) {
    // The stamp holds no "] " of its own, so the first one ends it. Given a whole log, this
    // returns all that follows the first stamp, and an equality check then also proves that there
    // is no second record. On a line without a stamp it would cut after the bracketed name
    // instead.
    auto close = line.find("] ");
    return close == std::string::npos ? line : line.substr(close + 2);
}

}  // namespace

TEST_F(LoggerTest, CacheIsKeyedByTheWholeOptionSet) {
    auto a = Logger::create();
    auto b = Logger::create();
    EXPECT_EQ(a.get(), b.get());
    // The first create builds the logger and the second hands it out again, which counts as one
    // reuse. Both pointers name the same object, so the count is visible through either.
    EXPECT_EQ(a->cloned(), 1);

    Logger::Options pid;
    pid.log_pid = true;
    Logger::Options file;
    file.alternate_logfile = root / "other.log";
    auto p1 = Logger::create(pid);
    EXPECT_NE(p1.get(), a.get());
    EXPECT_EQ(Logger::create(pid).get(), p1.get());
    EXPECT_NE(Logger::create(file).get(), p1.get());
    // Two sets that differ in any member are two loggers.
    Logger::Options pid_and_file = pid;
    pid_and_file.alternate_logfile = file.alternate_logfile;
    EXPECT_NE(Logger::create(pid_and_file).get(), Logger::create(file).get());

    Logger::Options fresh;
    fresh.no_load_from_cache = true;
    auto f1 = Logger::create(fresh);
    auto f2 = Logger::create(fresh);
    // Both pointers are still held here, so different addresses really mean two objects and not
    // memory used twice.
    EXPECT_NE(f1.get(), f2.get());
    EXPECT_EQ(f2->cloned(), 0);

    Logger::Options bad;
    // The two options contradict each other, and create() has to refuse them by raising the fixed
    // text. ADD_FAILURE throws nothing by default, so a missing error is reported as such.
    bad.open_now = bad.use_no_files = true;
    try {
        Logger::create(bad);
        ADD_FAILURE() << "no error";
    } catch (const Velora::PlainError& e) {
        EXPECT_EQ(std::string(e.what()), Logger::OPEN_NOW_WITHOUT_FILES);
    }
}

TEST_F(LoggerTest, LineFormatAcrossZones) {
    make_log_dir();
    struct Case {
        const char* tz;
        const char* offset;
    } cases[] = {{"UTC0", "+0000"}, {"<+0545>-5:45", "+0545"}, {"<-0045>0:45", "-0045"}};
    Logger::Options pid;
    pid.log_pid = true;
    // POSIX zone strings count hours west of Greenwich as positive, so "<+0545>-5:45" is a zone
    // ahead of it and must print +0545. The -0045 case has an hour part of zero, where a sign
    // taken from the hours alone would be lost.
    for (const Case& c : cases) {
        VeloraTest::TzScope zone(c.tz);
        fresh_log();
        ASSERT_TRUE(Logger::create()->warn("plain record"));
        // The option sets differ, so these are two loggers, yet both append to the same file. That
        // is why the log is split into a first and a second line below.
        ASSERT_TRUE(Logger::create(pid)->warn("with pid"));
        std::string log = log_text();
        auto nl = log.find('\n');
        ASSERT_NE(nl, std::string::npos) << log;
        std::string first = log.substr(0, nl + 1), second = log.substr(nl + 1);
        // [YYYY-MM-DD HH:MM:SS +ZZZZ]
        ASSERT_GE(first.size(), 28u) << first;
        EXPECT_EQ(first[0], '[');
        // The bracket is at 0, the date at 1 to 10, the time at 12 to 19 and the offset at 21 to
        // 25. Six characters from 21 are thus the offset and its closing bracket, and with the
        // blank at 27 a stamp takes 28 characters.
        EXPECT_EQ(first.substr(21, 6), std::string(c.offset) + "]") << first;
        EXPECT_EQ(after_stamp(first), "warn [" + name() + "] plain record\n");
        EXPECT_EQ(after_stamp(second), "warn [" + name() + "] [" + std::to_string(::getpid()) + "] with pid\n");
    }
}

TEST_F(LoggerTest, MessagesCannotStartALineOfTheirOwn) {
    make_log_dir();
    struct Case {
        // The message and the form it must have in the log: one trailing line break is dropped,
        // each other break gets a tab after it, and control bytes except the tab become \x and two
        // hex digits. So "two\n\n" loses one break and the other is written as "\n\t". Bytes above
        // 0x7f stay as they are.
        std::string message, written;
    } cases[] = {
        {"one trailing break goes\n", "one trailing break goes"},
        {"two\n\n", "two\n\t"},
        {"forged\n[2026-01-01 00:00:00 +0000] die [root] x", "forged\n\t[2026-01-01 00:00:00 +0000] die [root] x"},
        {std::string("nul\0cr\resc\x1b[31m del\x7f tab\tkept", 29), "nul\\x00cr\\x0desc\\x1b[31m del\\x7f tab\tkept"},
        {"bad utf-8 \xff\xfe stays", "bad utf-8 \xff\xfe stays"},
    };
    for (const Case& c : cases) {
        fresh_log();
        ASSERT_TRUE(Logger::create()->warn(c.message));
        EXPECT_EQ(after_stamp(log_text()), "warn [" + name() + "] " + c.written + "\n");
    }
    // The raw level writes its message byte for byte, and nothing else.
    fresh_log();
    // The length has to be given because of the zero byte inside. Nineteen is the 18 bytes of the
    // text and the literal's closing zero, so the comparison also covers a record that ends in a
    // zero byte.
    std::string raw("raw\nbytes\r\0 no end", 19);
    ASSERT_TRUE(Logger::create()->raw(raw));
    EXPECT_EQ(log_text(), raw);
    // A whole mebibyte is one record.
    fresh_log();
    std::string big(1 << 20, 'x');
    ASSERT_TRUE(Logger::create()->warn(big));
    // Compared inside EXPECT_TRUE, because a failing EXPECT_EQ would print both texts of a
    // mebibyte.
    EXPECT_TRUE(after_stamp(log_text()) == "warn [" + name() + "] " + big + "\n");
}

namespace {
// Whether a log text is records of one line each, every further line of a
// record a continuation (a tab first); the number of records.
std::size_t whole_records(const std::string& text, std::string* why) {
    // "[t] a\n\tb\n" counts as one record, while "[t] a\nb\n" gives 0 and a reason. An empty text
    // also gives 0, but leaves the reason unset.
    std::size_t records = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) {
            *why = "no line end after: " + text.substr(pos);
            return 0;
        }
        // Looks at the first byte of the line alone. An empty line has its own line break there,
        // is neither a bracket nor a tab, and is turned down as well.
        if (text[pos] == '[') ++records;
        else if (text[pos] != '\t') {
            *why = "a line that is neither a record nor a continuation: " + text.substr(pos, nl - pos);
            return 0;
        }
        pos = nl + 1;
    }
    return records;
}

// A line break, then text in the full shape of a record, then an escape byte. Written unchanged it
// would make whole_records count two records instead of one.
const std::string kForged = "x\n[2000-01-01 00:00:00 +0000] info [forged] \x1b[31mforged record";
}  // namespace

TEST_F(LoggerTest, NoFieldOfARecordForgesALine) {
    make_log_dir();
    ::mkdir(under("/usr/local/corvinex/logs").c_str(), 0755);
    struct Case {
        const char* what;
        std::function<void()> write;
    } cases[] = {
        {"level", [] { Logger::cplog("msg", "warn" + kForged, "svc", true); }},
        {"service", [] { Logger::cplog("msg", "info", "svc" + kForged, true); }},
        {"message", [] { Logger::cplog("msg" + kForged, "info", "svc", true); }},
        {"all three at a panic-log level",
         [] {
             Logger::Record r;
             r.message = "m" + kForged;
             // This level goes to the panic log as well as to the main log, so this case brings
             // the panic checks below into play.
             r.level = Logger::INVALID;
             r.service = "s" + kForged;
             Logger::create()->logger(r);
         }},
        {"with the process id",
         [] {
             Logger::Options o;
             o.log_pid = true;
             Logger::create(o)->logger("warn" + kForged, "m" + kForged, 0);
         }},
    };
    for (const Case& c : cases) {
        fresh_log();
        ::unlink(panic_path().c_str());
        c.write();
        std::string why;
        // Exactly one is wanted: a forged line would raise the count to 2, and a line in neither
        // form would bring it down to 0.
        EXPECT_EQ(whole_records(log_text(), &why), 1u) << c.what << ": " << why << "\n" << log_text();
        // Looks for the raw escape byte; its written form, a backslash and "x1b", is allowed.
        EXPECT_EQ(log_text().find('\x1b'), std::string::npos) << c.what;
        if (VeloraTest::file_exists(panic_path())) {
            std::string panic = VeloraTest::read_file(panic_path());
            // Panic-log lines start with the stamp's digits, not a bracket.
            EXPECT_EQ(panic.find("\n["), std::string::npos) << c.what << ": " << panic;
            // A single record of n lines has n line ends and n - 1 continuation tabs, for example
            // 3 and 2. The sum works because the forged text itself contains no tab.
            EXPECT_EQ(std::count(panic.begin(), panic.end(), '\n'),
                      std::count(panic.begin(), panic.end(), '\t') + 1) << panic;
        }
    }
    // The echo, with and without the time stamp.
    auto echo = VeloraTest::run_forked([] {
        // Run in a child so that its standard error can be collected. Output mode 2 echoes to
        // standard error, first without the stamp and then with it.
        Logger::Options o;
        o.timestamp_prefix = true;
        Logger::create()->logger("warn" + kForged, "m" + kForged, 2);
        Logger::create(o)->logger("warn" + kForged, "m" + kForged, 2);
    });
    // Two echoes: two lines that start otherwise than with a tab.
    std::size_t starts = 0;
    // whole_records() does not fit here, since an echo without a stamp starts with its level and
    // not with a bracket. Instead this counts the line starts that are not continuations.
    for (std::size_t pos = 0; pos < echo.err.size(); ++pos)
        if ((pos == 0 || echo.err[pos - 1] == '\n') && echo.err[pos] != '\t') ++starts;
    EXPECT_EQ(starts, 2u) << echo.err;
    EXPECT_EQ(echo.err.back(), '\n');
}

TEST_F(LoggerTest, ProgramNameWithALineBreakForgesNoLine) {
    make_log_dir();
    // This test program again, started with a line break in its argv[0]; its
    // test below writes one warning.
    auto r = VeloraTest::run_forked([] {
        // The name has to be set through a new program start, because find_progname() gives the
        // same answer throughout a process and in its forked children.
        std::string argv0 = "evil" + kForged;
        std::string filter = "--gtest_filter=LoggerChildProcess.DISABLED_WarnsOnce";
        std::string disabled = "--gtest_also_run_disabled_tests";
        // execv wants writable, null-terminated strings, so the array points into the three
        // std::string objects, which live until the call replaces the process.
        char* argv[] = {argv0.data(), filter.data(), disabled.data(), nullptr};
        ::execv("/proc/self/exe", argv);
        ::_exit(127);
    });
    // A failed exec shows as 127, and a failed expectation in the started test makes that program
    // return nonzero too.
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    std::string why;
    EXPECT_EQ(whole_records(log_text(), &why), 1u) << why << "\n" << log_text();
    // The bracket in front of the message must be the one that closes the name, so the name's line
    // break has not split the record before its message.
    EXPECT_NE(log_text().find("] from the child\n"), std::string::npos) << log_text();
}

// Runs only in the process that the test above starts.
TEST(LoggerChildProcess, DISABLED_WarnsOnce) { EXPECT_TRUE(Logger::create()->warn("from the child")); }

TEST_F(LoggerTest, RecordCutShortIsEndedSoTheNextStartsALineOfItsOwn) {
    make_log_dir();
    // A file-size limit stands in for a full disk: a write past it is cut
    // short, and the next one fails.
    auto r = VeloraTest::run_forked([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        auto logger = Logger::create();
        // Every step leaves with a number of its own, so the exit status tells the parent which
        // one went wrong.
        if (!logger->warn("first record")) ::_exit(3);
        struct stat st;
        struct rlimit limit;
        if (::stat(log_path().c_str(), &st) != 0 || ::getrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(4);
        struct rlimit small = limit;
        // Leaves room for 20 more bytes, fewer than a record needs. SIGXFSZ is ignored above
        // because its default action would end the process; ignored, it lets the write fail with
        // an error that the logger can report.
        small.rlim_cur = static_cast<rlim_t>(st.st_size) + 20;
        // The hard limit stays as it was, which is what lets an unprivileged process raise the
        // soft limit again two steps later.
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0) ::_exit(5);
        if (logger->warn("second record, cut short")) ::_exit(6);
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(7);
        // The same logger goes on, so it has to notice that its last record was torn and end that
        // line before it writes this one.
        if (!logger->warn("third record")) ::_exit(8);
    });
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::string log = log_text();
    std::vector<std::string> lines;
    // Collects ended lines only. A tail without a line break would be missing from the list and
    // show up in the size check at the end.
    for (std::size_t pos = 0, nl; (nl = log.find('\n', pos)) != std::string::npos; pos = nl + 1)
        lines.push_back(log.substr(pos, nl - pos));
    ASSERT_EQ(lines.size(), 3u) << log;
    EXPECT_EQ(after_stamp(lines[0]), "warn [" + name() + "] first record");
    // The 20 bytes are the opening bracket, ten of date, a blank and eight of time, so the cut
    // falls inside the stamp, before the offset. The line break was added later.
    EXPECT_EQ(lines[1].size(), 20u) << lines[1];
    EXPECT_EQ(lines[1][0], '[');
    EXPECT_EQ(after_stamp(lines[2]), "warn [" + name() + "] third record");
    // Three lines and their three line ends account for every byte, so nothing else was written,
    // neither an empty line nor a second ending.
    EXPECT_EQ(log.size(), lines[0].size() + lines[1].size() + lines[2].size() + 3);
}

TEST_F(LoggerTest, ChildOfARawCloneLogsItsOwnProcessId) {
    make_log_dir();
    Logger::Options with_pid;
    with_pid.log_pid = true;
    auto logger = Logger::create(with_pid);
    // The parent writes first, so that a process id the logger might remember is already in place
    // when the child is made.
    ASSERT_TRUE(logger->warn("parent"));
    // No fork handler runs in a child made by the system call itself.
    long child = ::syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    // SIGCHLD as the only flag and a null stack give a copy of the process much as fork does. The
    // child must leave by _exit at once, or it would go on running the remaining tests a second
    // time.
    if (child == 0) ::_exit(logger->warn("child") ? 0 : 1);
    int status = 0;
    // Waiting first makes sure that the child's line is in the file before it is read.
    ASSERT_EQ(::waitpid(static_cast<pid_t>(child), &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(log_text().find("] [" + std::to_string(::getpid()) + "] parent\n"), std::string::npos) << log_text();
    EXPECT_NE(log_text().find("] [" + std::to_string(child) + "] child\n"), std::string::npos) << log_text();
}

TEST_F(LoggerTest, DefaultsOfTheRecord) {
    make_log_dir();
    // An empty message and the text "0" both count as no message, and DEFAULT_MESSAGE takes their
    // place.
    for (std::string_view empty : {"", "0"}) {
        fresh_log();
        Logger::Record r;
        r.message = empty;
        r.level = "0";
        ASSERT_TRUE(Logger::create()->logger(r));
        // The level "0" is written as nothing, but the blank after it stays, so the text after the
        // stamp starts with " [".
        EXPECT_EQ(after_stamp(log_text()), " [" + name() + "] " + std::string(Logger::DEFAULT_MESSAGE) + "\n");
    }
    // A given service stands in the line.
    fresh_log();
    ASSERT_TRUE(Logger::cplog("by cplog", "info", "svc", true));
    EXPECT_EQ(after_stamp(log_text()), "info [svc] by cplog\n");
}

TEST_F(LoggerTest, FilesGetExactModeUnderAnyUmask) {
    make_log_dir();
    // With mask 0 the mode asked for at creation comes through whole, and with 077 the bits of
    // group and others are taken away. The result has to be 0600 both times.
    for (mode_t mask : {mode_t(0), mode_t(077)}) {
        fresh_log();
        ::unlink(panic_path().c_str());
        mode_t old = ::umask(mask);
        // An invalid record creates both files in one call. The mask belongs to the whole process,
        // so it is put back right after.
        Logger::create()->invalid("to both logs");
        ::umask(old);
        struct stat st;
        ASSERT_EQ(::stat(log_path().c_str(), &st), 0);
        // The mask 07777 takes in the set-id and sticky bits too, so those must be clear as well.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        ASSERT_EQ(::stat(panic_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        // Standard error sent to the log is created the same way.
        auto r = VeloraTest::run_forked([&] {
            ::unlink(log_path().c_str());
            ::umask(mask);
            // The log was removed just before, so the redirection has to create it itself. The
            // mask set in the child does not reach the parent.
            if (!Logger::redirect_stderr_to_error_log()) ::_exit(3);
            std::fputs("into the log\n", stderr);
        });
        EXPECT_EQ(r.exit_status, 0);
        ASSERT_EQ(::stat(log_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        // Text sent through the redirected descriptor gets no stamp and no level, because it does
        // not pass through the logger's formatting.
        EXPECT_EQ(log_text(), "into the log\n");
    }
}

TEST_F(LoggerTest, PanicLogHoldsOnlyItsThreeLevels) {
    make_log_dir();
    auto logger = Logger::create();
    logger->info("info record");
    logger->warn("warn record");
    logger->error("error record");
    logger->invalid("invalid record");
    logger->deprecated("deprecated record");
    // The record is written before the error is raised; the checks below find both the panic and
    // the die record in their logs.
    EXPECT_THROW(logger->panic("panic record"), Velora::PlainError);
    EXPECT_THROW(logger->die("die record"), Velora::PlainError);
    Logger::Record quiet;
    quiet.message = "no files";
    quiet.level = Logger::PANIC;
    // Without files the level still raises, but the record must appear in neither log.
    quiet.use_no_files = true;
    EXPECT_THROW(logger->logger(quiet), Velora::PlainError);

    std::string panic = VeloraTest::read_file(panic_path());
    for (std::string_view level : {"invalid", "deprecated", "panic"}) {
        // The leading blank separates the level from the stamp, so the match starts at a whole
        // word and not in the middle of one.
        std::string want = " " + std::string(level) + " [" + name() + "] " + std::string(level) + " record\n";
        EXPECT_NE(panic.find(want), std::string::npos) << panic;
    }
    // A die record raises just as panic does, yet it belongs to the main log alone.
    for (std::string_view absent : {"info record", "warn record", "error record", "die record", "no files"})
        EXPECT_EQ(panic.find(absent), std::string::npos) << panic;
    EXPECT_EQ(log_text().find("no files"), std::string::npos);
    EXPECT_NE(log_text().find("] die [" + name() + "] die record\n"), std::string::npos);
}

TEST_F(LoggerTest, RaisedTextNamesLevelProcessAndMessage) {
    make_log_dir();
    std::string pid = std::to_string(::getpid());
    try {
        Logger::create()->die("fatal thing\n");
        ADD_FAILURE();
    } catch (const Velora::PlainError& e) {
        // The message's own line break is gone from inside the quotes, and the text ends with one
        // break after them.
        EXPECT_EQ(std::string(e.what()), "Log record [die], pid " + pid + ": 'fatal thing'\n");
    }
    Logger::Record r;
    r.message = "info that dies";
    r.level = Logger::INFO;
    // The flag makes a record of any level raise. The level itself is not changed by it: both the
    // raised text and the log line still say info.
    r.die = true;
    try {
        Logger::create()->logger(r);
        ADD_FAILURE();
    } catch (const Velora::PlainError& e) {
        EXPECT_EQ(std::string(e.what()), "Log record [info], pid " + pid + ": 'info that dies'\n");
    }
    EXPECT_NE(log_text().find("] info [" + name() + "] info that dies\n"), std::string::npos);
}

TEST_F(LoggerTest, TextsHaveTheirLengths) {
    // A template's fixed pieces, between its fields, and the fields it takes.
    struct Case {
        std::string_view tmpl;
        // Lengths of the fixed text before, between and after the fields, so there is one more
        // piece than there are fields. Adjacent ends count as 0.
        std::vector<std::size_t> pieces;
        // Field numbers in order of appearance. The line formats share one numbering in which 4 is
        // the process id, so LINE goes from 3 to 5.
        std::vector<int> fields;
    } cases[] = {
        {Logger::LINE, {1, 2, 2, 2, 0}, {1, 2, 3, 5}},
        {Logger::LINE_WITH_PID, {1, 2, 2, 3, 2, 0}, {1, 2, 3, 4, 5}},
        {Logger::PANIC_LINE, {0, 1, 2, 2, 0}, {1, 2, 3, 4}},
        {Logger::ECHO, {0, 2, 2, 1}, {1, 2, 3}},
        {Logger::ECHO_STAMP, {1, 2}, {1}},
        {Logger::RAISED_TEXT, {12, 7, 3, 2}, {1, 2, 3}},
        {Logger::DEBUG_NO_MESSAGE, {11, 6, 1}, {1, 2}},
        {Logger::DEBUG_DUMP, {0, 4, 6, 2, 0}, {1, 2, 3, 4}},
        {Logger::NOTIFY_LOG_TEXT, {0, 2, 2, 0}, {1, 2, 3}},
        {Logger::NOTIFY_WARNING, {16, 11, 2, 0}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        std::vector<std::size_t> pieces;
        std::vector<int> fields;
        std::size_t from = 0;
        // Searches for "[_" and not for a bare bracket, because the templates also contain
        // brackets that are printed. For "[[_1]] " the field opens at 1, which gives a first piece
        // of length 1.
        for (std::size_t open = c.tmpl.find("[_"); open != std::string_view::npos; open = c.tmpl.find("[_", from)) {
            std::size_t close = c.tmpl.find(']', open);
            ASSERT_NE(close, std::string_view::npos) << c.tmpl;
            pieces.push_back(open - from);
            // The number lies between "[_" and "]": for a field opening at 1 and closing at 4, one
            // character from 3. Anything that is no number makes stoi throw and fails the test.
            fields.push_back(std::stoi(std::string(c.tmpl.substr(open + 2, close - open - 2))));
            from = close + 1;
        }
        pieces.push_back(c.tmpl.size() - from);
        EXPECT_EQ(pieces, c.pieces) << c.tmpl;
        EXPECT_EQ(fields, c.fields) << c.tmpl;
    }
    EXPECT_EQ(Logger::DEFAULT_MESSAGE.size(), 18u);
    EXPECT_EQ(Logger::LINE_END.size(), 1u);
    EXPECT_EQ(Logger::OPEN_NOW_WITHOUT_FILES.size(), 55u);
    EXPECT_EQ(Logger::DEBUG_NUMBER_PREFIX.size(), 15u);
}

TEST_F(LoggerTest, LogThatIsNoPlainFileGoesToStandardError) {
    make_log_dir();
    std::string target = root / "target";
    VeloraTest::write_file(target, "");
    struct Case {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"link", [&] { ASSERT_EQ(::symlink(target.c_str(), log_path().c_str()), 0); }},
        // A second name of another file: appending would write into that file.
        {"hard link", [&] { ASSERT_EQ(::link(target.c_str(), log_path().c_str()), 0); }},
        {"directory", [&] { ASSERT_EQ(::mkdir(log_path().c_str(), 0700), 0); }},
        {"missing directory", [&] { VeloraTest::remove_tree(log_path().substr(0, log_path().rfind('/'))); }},
    };
    for (const Case& c : cases) {
        // Removes whatever the case before put in the log's place, be it a link or a directory.
        // The directory is then made again for the next case.
        VeloraTest::remove_tree(log_path());
        make_log_dir();
        c.make();
        auto r = VeloraTest::run_forked([] {
            auto logger = Logger::create();
            // The record counts as written although no log could be opened, and usingstderr()
            // tells where it went.
            if (!logger->warn("to stderr") || !logger->usingstderr()) ::_exit(4);
        });
        EXPECT_EQ(r.exit_status, 0) << c.what;
        EXPECT_EQ(after_stamp(r.err), "warn [" + name() + "] to stderr\n") << c.what;
        // Matters for the two link cases, where opening the log by its name and appending would
        // have changed this file.
        EXPECT_EQ(VeloraTest::read_file(target), "") << c.what;
    }
    // With standard error closed as well, the record is lost and says so.
    auto r = VeloraTest::run_forked([] {
        ::close(STDERR_FILENO);
        // The last case left the log directory missing, so with descriptor 2 closed there is
        // nowhere left to write and warn() has to return false.
        if (Logger::create()->warn("nowhere")) ::_exit(5);
    });
    EXPECT_EQ(r.exit_status, 0);
}

TEST_F(LoggerTest, EchoByOutputMode) {
    make_log_dir();
    struct Case {
        const char* what;
        std::function<void()> run;
        std::string out, err;
    };
    std::string n = name();
    Case cases[] = {
        {"warn, stdin no terminal", [] { Logger::create()->warn("w"); }, "", ""},
        {"warn, stdin a terminal",
         [] {
             // The returned master is not needed, since nothing is read from it; the warning is
             // echoed to standard error, and it takes just a terminal on standard input for that.
             make_terminal(STDIN_FILENO);
             Logger::create()->warn("w");
         },
         "", "warn [" + n + "] w\n"},
        {"info, stdout a file", [] { Logger::create()->info("i"); }, "", ""},
        {"info, stdout a terminal",
         [] {
             // Keeps the real standard output, since make_terminal replaces the descriptor that
             // the parent collects.
             int saved = ::dup(STDOUT_FILENO);
             int master = make_terminal(STDOUT_FILENO);
             Logger::create()->info("i");
             // What reached the terminal, told on the real standard output.
             char buf[256];
             // Waits for data, so the record has to be written before it. The terminal turns each
             // line break into a carriage return and a line break, hence the "\r\n" in the
             // expected text.
             ssize_t got = ::read(master, buf, sizeof buf);
             ::dup2(saved, STDOUT_FILENO);
             if (got > 0) std::fwrite(buf, 1, static_cast<std::size_t>(got), stdout);
         },
         "info [" + n + "] i\r\n", ""},
        {"info, use_stdout",
         [] {
             Logger::Options o;
             o.use_stdout = true;
             Logger::create(o)->info("i");
         },
         "info [" + n + "] i\n", ""},
        {"info, open_now", [] {
             Logger::Options o;
             // Differs from the case before in open_now alone, and that is enough to stop the
             // echo.
             o.open_now = o.use_stdout = true;
             Logger::create(o)->info("i");
         },
         "", ""},
        {"mode 3", [] { Logger::create()->logger("error", "both", 3); }, "error [" + n + "] both\n",
         "error [" + n + "] both\n"},
        {"mode 3, DISABLE_OUTPUT",
         [] {
             // Set in the child's copy of the process, so the cases that follow do not see it.
             Logger::DISABLE_OUTPUT = true;
             Logger::create()->logger("error", "both", 3);
         },
         "", ""},
        {"use_no_files, mode 2",
         [] {
             Logger::Record r;
             r.message = "only echoed";
             r.level = "warn";
             r.output = 2;
             r.use_no_files = true;
             Logger::create()->logger(r);
         },
         "", "warn [" + n + "] only echoed\n"},
        {"ALWAYS_OUTPUT_TO_STDERR",
         [] {
             Logger::ALWAYS_OUTPUT_TO_STDERR = true;
             Logger::create()->warn("line");
         },
         "", "warn [" + n + "] line\n"},
    };
    for (const Case& c : cases) {
        fresh_log();
        auto r = VeloraTest::run_forked(c.run);
        EXPECT_EQ(r.exit_status, 0) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        // The other echoes are compared whole, which proves that they carry no stamp. Cutting them
        // with after_stamp() would remove the level and name, since "] " first occurs after the
        // name.
        EXPECT_EQ(std::string(c.what) == "ALWAYS_OUTPUT_TO_STDERR" ? after_stamp(r.err) : r.err, c.err) << c.what;
        if (std::string(c.what) == "ALWAYS_OUTPUT_TO_STDERR") {
            EXPECT_EQ(log_text(), "");
        }
    }
    // Full lines and time-stamp prefixes on the echo.
    auto r = VeloraTest::run_forked([] {
        Logger::Options o;
        o.timestamp_prefix = true;
        Logger::create(o)->logger("error", "stamped", 2);
        Logger::Record full;
        full.message = "full";
        full.level = "error";
        full.output = 2;
        // Echoes the line as it stands in the log, stamp included, which is why it can be compared
        // with the file itself.
        full.use_fullmsg = true;
        Logger::create()->logger(full);
    });
    auto nl = r.err.find('\n');
    ASSERT_NE(nl, std::string::npos);
    EXPECT_EQ(r.err[0], '[');
    EXPECT_EQ(after_stamp(r.err.substr(0, nl + 1)), "error [" + n + "] stamped\n");
    // The last case wrote nothing to the log, so it holds these two records. What follows the
    // first line end on either side is the full record, and the two must agree to the byte.
    EXPECT_EQ(r.err.substr(nl + 1), log_text().substr(log_text().find('\n') + 1));
}

TEST_F(LoggerTest, TracesAreMaskedAndStartAtTheCaller) {
    make_log_dir();
    Logger::Options traced;
    traced.backtrace = true;
    auto logger = Logger::create(traced);
    EXPECT_TRUE(logger->get_backtrace());
    logger->warn("login('root', 'hunter2') failed");
    std::string log = log_text();
    EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
    // The message itself is masked as well as the frames: the quoted password must be gone and the
    // mask present.
    EXPECT_NE(log.find(std::string(Velora::Carp::MASK)), std::string::npos) << log;
    // Frames follow the message; none of the logger's own.
    auto frames = log.find("\n\t");
    ASSERT_NE(frames, std::string::npos) << log;
    EXPECT_EQ(log.find("Velora::Logger::"), std::string::npos) << log;
    // TestBody is the method that the TEST_F macro makes of this block, so it is the frame of the
    // code that called the logger.
    EXPECT_NE(log.find("TestBody"), std::string::npos) << log;
    // ENABLE_BACKTRACE overrides every logger's flag.
    Logger::ENABLE_BACKTRACE = false;
    EXPECT_FALSE(logger->get_backtrace());
    // The marker file decides for loggers made without a choice.
    Logger::ENABLE_BACKTRACE.reset();
    // The scratch root has no marker file yet, so the answer is no.
    EXPECT_FALSE(Logger::create()->get_backtrace());
    make_dir_of(under(Logger::TRACE_TOUCH_FILE));
    VeloraTest::write_file(under(Logger::TRACE_TOUCH_FILE), "");
    // The cache is not cleared in between, so the marker has to count even for an option set whose
    // logger exists already.
    EXPECT_TRUE(Logger::create()->get_backtrace());
}

TEST_F(LoggerTest, ProgramNameShortening) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"/usr/local/corvinex/docroot/cgi/orbitdeck/index.cgi", "index"},
        {"index.cgi", "index"},
        {"./run.sh --flag", "run"},
        {"name with space", "name"},
        {"trailing.", "trailing."},
        {"/x", "/x"},
        {"dir/sub/", "sub/"},
        {".hidden", ""},
    };
    // Directories, arguments after a blank and the extension go, so "./run.sh --flag" becomes
    // "run". The edge cases are fixed here too: a final dot stays, "/x" keeps its slash, and a
    // name that begins with its dot becomes empty.
    for (const Case& c : cases) EXPECT_EQ(Logger::_shorten_progname(c.in), c.out) << c.in;
    EXPECT_EQ(Logger::find_progname(), Logger::find_progname());
    EXPECT_EQ(VeloraTest::in_child([] { return Logger::find_progname(); }), Logger::find_progname());
}

TEST_F(LoggerTest, DebugRecords) {
    make_log_dir();
    auto logger = Logger::create();
    Velora::Debug::level = 0;
    // At debug level 0 nothing is written, and the empty result tells the caller so.
    EXPECT_FALSE(logger->debug("quiet"));
    Logger::DebugOptions force;
    force.force = true;
    // Output 0 switches off the echo, while force makes the record be written in spite of the
    // level.
    force.output = 0;
    auto r = logger->debug("42", force);
    ASSERT_TRUE(r);
    // A message that is just a number says little by itself, so a fixed prefix is put before it.
    EXPECT_EQ(r->message, std::string(Logger::DEBUG_NUMBER_PREFIX) + "42");
    EXPECT_EQ(r->level, Logger::DEBUG);
    auto where = logger->debug(std::nullopt, force);
    ASSERT_TRUE(where);
    const std::string_view lead = Logger::DEBUG_NO_MESSAGE.substr(0, Logger::DEBUG_NO_MESSAGE.find("[_"));
    // rfind with position 0 can match at the start alone, so this asks whether the message begins
    // with the fixed text. The file and line that follow are those of the calling code.
    EXPECT_EQ(where->message.rfind(lead, 0), 0u) << where->message;
    EXPECT_NE(where->message.find("Logger_test.cpp line "), std::string::npos) << where->message;

    // The keys are given out of order, so sorted output cannot come about by chance. One secret
    // lies in an inner map, which shows that masking reaches below the top level.
    Velora::Value data(Velora::Map{{"zeta", Velora::Value(std::int64_t{1})},
                                   {"password", Velora::Value("hunter2")},
                                   {"nested", Velora::Value(Velora::Map{{"api_key", Velora::Value("k-123")},
                                                                        {"user", Velora::Value("bob")}})}});
    auto dumped = logger->debug(data, force);
    ASSERT_TRUE(dumped);
    EXPECT_EQ(dumped->message.rfind("Map(0x", 0), 0u) << dumped->message;
    EXPECT_EQ(dumped->message.find("hunter2"), std::string::npos) << dumped->message;
    EXPECT_EQ(dumped->message.find("k-123"), std::string::npos) << dumped->message;
    EXPECT_NE(dumped->message.find("bob"), std::string::npos) << dumped->message;
    // Sorted keys.
    EXPECT_LT(dumped->message.find("\"nested\""), dumped->message.find("\"password\""));
    // Together with the check before it this gives nested, password, zeta: the full order of the
    // top-level keys.
    EXPECT_LT(dumped->message.find("\"password\""), dumped->message.find("\"zeta\""));
}

TEST_F(LoggerTest, SandboxLevelsNotifyAndDeprecatedRaises) {
    make_log_dir();
    // Decided here before the marker exists: a child decides again.
    EXPECT_FALSE(Logger::is_sandbox());
    // Off a sandbox machine deprecated only logs.
    auto off = VeloraTest::run_forked([] { Logger::create()->deprecated("old call"); });
    EXPECT_EQ(off.exit_status, 0);
    EXPECT_EQ(off.err, "");
    make_dir_of(under(Logger::SANDBOX_MARKER));
    VeloraTest::write_file(under(Logger::SANDBOX_MARKER), "");
    // On one, the notice goes to the notification facility (its log-only
    // default writes it as an information record), and deprecated raises.
    auto on = VeloraTest::run_forked([] {
        Logger::create()->invalid("bad input");
        try {
            Logger::create()->deprecated("old call");
            ::_exit(6);
        } catch (const Velora::PlainError&) {
        }
    });
    // A status of 6 would mean that deprecated() returned instead of raising.
    EXPECT_EQ(on.exit_status, 0);
    std::string n = name();
    const std::string notice_line = std::string(Velora::Notify::LOG_LEAD) + std::string(Logger::NOTIFICATION_CLASS) + " (" +
                               std::string(Logger::NOTIFICATION_CLASS) + "): origin=" + n + " call=invalid";
    EXPECT_NE(log_text().find(notice_line), std::string::npos) << log_text();
    EXPECT_EQ(on.err.find(heading_lead()), std::string::npos) << on.err;
    // Echo mode 1 without a terminal: nothing on standard output.
    EXPECT_EQ(on.out, "");
    EXPECT_NE(log_text().find("] deprecated [" + n + "] old call\n"), std::string::npos);
    // An installed sender gets the notice; its failure is passed over.
    auto sent = VeloraTest::run_forked([] {
        // Static, so that the sender, a lambda without captures, can store into it.
        static Logger::Notification got;
        Logger::set_notification_sender([](const Logger::Notification& notice) {
            // Copied before the throw, because the throw ends the sender and the child still needs
            // the fields afterwards.
            got = notice;
            throw std::runtime_error("sender down");
        });
        Logger::create()->invalid("sent");
        // The parent cannot see the child's memory, so the fields travel over standard output and
        // are compared there as text.
        std::printf("%s|%s|%s|%zu|%s\n", got.notification_class.c_str(), got.call.c_str(), got.origin.c_str(),
                    got.attachments.size(), got.attachments.empty() ? "" : got.attachments[0].name.c_str());
        // The attachment must contain the record itself, recognised by the end of its bracketed
        // name and the message.
        bool has = !got.attachments.empty() && got.attachments[0].content.find("] sent") != std::string::npos;
        std::printf("%d\n", has ? 1 : 0);
    });
    // Status 0 also shows that the sender's exception did not get out of invalid().
    EXPECT_EQ(sent.exit_status, 0);
    EXPECT_EQ(sent.out,
              std::string(Logger::NOTIFICATION_CLASS) + "|invalid|" + n + "|1|" + std::string(Logger::ATTACHMENT_NAME) +
                  "\n1\n")
        << sent.out;
    // The suppression marker stops invalid's notice.
    make_dir_of(under(Logger::NO_NOTIFY_MARKER));
    VeloraTest::write_file(under(Logger::NO_NOTIFY_MARKER), "");
    auto quiet = VeloraTest::run_forked([] { Logger::create()->invalid("quiet"); });
    EXPECT_EQ(quiet.err.find(heading_lead()), std::string::npos) << quiet.err;
    const std::string text = log_text();
    // The first and the last place of the text are the same, so it occurs once. That it occurs at
    // all was checked above.
    EXPECT_EQ(text.find(notice_line), text.rfind(notice_line)) << text;  // only bad input's notice
}

TEST_F(LoggerTest, InstalledSinkCarriesLowerLayersRecords) {
    make_log_dir();
    Logger::install_as_log_sink();
    Velora::Hooks::warn("from below");
    // The level is used for the line alone: nothing is raised on this path, as an exception here
    // would fail the test.
    Velora::Hooks::log("die", "fatal from below");
    std::string log = log_text();
    EXPECT_NE(log.find("] warn [" + name() + "] from below\n"), std::string::npos);
    EXPECT_NE(log.find("] die [" + name() + "] fatal from below\n"), std::string::npos);
}

TEST_F(LoggerTest, GuardArmedAtProcessEndIsLoggedThroughTheLogger) {
    make_log_dir();
    auto r = VeloraTest::run_forked([] {
        char prog[] = "guard-test";
        char* argv[] = {prog, nullptr};
        Velora::BinCheck::run(1, argv, [] {
            Logger::install_as_log_sink();
            // Never deleted, so the guard is still armed when the process ends, which is the state
            // that has to be reported.
            new Velora::Finally(std::vector<Velora::Finally::Callback>{[] {}});  // left armed on purpose
            return 0;
        });
    });
    EXPECT_EQ(r.exit_status, 0) << r.err;
    std::string log = log_text();
    // The name in the line is that of the running program, not the "guard-test" given to run().
    // The comparison stops after the fixed lead of the message.
    EXPECT_NE(log.find("] die [" + name() + "] " + std::string(Velora::Finally::ARMED_AT_END_LEAD)),
              std::string::npos)
        << log << r.err;
}

TEST_F(LoggerTest, IsTheSharedLoggerOfImports) {
    // Makes Imports fetch its logger anew; one kept from before the cache was cleared would be a
    // different object.
    Velora::Imports::detail::_reset_lazy_facade();
    EXPECT_EQ(Velora::Imports::logger().get(), Logger::create().get());
}
