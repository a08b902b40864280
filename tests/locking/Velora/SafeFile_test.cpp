// The lock-file protocol: names, records, install and release, waiting,
// breaking stale locks, the locked open and close. Competing parties are real
// processes.
#include "Velora/SafeFile.h"
#include "Velora/SafeFile/internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "Velora/Hash.h"
#include "Velora/SafeFile/Processes.h"
#include "support/TestSupport.h"

using namespace Velora;
using namespace Velora::SafeFile;
using namespace Velora::SafeFile::detail;
using VeloraTest::read_file;
using VeloraTest::ScratchDir;
using VeloraTest::write_file;

namespace {


// Builds the exact text of a lock record, one line for the process id and one for the name:
// record_for(0) gives "0\nother\n". Tests compare whole files with it, so a record with one byte
// more or less fails. Planted records keep the default name where only the id matters.
std::string record_for(long pid, const std::string& name = "other") {
    return std::to_string(pid) + "\n" + name + "\n";
}

// Holds the lock of `path` in a child until told to stop; `how` picks what is held.
enum class Hold { LockFileOnly, LockFileAndFlock, FlockOnly };

// A child process that owns the lock for as long as the test needs it. The constructor returns
// only once the lock is held. Each test must end with finish(), since nothing else here tells the
// child to stop.
struct Holder {
    LockTest::Signal ready, stop;
    pid_t pid = -1;
    Holder(const std::string& path, Hold how) {
        // The path and the kind of hold are copied into the child's function; the two signals are
        // taken by reference because both sides use them.
        pid = LockTest::spawn([&, path, how] {
            FHUtils::FileHandle fh;
            LockResult lock;
            std::shared_ptr<SafeFileLock> lock_only;
            if (how == Hold::LockFileOnly) lock_only = safelock(path);
            else if (how == Hold::LockFileAndFlock) lock = safeopen(fh, "+>>", path);
            else {
                // The flock-only case goes round the library: it creates no lock file and stands
                // for a program that knows nothing of the protocol.
                fh = FHUtils::FileHandle(::open(path.c_str(), O_RDWR | O_CREAT, 0644));
                ::flock(fh.fd(), LOCK_EX);
            }
            // Sent only after the lock has been taken. Any earlier, and the constructor could
            // return while the path is still free.
            ready.notify();
            stop.wait();
            // Each kind is released by the counterpart of the call that took it. The flock-only
            // kind needs no step here, as the advisory lock goes when its descriptor is closed, at
            // the latest at process exit.
            if (how == Hold::LockFileOnly) safeunlock(lock_only);
            if (how == Hold::LockFileAndFlock) safeclose(fh, lock);
            return 0;
        });
        ready.wait();
    }
    // Lets the child release and returns its exit status. The child ignores what the release calls
    // report, so 0 means that it ran to its end, not that it still owned the lock file it tried to
    // remove.
    int finish() {
        stop.notify();
        return LockTest::reap(pid);
    }
};

}  // namespace

// ---- names ------------------------------------------------------------------

TEST(SafeFileNames, LockPathKeepsNamesUpTo225AndHashesLongBaseNames) {
    // The name counts the base part; the directory itself is 183 characters, chosen so that the
    // whole data path lands exactly on the limit.
    const std::string dir40(183, 'd');  // "/" + 183 + "/" + 40 + ".lock" = 230
    const std::string base40(40, 'b');
    // At 226 characters this name is over the limit even without a directory. The cases below show
    // that the hash covers the base name plus ".lock", that the directory stays readable, and that
    // a bare name gets no directory put in front.
    const std::string long_base(226, 'x');
    // Leading mode characters are stripped before the lock name is built, while the same
    // characters inside a name stay: ">/srv/data.json" loses its first character, "/srv/a<b>"
    // loses none. A text of mode characters alone leaves an empty name and so ".lock".
    struct Case {
        std::string data, lock;
    } cases[] = {
        {"/srv/data.json", "/srv/data.json.lock"},
        {">/srv/data.json", "/srv/data.json.lock"},
        {"<<>/srv/a", "/srv/a.lock"},
        {"/srv/a<b>", "/srv/a<b>.lock"},
        {"<>", ".lock"},
        {"/" + dir40 + "/" + base40, "/" + dir40 + "/" + base40 + ".lock"},
        {"/srv/" + long_base, "/srv/" + Hash::get_fastest_hash(long_base + ".lock") + ".lock"},
        {long_base, Hash::get_fastest_hash(long_base + ".lock") + ".lock"},
    };
    for (const auto& c : cases) EXPECT_EQ(_calculate_lockfile(c.data), c.lock) << c.data;
    // Index 5 is the boundary case, 1 + 183 + 1 + 40 = 225 characters, and 230 with the suffix. A
    // case inserted before it would shift the index and make these checks look at another path.
    EXPECT_EQ(cases[5].data.size(), 225u);
    EXPECT_EQ(_calculate_lockfile(cases[5].data).size(), 230u);
}

// Repeated slashes count as one, and a trailing slash ends the directory part instead of being
// dropped first: "a/b/" gives "a/b", not "a". A "." component is kept as it stands, so "a/./b"
// gives "a/.".
TEST(SafeFileNames, DirectoryPart) {
    std::pair<std::string, std::string> cases[] = {
        {"/a/b/c", "/a/b"}, {"a//b", "a"},   {"b", "."},        {"/b", "/"},         {"/a///b.lock", "/a"},
        {"a/b/", "a/b"},     {"/", "/"},     {"", "."},         {"//a//b//", "/a/b"}, {"//", "/"},
        {"a//", "a"},        {"//a", "/"},   {"a/./b", "a/."}, {"./b", "."}};
    for (const auto& [in, out] : cases) EXPECT_EQ(_getdir(in), out) << in;
}

// The expected shape is the path, then "-", fifteen digits, "-", the time in seconds written
// backwards, "-", and the process id written backwards.
TEST(SafeFileNames, TemporaryNamesCarryFifteenUniformDigitsTheTimeAndThePidReversed) {
    const std::string path = "/some/dir/data.json";
    const std::string pid = std::to_string(::getpid());
    const std::string pid_reversed(pid.rbegin(), pid.rend());
    constexpr int NAMES = 2000;
    int counts[15][10] = {};
    for (int i = 0; i < NAMES; ++i) {
        // The clock is read on both sides of the call, so the time in the name can be checked
        // against a range even when a second passes in between.
        const long before = static_cast<long>(::time(nullptr));
        const std::string t = _temp_name(path);
        const long after = static_cast<long>(::time(nullptr));
        ASSERT_EQ(t.compare(0, path.size() + 1, path + "-"), 0) << t;
        const std::string rest = t.substr(path.size() + 1);
        // The length must be known before the fixed positions are used: digits at 0 to 14, a dash
        // at 15, and the time from 16 on.
        ASSERT_GT(rest.size(), 16u) << t;
        ASSERT_EQ(rest[15], '-') << t;
        for (int k = 0; k < 15; ++k) {
            ASSERT_TRUE(rest[k] >= '0' && rest[k] <= '9') << t;
            ++counts[k][rest[k] - '0'];
        }
        const std::size_t dash = rest.find('-', 16);
        ASSERT_NE(dash, std::string::npos) << t;
        // The time is turned round again before parsing; 1234 would stand in the name as "4321".
        std::string time_text = rest.substr(16, dash - 16);
        std::reverse(time_text.begin(), time_text.end());
        const long when = std::stol(time_text);
        EXPECT_TRUE(when >= before && when <= after) << t;
        EXPECT_EQ(rest.substr(dash + 1), pid_reversed) << t;
    }
    // Every digit at every place, each near a tenth of the names (6 standard
    // deviations either side): a leading zero or a skewed mapping shows here.
    for (int k = 0; k < 15; ++k)
        for (int d = 0; d < 10; ++d) {
            // With 2000 names each digit is expected 200 times at each place. The standard
            // deviation is sqrt(2000 * 0.1 * 0.9), about 13.4, so six of them give roughly 80
            // either way: 120 to 280.
            EXPECT_GT(counts[k][d], 120) << "place " << k << " digit " << d;
            EXPECT_LT(counts[k][d], 280) << "place " << k << " digit " << d;
        }
}

// The lock's base name is 229 characters. A dash, fifteen digits, a dash, a ten-digit time, a dash
// and even a one-digit process id add 29, which makes 258. The plain scheme would therefore pass
// 255, and the name has to be shortened while staying in the same directory.
TEST(SafeFileNames, TemporaryNamesStayBesideAndWithinTheNameLimit) {
    ScratchDir dir;
    const std::string lock = dir / (std::string(224, 'n') + ".lock");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string t = _temp_name(lock);
        EXPECT_EQ(_getdir(t), dir.path());
        EXPECT_LT(t.size() - dir.path().size() - 1, 255u);
        seen.insert(t);
    }
    // The process id is the same for all fifty names and the time nearly so, which leaves the
    // random digits to keep them apart.
    EXPECT_EQ(seen.size(), 50u);
    // A lock with such a name can be taken.
    auto l = safelock(dir / std::string(219, 'n'));
    ASSERT_TRUE(l);
    EXPECT_TRUE(safeunlock(l));
}

// The cases fit size / 10000 seconds, held between 196 and 400: 2500000 bytes give 250, 1000000
// would give 100 and is raised to 196, and 9999999 would give 999 and is cut to 400. A missing
// file gets the lower bound.
TEST(SafeFileWait, WaitLimitFollowsTheDataFileSize) {
    ScratchDir dir;
    struct Case {
        off_t size;  // -1: missing
        int limit;
    } cases[] = {{-1, 196}, {1000000, 196}, {2500000, 250}, {9999999, 400}, {1960000, 196}};
    for (const auto& c : cases) {
        const std::string p = dir / ("f" + std::to_string(c.size));
        if (c.size >= 0) {
            int fd = ::open(p.c_str(), O_WRONLY | O_CREAT, 0600);
            // Extending an empty file sets its size without writing megabytes of data; only the
            // size matters here.
            ASSERT_EQ(::ftruncate(fd, c.size), 0);
            ::close(fd);
        }
        // A configured limit of 0 means that the limit is worked out from the file; any such value
        // as 5 is taken as it is, whatever the size.
        EXPECT_EQ(_calculate_waittime_for_file(p, 0), c.limit) << c.size;
        EXPECT_EQ(_calculate_waittime_for_file(p, 5), 5);
    }
}

// ---- owners -------------------------------------------------------------------

TEST(SafeFileOwners, ValidProcessIds) {
    // A valid id is made of digits only and is greater than zero, so "000" fails although each
    // character is a digit, and "-5" fails on its sign.
    std::pair<const char*, bool> cases[] = {{"", false}, {"abc", false}, {"12a", false}, {"0", false},
                                            {"000", false}, {"1", true},  {"4711", true}, {"-5", false}};
    for (const auto& [v, ok] : cases) EXPECT_EQ(_is_valid_pid(v), ok) << v;
}

TEST(SafeFileOwners, LivenessTest) {
    EXPECT_TRUE(_pid_is_alive(::getpid()));
    EXPECT_FALSE(_pid_is_alive(0));  // would test our own process group
    EXPECT_FALSE(_pid_is_alive(-1));
    EXPECT_FALSE(_pid_is_alive(LockTest::dead_pid()));
    // The probe of a dead process fails and would leave its own error code behind. A caller that
    // is still to report an earlier error needs errno unchanged, so a marker value is set and
    // checked afterwards.
    errno = 77;
    _pid_is_alive(LockTest::dead_pid());
    EXPECT_EQ(errno, 77);
}

// This test needs to start as root, since both children change to other users. Each child returns
// a different number for each step that can fail, so the status seen by the parent names the step.
TEST(SafeFileOwners, ALockHeldByAnotherUsersProcessIsAlive) {
    ScratchDir dir;
    // Both users must be able to create files here. The sticky bit keeps ordinary users from
    // removing or renaming each other's files.
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
    const std::string data = dir / "shared.json";
    // The owner runs as one unprivileged user and holds both locks.
    LockTest::Signal ready, stop;
    pid_t owner = LockTest::spawn([&] {
        // The group is changed first: once the user id is given up, the process no longer has the
        // right to change its group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 3;
        FHUtils::FileHandle fh;
        auto lock = safeopen(fh, "+>>", data);
        if (!lock) return 4;
        ready.notify();
        stop.wait();
        safeclose(fh, lock);
        return 0;
    });
    ready.wait();
    // The waiter runs as another user, so signal 0 to the owner is refused;
    // it must keep waiting and get the lock only when the owner releases it.
    LockTest::Signal checked;
    pid_t waiter = LockTest::spawn([&] {
        if (::setgid(65533) != 0 || ::setuid(65533) != 0) return 3;
        // A refused signal still proves that the process exists, so it has to count as alive.
        // Treating the refusal as "gone" would let the waiter break a lock in use.
        if (!_pid_is_alive(owner)) return 5;
        checked.notify();
        auto l = safelock(data);
        if (!l) return 6;
        return safeunlock(l) ? 0 : 7;
    });
    checked.wait();
    // Gives the waiter time to take the lock wrongly. The record read next must still name the
    // owner.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    // The newline is part of the comparison, so that process 12 is not mistaken for 123.
    EXPECT_EQ(read_file(data + ".lock").substr(0, std::to_string(owner).size() + 1), std::to_string(owner) + "\n");
    stop.notify();
    EXPECT_EQ(LockTest::reap(owner), 0);
    EXPECT_EQ(LockTest::reap(waiter), 0);
}

// ---- records ----------------------------------------------------------------------

TEST(SafeFileLockRecord, WrittenAndRead) {
    ScratchDir dir;
    const std::string data = dir / "d";
    auto lock = safelock(data);
    ASSERT_TRUE(lock);
    EXPECT_EQ(read_file(data + ".lock"), record_for(::getpid(), process_title()));

    // The process id is the run of digits in the first line, so "pid 42 here" gives 42 and "abc"
    // gives an empty id. The second line is the name and all that follows is extra, newlines
    // included; a missing part reads as "unknown".
    struct Case {
        std::string contents, pid, name, extra;
    } cases[] = {
        {"123", "123", "unknown", "unknown"},
        {"123\n", "123", "unknown", "unknown"},
        {"pid 42 here\nname\nold\nstuff", "42", "name", "old\nstuff"},
        {"abc\nname\n", "", "name", "unknown"},
    };
    for (const auto& c : cases) {
        write_file(dir / "x.lock", c.contents);
        auto rec = SafeFileLock::fetch_lock_contents_if_exists(dir / "x.lock");
        ASSERT_TRUE(rec);
        EXPECT_EQ(rec->pid, c.pid) << c.contents;
        EXPECT_EQ(rec->name, c.name) << c.contents;
        EXPECT_EQ(rec->extra, c.extra) << c.contents;
    }
    // The file holds 7 + 10000 bytes, and the size reported is the fixed maximum: an oversized
    // lock file is read only up to that bound.
    write_file(dir / "big.lock", "7\nname\n" + std::string(10000, 'z'));
    EXPECT_EQ(SafeFileLock::fetch_lock_contents_if_exists(dir / "big.lock")->size, SafeFileLock::MAX_LOCKFILE_SIZE);
    // No lock file gives an empty result, not an exception, so callers can tell "nothing there"
    // from a record without a usable id.
    EXPECT_FALSE(SafeFileLock::fetch_lock_contents_if_exists(dir / "missing.lock"));
    EXPECT_TRUE(safeunlock(lock));
}

TEST(SafeFileLockHandle, HandleFromAPathHasNoDataPath) {
    // Only the lock file's path is given here, and the data path cannot be derived from it, since
    // a long name may have been hashed. Asking for it is therefore an error.
    auto l = SafeFileLock::create("/nonexistent/x.lock", std::nullopt, std::nullopt);
    EXPECT_THROW(l->get_path_to_file_being_locked(), PlainError);
    // Releasing by path text when there is no lock file reports the missing data path.
    EXPECT_THROW(safeunlock(std::string_view("/nonexistent/x.lock")), PlainError);
    // The text that stands for a skipped lock has no file behind it, and its release counts as
    // done.
    EXPECT_TRUE(safeunlock(SKIPPED_LOCK_TEXT));
}

// ---- install and release ------------------------------------------------------------

TEST(SafeFileLock, InstallLeavesOnlyTheLockFileAndReleaseRemovesIt) {
    ScratchDir dir;
    const std::string data = dir / "data";
    auto lock = safelock(data);
    ASSERT_TRUE(lock);
    // Comparing the whole directory shows two things at once: no temporary name remains, and
    // taking the lock does not create the data file.
    EXPECT_EQ(VeloraTest::dir_entries(dir.path()), (std::set<std::string>{"data.lock"}));
    EXPECT_EQ(lock->get_path(), data + ".lock");
    EXPECT_EQ(lock->get_path_to_file_being_locked(), data);
    EXPECT_TRUE(is_locked(data));
    EXPECT_TRUE(safeunlock(lock));
    EXPECT_TRUE(VeloraTest::dir_entries(dir.path()).empty());
    EXPECT_FALSE(is_locked(data));
    // The second release finds the handle closed.
    EXPECT_TRUE(safeunlock(lock));
}

TEST(SafeFileLock, AHolderKilledAfterInstallLeavesOnlyTheLockFile) {
    ScratchDir dir;
    const std::string data = dir / "data";
    pid_t pid = LockTest::spawn_holder_until_killed(data);
    ::kill(pid, SIGKILL);
    // The child must be reaped before the lock is judged. A killed but unreaped child still has
    // its process id, so a signal 0 probe would find it alive.
    LockTest::reap(pid);
    EXPECT_EQ(VeloraTest::dir_entries(dir.path()), (std::set<std::string>{"data.lock"}));
    // The file is still there, yet the path does not count as locked, because the owner named in
    // it is gone.
    EXPECT_FALSE(is_locked(data));
    auto lock = safelock(data);  // breaks the stale one
    ASSERT_TRUE(lock);
    EXPECT_EQ(read_file(data + ".lock"), record_for(::getpid(), process_title()));
    EXPECT_TRUE(safeunlock(lock));
}

// Killed before or after any system call of its lock, a locker leaves nothing
// or the whole lock file (a complete record of its own), never a temporary
// name where unnamed files can be had; the next locker takes the lock at once.
// Both ways of making the lock file: an unnamed file linked into place, and
// the named temporary.
TEST(SafeFileLock, ALockerKilledAtEveryStepLeavesNothingOrAWholeLockToTakeOver) {
    ScratchDir dir;
    const std::string data = dir / "data";
    // Some file systems cannot create unnamed files. The probe finds out, so that the stricter
    // checks below run only where that way is possible.
    const int probe = ::open(dir.path().c_str(), O_TMPFILE | O_WRONLY, 0600);
    const bool unnamed_files = probe >= 0;
    if (probe >= 0) ::close(probe);
    for (bool unnamed : {true, false}) {
        // The switch between the two ways is a process-wide variable, so each way runs in its own
        // child and the test process keeps its setting.
        const int rc = LockTest::run_in_child([&] {
            unnamed_lock_files = unnamed;
            EXPECT_TRUE(safeunlock(safelock(data)));  // what a process sets up once is set up before the kills
            int finished = 0, left_locks = 0;
            // Each round lets a locker get one step further before it is killed. The loop ends
            // when a locker finishes by itself; 400 bounds it in case that never happens.
            for (int step = 1; finished == 0 && step < 400; ++step) {
                const int killed = LockTest::kill_at_step([&] { return safelock(data) ? 0 : 1; }, step);
                if (killed) {
                    EXPECT_EQ(killed, 1) << "step " << step;
                    finished = step;
                }
                std::set<std::string> names = VeloraTest::dir_entries(dir.path());
                // Taking the lock file out of the set leaves just the names that should not be
                // there, and also tells whether this kill came after the install.
                const bool left = names.erase("data.lock") == 1;
                if (unnamed_files && unnamed) {
                    EXPECT_TRUE(names.empty()) << "step " << step << ": " << *names.begin();
                }
                if (left) {
                    ++left_locks;
                    const std::string rec = read_file(data + ".lock");
                    // A whole record ends in a newline and has another one before it: in
                    // "12\nab\n" the first stands at index 2, before the last index 5. A record
                    // cut after the id line would fail.
                    EXPECT_TRUE(rec.size() > 2 && rec.back() == '\n' && rec.find('\n') < rec.size() - 1)
                        << "step " << step << ": " << rec;
                }
                // The next locker meets either an empty path or the record of a dead process, and
                // has to get the lock in both cases.
                auto lock = safelock(data);
                if (!lock) return 2;
                EXPECT_EQ(read_file(data + ".lock"), record_for(::getpid(), process_title()));
                EXPECT_TRUE(safeunlock(lock));
                // In the named way a killed locker may leave its temporary file. Clearing the
                // directory keeps one round's leftovers from being counted in the next.
                for (const auto& n : VeloraTest::dir_entries(dir.path())) ::unlink((dir / n).c_str());
            }
            // Guards against a loop that proves nothing: there must have been several steps, and
            // at least one kill must have come after the lock file was in place.
            EXPECT_GT(finished, 2);
            EXPECT_GT(left_locks, 0);
            // The way asked for was the way taken.
            if (unnamed_files) {
                EXPECT_EQ(unnamed_lock_files, unnamed);
            }
            // Failed expectations are recorded in the child's memory only, so they have to be
            // carried to the parent as its exit status.
            return ::testing::Test::HasFailure() ? 1 : 0;
        });
        EXPECT_EQ(rc, 0) << (unnamed ? "unnamed" : "named");
    }
}

// A process of another user, not root, gets the same lock file: its own, with
// its record and one name (linked by descriptor where the kernel lets it,
// else through /proc).
TEST(SafeFileLock, AProcessOfAnotherUserInstallsTheSameLockFile) {
    ScratchDir dir;
    const std::string shared = dir / "shared";
    // The other user must be able to pass through the scratch directory to reach the shared one
    // inside it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    // The mode given to mkdir is reduced by the umask, so the full permissions are set explicitly.
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    const std::string data = shared + "/data";
    int rc = LockTest::run_in_child([&] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 3;
        for (int i = 0; i < 3; ++i) {
            auto lock = safelock(data);
            if (!lock) return 4;
            if (VeloraTest::dir_entries(shared) != std::set<std::string>{"data.lock"}) return 5;
            if (read_file(data + ".lock") != record_for(::getpid(), process_title())) return 6;
            struct stat st {};
            // A link count of 1 shows that no second name, such as a temporary one, still points
            // to the lock file; the owner shows that the process made the file itself.
            if (::stat((data + ".lock").c_str(), &st) != 0 || st.st_uid != 65534 || st.st_nlink != 1) return 7;
            if (!safeunlock(lock)) return 8;
            if (!VeloraTest::dir_entries(shared).empty()) return 9;
        }
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

TEST(SafeFileLock, RefusedPathsAndMissingDirectories) {
    ScratchDir dir;
    // Paths that are refused outright give an empty result and touch nothing, whereas a directory
    // that does not exist is an error that is thrown.
    EXPECT_FALSE(safelock(""));
    EXPECT_FALSE(safelock(dir / "bad\nname"));
    EXPECT_TRUE(VeloraTest::dir_entries(dir.path()).empty());
    try {
        safelock(dir / "no/such/dir/file");
        FAIL() << "no error";
    } catch (const Exception::Error& e) {
        EXPECT_TRUE(e.isa(LOCK_FAILURE_TYPE));
        EXPECT_EQ(e.get("errno").to_int(), ENOENT);
        // The error names the lock file that could not be made, not the data file the caller asked
        // for.
        EXPECT_EQ(e.get("path").to_string(), dir / "no/such/dir/file.lock");
    }
}

TEST(SafeFileLock, UnwritableDirectory) {
    ScratchDir dir;
    const std::string locked = dir / "ro";
    ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
    int rc = LockTest::run_in_child([&] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 3;
        // This variant reports the unwritable directory to a process that is not root by an empty
        // result. It stands outside the try block, so an exception here would fail the test too.
        if (safelock_skip_dotlock_if_not_root(locked + "/data")) return 4;
        try {
            safelock(locked + "/data");
            return 5;
        } catch (const Exception::Error& e) {
            if (!e.isa(LOCK_FAILURE_TYPE) || e.get("errno").to_int() != EACCES) return 6;
        }
        return 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(VeloraTest::dir_entries(locked).empty());
}

TEST(SafeFileLock, DoubleLockInOneProcessIsRefused) {
    ScratchDir dir;
    auto first = safelock(dir / "d");
    ASSERT_TRUE(first);
    // The lower-level call is used because its result carries a status that tells a double lock
    // from other failures. The first handle must stay alive meanwhile, as its lock file is what
    // must survive the refusal.
    EXPECT_EQ(_safelock(dir / "d").status(), LockResult::Status::DoubleLock);
    EXPECT_EQ(VeloraTest::dir_entries(dir.path()), (std::set<std::string>{"d.lock"}));
    EXPECT_TRUE(safeunlock(first));
}

TEST(SafeFileLock, ReleaseLeavesALockThatAnotherProcessTookOver) {
    ScratchDir dir;
    const std::string data = dir / "d";
    const std::string lockfile = data + ".lock";
    // The parent of the test process serves as a live owner that is certainly not this process.
    const pid_t other = ::getppid();  // alive, not us
    {
        auto lock = safelock(data);
        ASSERT_TRUE(lock);
        ::unlink(lockfile.c_str());
        write_file(lockfile, record_for(other));
        // The record now names another process, so the release must report failure and leave the
        // file byte for byte.
        EXPECT_FALSE(safeunlock(lock));
        EXPECT_EQ(read_file(lockfile), record_for(other));
    }
    {
        // Replaced by a file that names this process: removed.
        auto lock = safelock(data + "2");
        ::unlink((data + "2.lock").c_str());
        // The process id decides here: the file is not the one that was installed and its name
        // line says "other", yet it counts as this process's own.
        write_file(data + "2.lock", record_for(::getpid()));
        EXPECT_TRUE(safeunlock(lock));
        EXPECT_FALSE(VeloraTest::file_exists(data + "2.lock"));
    }
}

TEST(SafeFileLock, IdentityComparesModificationTimeToTheNanosecond) {
    ScratchDir dir;
    const std::string data = dir / "d";
    const std::string lockfile = data + ".lock";
    auto lock = safelock(data);
    ASSERT_TRUE(lock);
    // Another process rewrites the same inode within the same second.
    const std::string other = record_for(::getppid());
    // Truncating and rewriting keeps the inode, so the inode number alone cannot show that the
    // content has changed hands.
    int fd = ::open(lockfile.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_EQ(::write(fd, other.data(), other.size()), static_cast<ssize_t>(other.size()));
    struct timespec times[2];
    times[0] = times[1] = *lock->get_mtime();
    // Moves the time by a single nanosecond. The remainder keeps the field in range: 999999999 + 1
    // becomes 0, which still differs while the second stays the same. A comparison by whole
    // seconds would take the file for the holder's own and delete it.
    times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
    EXPECT_FALSE(safeunlock(lock));
    EXPECT_EQ(read_file(lockfile), other);
}

// ---- waiting and breaking -----------------------------------------------------------

TEST(SafeFileWait, StaleLocksAreBroken) {
    ScratchDir dir;
    const std::string data = dir / "d";
    // Four ways of having no live owner: a dead process, an empty file, an id of 0, and text
    // without any digits.
    std::string stale[] = {record_for(LockTest::dead_pid()), "", record_for(0), "garbage\n"};
    for (const auto& contents : stale) {
        write_file(data + ".lock", contents);
        auto lock = safelock(data);
        ASSERT_TRUE(lock) << contents;
        EXPECT_EQ(read_file(data + ".lock"), record_for(::getpid(), process_title()));
        EXPECT_EQ(VeloraTest::dir_entries(dir.path()), (std::set<std::string>{"d.lock"}));
        EXPECT_TRUE(safeunlock(lock));
    }
}

// Only a regular file holds an owner record: anything else planted at the lock
// path is broken at once, not after the wait limit, and nothing is left.
TEST(SafeFileWait, ALockPathOfAnotherKindIsBrokenAtOnce) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> plant;
    } cases[] = {
        {"empty directory", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }},
        {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"dangling link", [](const std::string& p) { ASSERT_EQ(::symlink("nowhere", p.c_str()), 0); }},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        const std::string data = dir / "d";
        c.plant(data + ".lock");
        // Each kind runs in a child, so an endless wait is ended by the alarm without taking the
        // test process along. The distinct exit codes separate no lock, a wrong record and a
        // failed release.
        auto r = VeloraTest::run_forked([&] {
            ::alarm(60);  // the default wait limit is longer: a wait for it ends here
            auto lock = safelock(data);
            if (!lock) ::_exit(2);
            if (read_file(data + ".lock") != record_for(::getpid(), process_title())) ::_exit(3);
            ::_exit(safeunlock(lock) ? 0 : 4);
        });
        EXPECT_EQ(r.exit_status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(VeloraTest::dir_entries(dir.path()), (std::set<std::string>{})) << c.what;
    }
}

// A title is written into the program's argument area and cut to its size:
// started with no arguments, the wait's mark after the name does not fit.
bool wait_title_fits() {
    return read_file("/proc/self/cmdline").size() > process_title().size() + WAIT_TITLE.size();
}

TEST(SafeFileWait, WaiterTakesTheLockWhenTheOwnerReleasesIt) {
    ScratchDir dir;
    const std::string data = dir / "d";
    Holder holder(data, Hold::LockFileOnly);
    pid_t waiter = LockTest::spawn([&] {
        auto lock = safelock(data);
        if (!lock) return 1;
        return safeunlock(lock) ? 0 : 2;
    });
    // While it waits, its title says so (where the argument area can hold it).
    std::string cmdline;
    // Polls for at most 100 * 20 ms, about two seconds. If the title cannot fit, the loop is
    // skipped and the text stays empty, which is why the check after it has the same condition.
    for (int i = 0; i < 100 && wait_title_fits() && cmdline.find(WAIT_TITLE) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        cmdline = read_file("/proc/" + std::to_string(waiter) + "/cmdline");
    }
    if (wait_title_fits()) {
        EXPECT_NE(cmdline.find(WAIT_TITLE), std::string::npos) << cmdline;
    }
    // The holder has to finish first. Reaping the waiter before that would block the test for as
    // long as the waiter still waits for the lock.
    EXPECT_EQ(holder.finish(), 0);
    EXPECT_EQ(LockTest::reap(waiter), 0);
    EXPECT_TRUE(VeloraTest::dir_entries(dir.path()).empty());
}

// A waiter with more descriptors open than a select set holds (its watch's
// descriptor numbered past 1100) sleeps on the watch all the same and gets
// the lock at the release.
TEST(SafeFileWait, AWaiterWithDescriptorsPast1100GetsTheLock) {
    ScratchDir dir;
    const std::string data = dir / "d";
    Holder holder(data, Hold::LockFileOnly);
    LockTest::Signal opened;
    pid_t waiter = LockTest::spawn([&] {
        struct rlimit rl {};
        // Status 10 means that the system's hard limit does not allow the test, and it is turned
        // into a skip further down; all other nonzero codes are real failures.
        if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_max < 1200) return 10;
        rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, 4096);
        if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) return 10;
        int fd = -1;
        // Each open gets the lowest free number, so once 1100 is reached everything below is taken
        // and the next descriptor lies above it. The descriptors are left open on purpose; closing
        // them would let the watch get a low number.
        while ((fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0 && fd < 1100) {
        }
        if (fd < 1100) return 11;
        opened.notify();
        auto lock = safelock(data);
        if (!lock) return 1;
        return safeunlock(lock) ? 0 : 2;
    });
    opened.wait();
    std::string cmdline;
    for (int i = 0; i < 250 && wait_title_fits() && cmdline.find(WAIT_TITLE) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        cmdline = read_file("/proc/" + std::to_string(waiter) + "/cmdline");
    }
    if (wait_title_fits()) {
        EXPECT_NE(cmdline.find(WAIT_TITLE), std::string::npos) << cmdline;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // a few sleeps on the watch
    EXPECT_EQ(holder.finish(), 0);
    const int rc = LockTest::reap(waiter);
    if (rc == 10) GTEST_SKIP() << "no descriptor limit above 1200";
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(VeloraTest::dir_entries(dir.path()).empty());
}

// The limits of a wait come from its options; the process-wide settings are
// only their defaults and stay as they are.
TEST(SafeFileWait, TheWaitLimitComesFromTheOptions) {
    ScratchDir dir;
    const std::string data = dir / "d";
    {
        // The changed settings last only for this block, and options built inside it pick them up
        // as defaults. Later steps see the former values again, as the check for 0 at the end
        // shows.
        Setting<int> wait(LOCK_WAIT_TIME, 7);
        Setting<double> flock_wait(MAX_FLOCK_WAIT, 0.5);
        const LockOptions defaults;
        EXPECT_EQ(defaults.wait_time, 7);
        EXPECT_EQ(defaults.max_flock_wait, 0.5);
    }
    // The holder also has the advisory lock, so reaching the limit ends in a timeout; with the
    // lock file alone it would be broken instead.
    Holder holder(data, Hold::LockFileAndFlock);
    LockOptions options;
    options.wait_time = 1;
    try {
        safelock(data, options);
        ADD_FAILURE() << "no timeout";
    } catch (const Exception::Error& e) {
        EXPECT_TRUE(e.isa(TIMEOUT_TYPE)) << e.to_string();
        // Just past the options' limit, not the default's 196 seconds.
        const std::string text = e.to_string();
        const auto at = text.find("after it waited ");
        ASSERT_NE(at, std::string::npos) << text;
        // The text searched for is 16 characters long, so the number of seconds starts right
        // behind it. Up to 3 is accepted for a limit of 1, which leaves room for a slow machine.
        EXPECT_LE(std::stoi(text.substr(at + 16)), 3) << text;
    }
    EXPECT_EQ(LOCK_WAIT_TIME, 0);
    EXPECT_TRUE(VeloraTest::file_exists(data + ".lock"));
    EXPECT_EQ(holder.finish(), 0);
}

TEST(SafeFileWait, AfterTheLimitAnAdvisoryLockHolderMakesTheWaiterTimeOut) {
    ScratchDir dir;
    const std::string data = dir / "d";
    Holder holder(data, Hold::LockFileAndFlock);
    Setting<int> wait(LOCK_WAIT_TIME, 1);
    try {
        safelock(data);
        ADD_FAILURE() << "no timeout";
    } catch (const Exception::Error& e) {
        EXPECT_TRUE(e.isa(TIMEOUT_TYPE)) << e.to_string();
        EXPECT_NE(e.to_string().find(data), std::string::npos);
    }
    // The waiter that gives up must not remove the lock file, as it still belongs to the holder.
    EXPECT_TRUE(VeloraTest::file_exists(data + ".lock"));
    EXPECT_EQ(holder.finish(), 0);
}

TEST(SafeFileWait, AfterTheLimitALockWithoutAdvisoryLockIsBroken) {
    ScratchDir dir;
    const std::string data = dir / "d";
    write_file(data, "x");
    // The holder is alive and its record is valid, so nothing is broken before the limit. Once the
    // one second is over, the missing advisory lock on the data file is what allows the takeover.
    Holder holder(data, Hold::LockFileOnly);
    Setting<int> wait(LOCK_WAIT_TIME, 1);
    auto lock = safelock(data);
    ASSERT_TRUE(lock);
    EXPECT_EQ(read_file(data + ".lock"), record_for(::getpid(), process_title()));
    EXPECT_TRUE(safeunlock(lock));
    EXPECT_EQ(holder.finish(), 0);  // its release finds the lock taken over and leaves it
}

TEST(SafeFileWait, ABreakIsNotDoneWhenTheLockFileChanged) {
    ScratchDir dir;
    const std::string lockfile = dir / "d.lock";
    write_file(lockfile, record_for(LockTest::dead_pid()));
    struct stat st {};
    ::stat(lockfile.c_str(), &st);
    // Keeps what the lock file looked like when it was judged stale; the break is allowed only
    // while the file at the path still matches this.
    auto judged = FileIdentity::of(st);
    // The lock file is replaced after the judgement.
    ::unlink(lockfile.c_str());
    write_file(lockfile, record_for(::getppid()));
    write_file(dir / "tmp", record_for(::getpid()));
    // The new file may be given the inode number that was just freed, so the modification time has
    // to match as well. A refused break leaves the temporary file in place, and the second call
    // uses it again.
    EXPECT_FALSE(_overwrite_lockfile_if_inode_mtime_matches(dir / "tmp", lockfile, judged));
    EXPECT_EQ(read_file(lockfile), record_for(::getppid()));
    ::stat(lockfile.c_str(), &st);
    // With the current identity the temporary file takes the place of the lock file, so its own
    // name is gone afterwards.
    EXPECT_TRUE(_overwrite_lockfile_if_inode_mtime_matches(dir / "tmp", lockfile, FileIdentity::of(st)));
    EXPECT_EQ(read_file(lockfile), record_for(::getpid()));
    EXPECT_FALSE(VeloraTest::file_exists(dir / "tmp"));
}

TEST(SafeFileWait, WaitersBreakingOneStaleLockGetOneOwnerAtATime) {
    ScratchDir dir;
    const std::string data = dir / "d";
    const std::string owner_marker = dir / "owner";
    // A race shows up only now and then, so six waiters compete for the same stale lock in each of
    // twenty rounds.
    for (int round = 0; round < 20; ++round) {
        write_file(data + ".lock", record_for(LockTest::dead_pid()));
        std::vector<pid_t> kids;
        for (int i = 0; i < 6; ++i) {
            kids.push_back(LockTest::spawn([&] {
                auto lock = safelock(data);
                if (!lock) return 1;
                // Two owners at once would find the marker taken.
                if (::mkdir(owner_marker.c_str(), 0700) != 0) return 2;
                ::usleep(2000);
                ::rmdir(owner_marker.c_str());
                // The marker is removed before the lock is released. The other way round, the next
                // rightful owner could still find it and report a false clash.
                return safeunlock(lock) ? 0 : 3;
            }));
        }
        for (pid_t k : kids) ASSERT_EQ(LockTest::reap(k), 0) << "round " << round;
        // An empty directory shows that no round leaves a lock file, a marker or a waiter's
        // temporary file for the next.
        ASSERT_TRUE(VeloraTest::dir_entries(dir.path()).empty()) << "round " << round;
    }
}

// ---- locked open and close -------------------------------------------------------------

TEST(SafeFileOpen, ModesAndRefusals) {
    ScratchDir dir;
    const std::string data = dir / "d";
    write_file(data, "content");
    FHUtils::FileHandle fh;
    // Unknown modes are refused with an empty result, and the directory still holds just the data
    // file, so no lock file stays behind.
    for (const char* bad : {"<<", "r", "", "|"}) {
        EXPECT_FALSE(safeopen(fh, bad, data)) << bad;
        EXPECT_EQ(VeloraTest::dir_entries(dir.path()), (std::set<std::string>{"d"}));
    }
    // A combined text without mode characters reads.
    auto lock = safeopen(fh, data);
    ASSERT_TRUE(lock);
    EXPECT_EQ(::fcntl(fh.fd(), F_GETFL) & O_ACCMODE, O_RDONLY);
    EXPECT_TRUE(VeloraTest::file_exists(data + ".lock"));
    EXPECT_TRUE(safeclose(fh, lock));
    EXPECT_FALSE(fh.is_open());
    EXPECT_EQ(VeloraTest::dir_entries(dir.path()), (std::set<std::string>{"d"}));

    lock = safeopen(fh, ">>" + data);
    ASSERT_TRUE(lock);
    ASSERT_EQ(::write(fh.fd(), "+", 1), 1);
    EXPECT_TRUE(safeclose(fh, lock));
    EXPECT_EQ(read_file(data), "content+");

    // The callback runs while both locks are still held.
    lock = safeopen(fh, ">", data);
    bool ran = false;
    // The callback is the last chance to act under the lock, for instance to rename the file; it
    // must run exactly where is_locked still reports the path as taken.
    EXPECT_TRUE(safeclose(fh, lock, [&] {
        ran = true;
        EXPECT_TRUE(is_locked(data));
    }));
    EXPECT_TRUE(ran);
    EXPECT_EQ(read_file(data), "");
    // A missing file in read mode: nothing opened, lock file released.
    EXPECT_FALSE(safeopen(fh, "<", dir / "missing"));
    EXPECT_EQ(VeloraTest::dir_entries(dir.path()), (std::set<std::string>{"d"}));
}

TEST(SafeFileOpen, NumericFlagsAndExactPermissions) {
    ScratchDir dir;
    FHUtils::FileHandle fh;
    // Flags given as text must be decimal. "0x42" has the same value as the "66" accepted below,
    // but is refused before any file is created.
    EXPECT_FALSE(safesysopen(fh, dir / "hex", std::string_view("0x42")));
    EXPECT_FALSE(VeloraTest::file_exists(dir / "hex"));

    mode_t before = ::umask(022);
    auto lock = safesysopen(fh, dir / "f", static_cast<long>(O_RDWR | O_CREAT | O_CLOEXEC | O_DIRECTORY), 04600);
    ASSERT_TRUE(lock);
    // The directory flag is dropped from the caller's flags; passed on, it would make the open of
    // a regular file fail.
    EXPECT_EQ(::fcntl(fh.fd(), F_GETFL) & (O_ACCMODE | O_DIRECTORY), O_RDWR);
    struct stat st {};
    ::fstat(fh.fd(), &st);
    // Only the plain permission bits of 04600 are applied; the set-user-id bit is left out.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(safeclose(fh, lock));
    // umask returns the former mask as it sets the new one, so this call checks that the open and
    // close left 022 in force.
    EXPECT_EQ(::umask(022), 022u);
    ::umask(before);

    lock = safesysopen(fh, dir / "text", std::string_view("66"));  // O_RDWR | O_CREAT
    ASSERT_TRUE(lock);
    EXPECT_TRUE(safeclose(fh, lock));

    // A handle closed before safeclose: the lock file is still released.
    lock = safesysopen(fh, dir / "f", static_cast<long>(O_RDONLY));
    fh.close();
    EXPECT_TRUE(safeclose(fh, lock));
    EXPECT_FALSE(VeloraTest::file_exists(dir / "f.lock"));
}

TEST(SafeFileOpen, TruncationWaitsForTheAdvisoryLockAndTimeoutReleasesTheLockFile) {
    ScratchDir dir;
    const std::string data = dir / "precious";
    write_file(data, "do not lose me");
    Holder holder(data, Hold::FlockOnly);  // another program's advisory lock
    Setting<double> wait(MAX_FLOCK_WAIT, 0.3);
    mode_t before = ::umask(022);
    // Both modes empty the file. If the open itself truncated, the content would be lost before
    // the advisory lock is even tried, so the cut must wait until that lock is held.
    for (const char* mode : {">", "+>"}) {
        FHUtils::FileHandle fh;
        try {
            safeopen(fh, mode, data);
            ADD_FAILURE() << "no timeout";
        } catch (const Exception::Error& e) {
            EXPECT_TRUE(e.isa(TIMEOUT_TYPE)) << e.to_string();
        }
        EXPECT_FALSE(fh.is_open());
        EXPECT_EQ(read_file(data), "do not lose me") << mode;
        // The lock file was obtained before the wait for the advisory lock, so the timeout has to
        // give it back.
        EXPECT_FALSE(VeloraTest::file_exists(data + ".lock"));
    }
    FHUtils::FileHandle fh;
    EXPECT_THROW(safesysopen(fh, data, static_cast<long>(O_WRONLY | O_TRUNC), 0640), Exception::Error);
    EXPECT_EQ(read_file(data), "do not lose me");
    // Does two things in one call: it restores the former mask and checks that the calls that
    // threw left 022 in place.
    EXPECT_EQ(::umask(before), 022u);
    EXPECT_EQ(holder.finish(), 0);
}

TEST(SafeFileOpen, ReopenTakesTheAdvisoryLockAgain) {
    ScratchDir dir;
    const std::string data = dir / "d";
    write_file(data, "abc");
    FHUtils::FileHandle fh;
    auto lock = safeopen(fh, "<", data);
    ASSERT_TRUE(lock);
    // Opening the file anew gives up the old descriptor and its advisory lock, while the lock file
    // stays held, so the lock handle from the first open still serves for the close.
    ASSERT_TRUE(safereopen(fh, "+<", data));
    EXPECT_EQ(::fcntl(fh.fd(), F_GETFL) & O_ACCMODE, O_RDWR);
    // The reopened handle holds the exclusive advisory lock.
    int other = ::open(data.c_str(), O_RDONLY);
    // An advisory lock belongs to the open file, not to the process, so a second open conflicts
    // even here. A shared request is refused only by an exclusive lock, which makes it the right
    // probe.
    EXPECT_NE(::flock(other, LOCK_SH | LOCK_NB), 0);
    ::close(other);
    EXPECT_TRUE(safeclose(fh, lock));
    FHUtils::FileHandle none;
    // A handle that was never opened has nothing to reopen, and this is an exception rather than
    // an empty result.
    EXPECT_THROW(safereopen(none, "<", data), PlainError);
}

TEST(SafeFileOpen, IsLockedReadErrorsPassOut) {
    ScratchDir dir;
    // A directory can be opened for reading, but reading from it fails. That error must reach the
    // caller, because an answer of "not locked" would rest on a record that was never read.
    ASSERT_EQ(::mkdir((dir / "d.lock").c_str(), 0700), 0);
    EXPECT_THROW(is_locked(dir / "d"), PlainError);
}
