// Waiters in line (SafeFile/LockQueue): next to processes that wait the plain
// way or hold a lock file by the bare protocol steps, after kills and stops.
// Every party is a real process.
#include "Velora/SafeFile/LockQueue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Velora/SafeFile.h"
#include "Velora/SafeFile/Processes.h"
#include "Velora/SafeFile/internal.h"
#include "Velora/Transaction/File/JSON.h"
#include "Velora/Transaction/File/JSONReader.h"
#include "support/TestSupport.h"

using namespace Velora;
using namespace Velora::SafeFile;
using VeloraTest::read_file;
using VeloraTest::ScratchDir;
using VeloraTest::write_file;

namespace {

enum class Way { InLine, Plain };

// What a holder keeps: the lock file alone, or the data file's advisory lock too.
enum class Hold { LockFile, LockFileAndFlock };

// A waiter's whole turn: lock, prove it is alone (the marker directory exists
// only while somebody holds the lock), release. Exit codes name what failed.
int take_turns(const std::string& data, Way way, int turns) {
    Setting<bool> line(LINE_UP_WAITERS, way == Way::InLine);
    Setting<int> limit(LOCK_WAIT_TIME, 100);  // a stale lock must be found by its dead owner
    const std::string marker = data + ".owner";
    for (int i = 0; i < turns; ++i) {
        auto lock = safelock(data);
        if (!lock) return 1;
        if (::mkdir(marker.c_str(), 0700) != 0) return 2;
        ::usleep(500);
        ::rmdir(marker.c_str());
        if (!safeunlock(lock)) return 3;
    }
    return 0;
}

// The process title says a process waits for a lock.
bool is_waiting(pid_t pid) {
    return read_file("/proc/" + std::to_string(pid) + "/cmdline").find(WAIT_TITLE) != std::string::npos;
}

void until_waiting(const std::vector<pid_t>& pids) {
    for (int i = 0; i < 500; ++i) {
        bool all = true;
        for (pid_t p : pids) all = all && is_waiting(p);
        if (all) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the waiters never started to wait";
}

// The exit code of a child, or -1 (after killing it) when it is still running
// after `seconds`: a waiter left asleep for good.
int reap_within(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    LockTest::reap(pid);
    return -1;
}

// A holder that follows the bare steps of the protocol and nothing more: a
// complete record file linked into place, removed to release. No descriptor
// stays open, no advisory lock, no line.
struct BareHolder {
    LockTest::Signal ready, stop;
    pid_t pid = -1;
    explicit BareHolder(const std::string& lock_path) {
        pid = LockTest::spawn([&, lock_path] {
            const std::string temp = lock_path + "-bare";
            const std::string record = std::to_string(::getpid()) + "\nbare holder\n";
            int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0 || ::write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size())) return 1;
            ::close(fd);
            if (::link(temp.c_str(), lock_path.c_str()) != 0) return 2;
            ::unlink(temp.c_str());
            ready.notify();
            stop.wait();
            return ::unlink(lock_path.c_str()) == 0 ? 0 : 3;
        });
        ready.wait();
    }
};

struct Identity {
    ino_t ino;
    struct timespec mtime;
    nlink_t links;
};
Identity identity(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return {st.st_ino, st.st_mtim, st.st_nlink};
}

}  // namespace

TEST(LockQueue, TheLineCanBeHad) { EXPECT_TRUE(LockQueue::usable()); }

// A waiter that slept in line leaves the process as it found it: the timer
// signal with its default action and no timer, whether the wait ended with the
// lock or with the timeout.
TEST(LockQueueProcesses, AWaitInLineLeavesNoTimerAndTheSignalAsItWas) {
    struct Case {
        const char* name;
        Hold hold;
        int expected;  // the waiter's exit code
    } cases[] = {{"released", Hold::LockFile, 0}, {"timed out", Hold::LockFileAndFlock, 5}};
    for (const auto& c : cases) {
        ScratchDir dir;
        const std::string data = dir / "d";
        LockTest::Signal ready, release;
        pid_t holder = LockTest::spawn([&] {
            FHUtils::FileHandle fh;
            LockResult lock = c.hold == Hold::LockFile ? LockResult::locked(safelock(data)) : safeopen(fh, "+>>", data);
            ready.notify();
            release.wait();
            return c.hold == Hold::LockFile ? (safeunlock(lock) ? 0 : 1) : (safeclose(fh, lock) ? 0 : 1);
        });
        ready.wait();
        LockOptions options;
        options.wait_time = 2;
        // The first waiter watches; the second sleeps in line behind it.
        pid_t first = LockTest::spawn([&] {
            try {
                auto lock = safelock(data, options);
                return lock && safeunlock(lock) ? 0 : 1;
            } catch (const Exception::Error& e) {
                return e.isa(TIMEOUT_TYPE) ? 5 : 6;
            }
        });
        until_waiting({first});
        pid_t second = LockTest::spawn([&] {
            int rc = 0;
            try {
                auto lock = safelock(data, options);
                rc = lock && safeunlock(lock) ? 0 : 1;
            } catch (const Exception::Error& e) {
                rc = e.isa(TIMEOUT_TYPE) ? 5 : 6;
            }
            struct sigaction now {};
            ::sigaction(LockQueue::timer_signal(), nullptr, &now);
            if (now.sa_handler != SIG_DFL) return 20;
            if (!read_file("/proc/self/timers").empty()) return 21;
            return rc;
        });
        // While it sleeps in line it has its timer.
        bool had_timer = false;
        for (int i = 0; i < 150 && !had_timer; ++i) {
            had_timer = !read_file("/proc/" + std::to_string(second) + "/timers").empty();
            if (!had_timer) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(had_timer) << c.name;
        if (c.hold == Hold::LockFile) release.notify();
        EXPECT_EQ(reap_within(second, 60), c.expected) << c.name;
        EXPECT_EQ(reap_within(first, 60), c.expected) << c.name;
        release.notify();
        EXPECT_EQ(LockTest::reap(holder), 0) << c.name;
    }
}

TEST(LockQueueProcesses, WaitersOfEveryKindKeepOneOwnerAtATimeAndLoseNoUpdate) {
    struct Case {
        const char* name;
        std::vector<Way> ways;
    } cases[] = {
        {"all in line", std::vector<Way>(8, Way::InLine)},
        {"all plain", std::vector<Way>(8, Way::Plain)},
        {"mixed", {Way::InLine, Way::Plain, Way::InLine, Way::Plain, Way::InLine, Way::Plain, Way::InLine, Way::Plain}},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        const std::string data = dir / "counter.json";
        write_file(data, "{\"n\":0}", 0600);
        constexpr int kTurns = 40;
        std::vector<pid_t> kids;
        for (Way way : c.ways) {
            kids.push_back(LockTest::spawn([&, way] {
                if (int rc = take_turns(data, way, kTurns / 2)) return rc;
                // JSON transactions under the same lock, counting.
                Setting<bool> line(LINE_UP_WAITERS, way == Way::InLine);
                Transaction::File::TransactionOptions opts;
                opts.path = data;
                for (int i = 0; i < kTurns / 2; ++i) {
                    auto t = Transaction::File::JSON::create(opts);
                    Value& d = t->get_data();
                    d.set("n", d.get("n").as_int() + 1);
                    t->save_and_close_or_die();
                }
                return 0;
            }));
        }
        for (pid_t k : kids) EXPECT_EQ(reap_within(k, 120), 0) << c.name;
        EXPECT_EQ(Transaction::File::JSONReader(data).get_data().get("n"),
                  Value(static_cast<std::int64_t>(c.ways.size()) * (kTurns / 2)))
            << c.name;
        EXPECT_EQ(VeloraTest::dir_entries(dir.path()), (std::set<std::string>{"counter.json"})) << c.name;
    }
}

TEST(LockQueueProcesses, AKilledHolderIsFoundGoneByWaitersInLineAndPlainOnes) {
    for (Way way : {Way::InLine, Way::Plain}) {
        ScratchDir dir;
        const std::string data = dir / "d";
        pid_t holder = LockTest::spawn_holder_until_killed(data);
        std::vector<pid_t> waiters;
        for (int i = 0; i < 5; ++i)
            waiters.push_back(LockTest::spawn([&, i] { return take_turns(data, i % 2 ? way : Way::InLine, 3); }));
        until_waiting(waiters);
        ::kill(holder, SIGKILL);
        LockTest::reap(holder);
        for (pid_t w : waiters) EXPECT_EQ(reap_within(w, 60), 0);
        EXPECT_TRUE(VeloraTest::dir_entries(dir.path()).empty());
    }
}

TEST(LockQueueProcesses, KilledOrStoppedWaitersHoldNobodyUp) {
    for (int sig : {SIGKILL, SIGSTOP}) {
        ScratchDir dir;
        const std::string data = dir / "d";
        LockTest::Signal ready, release;
        pid_t holder = LockTest::spawn([&] {
            auto lock = safelock(data);
            ready.notify();
            release.wait();
            return lock && safeunlock(lock) ? 0 : 1;
        });
        ready.wait();
        // The first waiter is first in line; the others sleep behind it.
        pid_t first = LockTest::spawn([&] { return take_turns(data, Way::InLine, 1); });
        until_waiting({first});
        std::vector<pid_t> behind;
        for (int i = 0; i < 3; ++i) behind.push_back(LockTest::spawn([&] { return take_turns(data, Way::InLine, 2); }));
        until_waiting(behind);
        ::kill(first, sig);
        release.notify();
        EXPECT_EQ(LockTest::reap(holder), 0);
        for (pid_t w : behind) EXPECT_EQ(reap_within(w, 60), 0) << "signal " << sig;
        if (sig == SIGSTOP) {
            ::kill(first, SIGCONT);
            EXPECT_EQ(reap_within(first, 60), 0);
        } else {
            LockTest::reap(first);
        }
    }
}

TEST(LockQueueProcesses, ALineLeavesTheLockFileAsABareHolderMadeIt) {
    ScratchDir dir;
    const std::string data = dir / "d";
    const std::string lock_path = data + ".lock";
    BareHolder holder(lock_path);
    const Identity before = identity(lock_path);
    const std::string record = read_file(lock_path);
    std::vector<pid_t> waiters;
    for (Way way : {Way::InLine, Way::InLine, Way::Plain, Way::InLine, Way::Plain})
        waiters.push_back(LockTest::spawn([&, way] { return take_turns(data, way, 2); }));
    until_waiting(waiters);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // a few looks and sleeps in line
    // Nothing a process of the plain protocol looks at has changed: the lock
    // file's identity, links and record, and no new name beside it but the
    // waiters' own temporary lock files.
    const Identity after = identity(lock_path);
    EXPECT_EQ(after.ino, before.ino);
    EXPECT_EQ(after.mtime.tv_sec, before.mtime.tv_sec);
    EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec);
    EXPECT_EQ(after.links, 1u);
    EXPECT_EQ(read_file(lock_path), record);
    for (const auto& name : VeloraTest::dir_entries(dir.path()))
        EXPECT_TRUE(name == "d.lock" || name.rfind("d.lock-", 0) == 0) << name;
    EXPECT_EQ(VeloraTest::dir_entries(dir.path()).size(), 1 + waiters.size());
    holder.stop.notify();
    EXPECT_EQ(LockTest::reap(holder.pid), 0);
    for (pid_t w : waiters) EXPECT_EQ(reap_within(w, 60), 0);
    EXPECT_TRUE(VeloraTest::dir_entries(dir.path()).empty());
}
