// The read-write transaction and the read-only loader, with a plain-text
// format of the test's own (the JSON format has its own tests).
#include "Velora/Transaction/File/Base.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "Velora/Autodie.h"
#include "Velora/Destruct.h"
#include "Velora/Errno.h"
#include "Velora/Exception.h"
#include "Velora/LoadFile/ReadFast.h"
#include "Velora/SafeFile/Processes.h"
#include "support/TestSupport.h"
#include "support/Tmpfs.h"

using namespace Velora;
using namespace Velora::Transaction::File;
using VeloraTest::file_exists;
using VeloraTest::read_file;
using VeloraTest::ScratchDir;
using VeloraTest::write_file;

namespace {

// Data is the file's text.
class TextTxn : public Base {
public:
    // A false return from _open becomes a null pointer, which the tests use to tell a missing file
    // opened without O_CREAT from a refusal, which arrives as an exception.
    static std::unique_ptr<TextTxn> create(const TransactionOptions& opts) {
        std::unique_ptr<TextTxn> t(new TextTxn);
        if (!t->_open(opts)) return nullptr;
        return t;
    }
    bool save_or_die(const SaveOptions& opts = {}) override {
        // The writer ignores the offset it is handed and prints at the handle's current position.
        // An in-place save at offset 7 still lands after the first seven bytes, so the handle has
        // to be positioned before this callback runs.
        return _save_or_die(opts, [this](Base& txn, off_t) {
            // The check comes before the print, so a failing writer leaves nothing of its own in
            // the file it was given.
            if (fail_writer) throw PlainError("the writer failed");
            Autodie::print(txn.get_fh(), txn.get_data().to_string());
            return true;
        });
    }
    std::string class_name() const override { return "TextTxn"; }
    bool fail_writer = false;

protected:
    // Besides get_data, a save of data not yet loaded needs this text as well. A file that does
    // not exist yet must come out as an empty string here, not as an error.
    Value _init_data(const TransactionOptions&) override {
        std::string s;
        LoadFile::ReadFast::read_all_fast(fh_, s);
        return Value(s);
    }
};

class TextReader : public BaseReader {
public:
    // The load reaches the virtual _init_data from inside a constructor, which works because the
    // TextReader part is already the active type. Run from the base constructor it could not reach
    // this override.
    explicit TextReader(const TransactionOptions& opts) { _read_once(opts); }
    std::string class_name() const override { return "TextReader"; }

protected:
    Value _init_data(const TransactionOptions&) override {
        std::string s;
        LoadFile::ReadFast::read_all_fast(fh_, s);
        // One chosen content counts as unparsable, so a test can see what the base class adds to
        // an error raised while loading.
        if (s == "bad") throw PlainError("cannot parse");
        return Value(s);
    }
};

mode_t mode_of(const std::string& p) {
    // Zeroed first, so a failing stat yields mode 0, which matches none of the modes the tests
    // expect.
    struct stat st {};
    ::stat(p.c_str(), &st);
    // The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits.
    return st.st_mode & 07777;
}

TransactionOptions at(const std::string& path) {
    TransactionOptions o;
    o.path = path;
    return o;
}

}  // namespace

TEST(Transaction, OptionChecks) {
    ScratchDir dir;
    EXPECT_THROW(TextTxn::create(at("")), PlainError);
    auto o = at(dir / "f");
    // The limit is tested from both sides: 29 is refused with an exception and 30, the smallest
    // value accepted here, opens.
    o.lock_waittime = 29;
    EXPECT_THROW(TextTxn::create(o), PlainError);
    o.lock_waittime = 30;
    EXPECT_TRUE(TextTxn::create(o));
}

TEST(Transaction, CreatesMissingFilesWithExactModeOnlyWhenAllowed) {
    ScratchDir dir;
    auto o = at(dir / "f");
    // Without O_CREAT a missing file is an ordinary outcome, a null pointer, and nothing is made
    // on disk.
    o.sysopen_flags = 0;
    EXPECT_EQ(TextTxn::create(o), nullptr);
    EXPECT_FALSE(file_exists(dir / "f"));
    // Under mask 0 a file created with 0666 would stay 0666, so 0600 has to be set on purpose.
    // Under 077 the same mistake would be hidden, since 0666 without 077 is 0600.
    for (mode_t mask : {0, 077}) {
        // The mask is printed in decimal: octal 077 becomes "new63", the name the directory
        // listing below expects.
        const std::string p = dir / ("new" + std::to_string(mask));
        mode_t before = ::umask(mask);
        auto t = TextTxn::create(at(p));
        ASSERT_TRUE(t);
        // A missing file reads as empty and comes into being only with the save.
        EXPECT_EQ(t->get_data().to_string(), "");
        EXPECT_FALSE(file_exists(p));
        t->set_data(Value("text"));
        EXPECT_TRUE(t->save_or_die());
        ::umask(before);
        EXPECT_EQ(mode_of(p), 0600u);
        EXPECT_EQ(read_file(p), "text");
        EXPECT_TRUE(t->close_or_die());
        EXPECT_TRUE(t->close_or_die());  // closed already
    }
    // Closed without a save, a transaction leaves no file behind.
    const std::string unsaved = dir / "unsaved";
    EXPECT_TRUE(TextTxn::create(at(unsaved))->close_or_die());
    // Comparing the whole listing also shows that no lock file or temporary file outlived the
    // closed transactions.
    EXPECT_EQ(VeloraTest::dir_entries(dir.path()), (std::set<std::string>{"new0", "new63"}));
    // With O_EXCL too, an existing file is refused with EEXIST; a missing one is made by the save.
    auto excl = at(dir / "new0");
    excl.sysopen_flags = O_CREAT | O_EXCL;
    try {
        TextTxn::create(excl);
        ADD_FAILURE() << "opened an existing file with O_EXCL";
    } catch (const Exception::Error& e) {
        EXPECT_EQ(e.get("errno").to_int(), EEXIST) << e.to_string();
    }
    excl.path = dir / "exclusive";
    auto t = TextTxn::create(excl);
    ASSERT_TRUE(t);
    EXPECT_FALSE(file_exists(excl.path));
    t->set_data(Value("x"));
    t->save_and_close_or_die();
    EXPECT_EQ(read_file(excl.path), "x");
}

TEST(Transaction, PermissionsAreSetUnlessTheOriginalsAreKept) {
    ScratchDir dir;
    const std::string p = dir / "f";
    write_file(p, "x", 0644);
    ::chmod(p.c_str(), 0644);
    {
        auto t = TextTxn::create(at(p));
        // Opening alone narrows the mode from 0644 to 0600; no save is involved.
        EXPECT_EQ(mode_of(p), 0600u);
    }
    ::chmod(p.c_str(), 0644);
    auto o = at(p);
    o.restore_original_permissions = true;
    auto t = TextTxn::create(o);
    EXPECT_EQ(mode_of(p), 0644u);
    t->set_data(Value("y"));
    t->save_or_die();
    // The save puts a new file at the path, so the original 0644 has to be carried over to it, not
    // merely left alone at the open.
    EXPECT_EQ(mode_of(p), 0644u);
    EXPECT_EQ(read_file(p), "y");
}

TEST(Transaction, OwnershipIsApplied) {
    ScratchDir dir;
    const std::string p = dir / "f";
    auto o = at(p);
    // The file does not exist yet, so the owner has to reach the file that the save makes. Giving
    // a file to another user takes privilege on Linux, so this test needs root or CAP_CHOWN.
    o.ownership = std::make_pair(uid_t(65534), gid_t(65534));
    auto t = TextTxn::create(o);
    t->set_data(Value("z"));
    t->save_and_close_or_die();
    struct stat st {};
    ::stat(p.c_str(), &st);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(Transaction, SaveReplacesTheFileAndKeepsTheLocks) {
    ScratchDir dir;
    const std::string p = dir / "f";
    write_file(p, "old");
    auto t = TextTxn::create(at(p));
    EXPECT_EQ(t->get_data().to_string(), "old");
    struct stat before {};
    ::stat(p.c_str(), &before);
    t->set_data(Value("new"));
    EXPECT_TRUE(t->save_or_die());
    struct stat after {};
    ::stat(p.c_str(), &after);
    // A different inode number shows that the path now names another file, not the old one
    // rewritten.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(read_file(p), "new");
    EXPECT_TRUE(SafeFile::is_locked(p));
    // The open handle is the new file, still exclusively locked.
    int probe = ::open(p.c_str(), O_RDONLY);
    // flock locks belong to an open file description, so a second open of the path conflicts even
    // within one process. That lets the test probe its own transaction's lock; LOCK_NB makes the
    // conflict fail at once instead of blocking forever.
    EXPECT_NE(::flock(probe, LOCK_SH | LOCK_NB), 0);
    ::close(probe);
    t->set_data(Value("newer"));
    t->save_and_close_or_die();
    EXPECT_EQ(read_file(p), "newer");
    EXPECT_FALSE(file_exists(p + ".lock"));
    // Closing ends the right to save but not the access to the data held in memory.
    EXPECT_EQ(t->get_data().to_string(), "newer");
    EXPECT_THROW(t->save_or_die(), Exception::Error);
}

TEST(Transaction, ASaveOfDataNeverLoadedKeepsTheContents) {
    ScratchDir dir;
    const std::string p = dir / "f";
    write_file(p, "kept");
    auto t = TextTxn::create(at(p));
    // Nothing called get_data, so the save itself must load the old text, and do so before its
    // output handle is a new, empty file. Otherwise "kept" would be replaced by nothing.
    EXPECT_TRUE(t->save_or_die());
    EXPECT_EQ(read_file(p), "kept");
}

TEST(Transaction, AFailedSaveLeavesTheFileAndTheTransactionUsable) {
    ScratchDir dir;
    const std::string p = dir / "f";
    write_file(p, "old");
    auto t = TextTxn::create(at(p));
    t->set_data(Value("new"));
    t->fail_writer = true;
    // save hands the failure back as a value with its message, where save_or_die lets the
    // exception through.
    auto r = t->save();
    EXPECT_FALSE(r);
    EXPECT_NE(r.error().find("the writer failed"), std::string::npos);
    EXPECT_EQ(read_file(p), "old");
    t->fail_writer = false;
    EXPECT_TRUE(t->save_or_die());
    EXPECT_EQ(read_file(p), "new");

    // save_and_close: the save fails, the close still happens.
    t->fail_writer = true;
    std::exception_ptr seen;
    bool between = false;
    SaveOptions so;
    // The callback runs between the save and the close even when the save failed, and then
    // receives the save's exception. After a failure the pointer must not be null.
    so.do_between = [&](const std::exception_ptr& e) {
        between = true;
        seen = e;
    };
    EXPECT_THROW(t->save_and_close_or_die(so), PlainError);
    EXPECT_TRUE(between);
    EXPECT_TRUE(seen);
    EXPECT_FALSE(t->is_open());
    EXPECT_FALSE(file_exists(p + ".lock"));
    EXPECT_EQ(read_file(p), "new");
    EXPECT_EQ(::access(p.c_str(), F_OK), 0);
}

TEST(Transaction, TimesOfTheNewFile) {
    ScratchDir dir;
    const std::string p = dir / "f";
    auto t = TextTxn::create(at(p));
    t->set_data(Value("a"));
    SaveOptions so;
    // A quarter second is exact in a double, so the nanoseconds can be compared for equality: .25
    // gives 250000000.
    so.mtime = 1500000000.25;
    t->save_or_die(so);
    struct stat st {};
    ::stat(p.c_str(), &st);
    EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 250000000);
    SaveOptions past;
    // A minimum already in the past changes nothing: the new file keeps its natural, current time.
    // The bound of 1600000000 below also rules out the 1500000000 of the previous save being
    // carried over.
    past.minimum_mtime = 1000;
    t->save_or_die(past);
    ::stat(p.c_str(), &st);
    EXPECT_GT(st.st_mtim.tv_sec, 1600000000);
    SaveOptions future;
    // This minimum lies ahead of the clock, so it raises the time to exactly that value. It does
    // not fit a signed 32-bit time.
    future.minimum_mtime = 4000000000.0;
    t->save_or_die(future);
    ::stat(p.c_str(), &st);
    EXPECT_EQ(st.st_mtim.tv_sec, 4000000000);
}

TEST(Transaction, InPlaceSaveWritesAtTheOffsetAndCutsTheFile) {
    ScratchDir dir;
    const std::string p = dir / "f";
    write_file(p, "header:old contents that are long");
    struct stat before {};
    ::stat(p.c_str(), &before);
    auto t = TextTxn::create(at(p));
    t->set_data(Value("new"));
    SaveOptions so;
    // "header:" is seven bytes long, so "new" fills bytes 7 to 9 and the file must end at length
    // 10. Without the cut it would read "header:new contents that are long".
    so.offset = 7;
    EXPECT_TRUE(t->save_or_die(so));
    t->close_or_die();
    EXPECT_EQ(read_file(p), "header:new");
    struct stat after {};
    ::stat(p.c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
    // A file still to be made has no part to keep: it is made whole.
    auto fresh = TextTxn::create(at(dir / "fresh"));
    fresh->set_data(Value("new"));
    EXPECT_TRUE(fresh->save_or_die(so));
    EXPECT_EQ(read_file(dir / "fresh"), "new");
}

TEST(Transaction, DestructionClosesOnlyInTheCreatingProcessAndNotAtTheEnd) {
    ScratchDir dir;
    const std::string p = dir / "f";
    write_file(p, "x");
    {
        auto t = TextTxn::create(at(p));
        EXPECT_TRUE(file_exists(p + ".lock"));
    }
    EXPECT_FALSE(file_exists(p + ".lock"));
    {
        auto t = TextTxn::create(at(p));
        // A child that drops its copy leaves the parent's locks alone.
        EXPECT_EQ(LockTest::run_in_child([&] {
                      // This runs the destructor in the forked process. The flock is shared with
                      // the parent through the same open file description, so an explicit unlock
                      // here would release the parent's lock too; merely closing the descriptor
                      // does not.
                      t.reset();
                      return 0;
                  }),
                  0);
        EXPECT_TRUE(SafeFile::is_locked(p));
        int probe = ::open(p.c_str(), O_RDONLY);
        EXPECT_NE(::flock(probe, LOCK_SH | LOCK_NB), 0);
        ::close(probe);
    }
    EXPECT_FALSE(file_exists(p + ".lock"));
    // In the end-of-process phase a transaction is left as it is.
    pid_t child = LockTest::spawn([&] {
        auto t = TextTxn::create(at(p));
        Destruct::detail::mark_standalone_program();
        Destruct::detail::enter_global_destruction();
        t.reset();
        // Exit status 0 means that the lock file survived the destructor, the opposite of what the
        // ordinary scope exit above shows.
        return file_exists(p + ".lock") ? 0 : 1;
    });
    EXPECT_EQ(LockTest::reap(child), 0);
    auto rec = SafeFileLock::fetch_lock_contents_if_exists(p + ".lock");
    ASSERT_TRUE(rec);
    // The record names a process that has exited and been reaped, which is what lets the next
    // transaction treat the lock as stale.
    EXPECT_EQ(rec->pid, std::to_string(child));
    // The next transaction finds that lock stale.
    EXPECT_TRUE(TextTxn::create(at(p)));
}

TEST(TransactionReader, ReadsOnceWithoutLocks) {
    ScratchDir dir;
    const std::string p = dir / "f";
    TextReader missing(at(p));
    EXPECT_TRUE(missing.get_data().is_absent());
    EXPECT_FALSE(file_exists(p));
    write_file(p, "text");
    auto holder = TextTxn::create(at(p));  // a writer holds the locks meanwhile
    TextReader r(at(p));
    EXPECT_EQ(r.get_data().to_string(), "text");
    EXPECT_FALSE(r.path_is_newer());
    // The locks are advisory, so this plain write succeeds although the holder still has them.
    write_file(p, "bad");
    try {
        TextReader bad(at(p));
        FAIL();
    } catch (const Exception::Error& e) {
        // The PlainError thrown in _init_data reaches the caller as an Exception::Error that has
        // gained the path and kept the original message.
        EXPECT_NE(e.to_string().find(p), std::string::npos);
        EXPECT_NE(e.to_string().find("cannot parse"), std::string::npos);
    }
    EXPECT_THROW(TextReader(at("")), PlainError);
}

// A release that fails at the close carries the release's own system error,
// never "Success".
TEST(Transaction, AFailedReleaseAtCloseCarriesItsSystemError) {
    ScratchDir dir;
    const std::string p = dir / "f";
    struct Case {
        const char* what;
        std::function<void()> spoil;
        int error;
    };
    const std::string lock = p + ".lock";
    const Case cases[] = {
        {"lock file gone", [&] { ::unlink(lock.c_str()); }, ENOENT},
        {"lock file taken over", [&] {
             ::unlink(lock.c_str());
             // The path exists again but its record is not this transaction's, so the release must
             // report EBUSY, as distinct from ENOENT for a lock file that is gone.
             write_file(lock, "1\nanother holder\n");
         }, EBUSY},
    };
    for (const auto& c : cases) {
        auto t = TextTxn::create(at(p));
        ASSERT_TRUE(t);
        c.spoil();
        // With errno cleared, a message built from errno instead of from the release's own error
        // would contain the text for 0, which the last check rejects.
        errno = 0;
        try {
            t->close_or_die();
            ADD_FAILURE() << c.what << ": closed";
        } catch (const Exception::Error& e) {
            std::string text = e.to_string_no_id();
            EXPECT_NE(text.find(errno_text(c.error)), std::string::npos) << c.what << ": " << text;
            EXPECT_EQ(text.find(errno_text(0)), std::string::npos) << c.what << ": " << text;
        }
        ::unlink(lock.c_str());
    }
}

// Mending the mode of a file the process may not write goes through a read-only
// handle; when that raises, the handle is closed all the same.
TEST(Transaction, AFailedPermissionChangeLeaksNoDescriptor) {
    ScratchDir dir;
    // The child gives up root before it works here, so the directory must let any user create the
    // data file and its lock file.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const std::string p = dir / "f";
    auto r = VeloraTest::run_forked([&] {
        std::string out;
        // The group goes first: once the user id is no longer root, the process may not change its
        // group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            out = "cannot drop privileges";
        } else {
            write_file(p, "x", 0400);
            // Listing /proc/self/fd may itself hold a descriptor, but it does so in both counts,
            // so it cancels out in the difference.
            auto count = [] { return VeloraTest::dir_entries("/proc/self/fd").size(); };
            std::size_t before = count();
            auto o = at(p);
            o.ownership = std::make_pair(uid_t(0), gid_t(0));  // not ours to give
            try {
                TextTxn::create(o);
                out = "opened";
            } catch (const std::exception&) {
                out = "refused";
            }
            out += " " + std::to_string(count() - before);
        }
        // The result travels back through the child's standard output, which the parent reads as
        // r.out.
        ssize_t ignored = ::write(1, out.data(), out.size());
        (void)ignored;
    });
    if (r.out == "cannot drop privileges") GTEST_SKIP() << r.out;
    EXPECT_EQ(r.out, "refused 0") << r.err;
}

// A data file that did not exist comes into being whole or not at all: a first
// save that fails leaves nothing at the path and nothing beside its lock file,
// and once the obstacle is gone the same transaction saves it.
TEST(Transaction, AFailedFirstSaveLeavesNoDataFile) {
    ScratchDir scratch;
    VeloraTest::SmallTmpfs tmpfs(scratch / "small", 64 * 1024);
    const std::string plain = scratch / "plain";
    ASSERT_EQ(::mkdir(plain.c_str(), 0700), 0);
    // What the directory holds, the tmpfs's filling left out.
    auto listing = [](const std::string& dir) {
        std::string out;
        for (const auto& name : VeloraTest::dir_entries(dir))
            if (name != ".filler") out += (out.empty() ? "" : " ") + name;
        return out;
    };
    struct Case {
        const char* what;
        std::string dir;
        std::function<bool(TextTxn&)> obstruct;  // false: the obstacle could not be set up
        std::function<void(TextTxn&)> clear;     // unset: it stays for the process's life
        std::string error;
    };
    const Case cases[] = {
        {"the writer raises", plain, [](TextTxn& t) { return t.fail_writer = true; },
         [](TextTxn& t) { t.fail_writer = false; }, "the writer failed"},
        {"the file system is full", tmpfs.dir(), [&](TextTxn&) { return tmpfs.fill(), true; },
         [&](TextTxn&) { tmpfs.drain(); }, errno_text(ENOSPC)},
        {"the rename fails", plain,
         [](TextTxn&) { return VeloraTest::fail_syscalls({SYS_rename, SYS_renameat, SYS_renameat2}, EIO); }, nullptr,
         errno_text(EIO)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the full-disk case needs the tmpfs. The others still run without it, and the skip
        // is reported after the loop.
        if (c.dir == tmpfs.dir() && !tmpfs.mounted()) continue;
        const std::string p = c.dir + "/f";
        // Each case has its own process because blocked system calls cannot be unblocked again,
        // and would spoil the later cases.
        const std::string seen = VeloraTest::in_child([&]() -> std::string {
            auto t = TextTxn::create(at(p));
            t->set_data(Value("whole"));
            if (!c.obstruct(*t)) return "no obstacle";
            auto r = t->save();
            std::string out = r ? std::string("saved") : r.error().find(c.error) != std::string::npos
                                                             ? std::string("refused")
                                                             : "refused with " + r.error();
            // The transaction is still open here, so f.lock is expected in the listing, while f or
            // an unfinished new file would show up as an extra name.
            out += "; left: " + listing(c.dir);
            if (!c.clear) return out;
            c.clear(*t);
            t->save_or_die();
            out += "; then: " + read_file(p);
            t->close_or_die();
            return out + "; left: " + listing(c.dir);
        });
        // A case with no way to clear its obstacle stops after the first listing. The others go on
        // to save "whole" with the same transaction, and after the close f alone is left.
        EXPECT_EQ(seen, c.clear ? "refused; left: f.lock; then: whole; left: f" : "refused; left: f.lock");
        ::unlink(p.c_str());
    }
    if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.refusal();
}

namespace {

// The directory flushes (fsync) of this process, trapped: each one counts, and
// notes whether the lock file was still there; it then succeeds untried.
const char* g_watched_lock = nullptr;
int g_dir_flushes = 0;
int g_flushes_while_locked = 0;

// The kernel raises the signal in place of running fsync. The stat below is not caught by the
// filter, so the handler does not trap itself.
void on_trapped_flush(int, siginfo_t*, void* context) {
    struct stat st;
    ++g_dir_flushes;
    if (::stat(g_watched_lock, &st) == 0) ++g_flushes_while_locked;
    // RAX carries a system call's result on x86-64, so the interrupted fsync appears to its caller
    // to have returned 0.
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RAX] = 0;
}

// The handler has to be in place before the filter: a trapped call with no SIGSYS handler would
// kill the process. The filter cannot be taken off again, so this belongs in a child process.
bool trap_directory_flushes(const char* lock_path) {
    g_watched_lock = lock_path;
    struct sigaction sa {};
    sa.sa_sigaction = on_trapped_flush;
    sa.sa_flags = SA_SIGINFO;
    if (::sigaction(SIGSYS, &sa, nullptr) != 0) return false;
    // The program loads the call number and compares it with fsync: a match falls through to the
    // trap, anything else skips one instruction to the allow. It sees no file type, so an fsync of
    // a regular file would count as well, while fdatasync passes.
    sock_filter prog[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fsync, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog fprog{static_cast<unsigned short>(sizeof prog / sizeof prog[0]), prog};
    // An unprivileged process may install a filter only once no-new-privileges is set, hence the
    // order.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
}

}  // namespace

// A durable save flushes its directory once before it returns. Within
// save_and_close the flush comes after the release of the lock file (the next
// holder need not wait for it); a save alone flushes with the lock held.
TEST(Transaction, TheDirectoryIsFlushedBeforeReturningAndAfterTheReleaseWhenClosing) {
    ScratchDir dir;
    const std::string data = dir / "d";
    const std::string lock = data + ".lock";
    struct Case {
        const char* name;
        bool close_with_save;
        std::string expected;  // flushes, of them with the lock file present, contents, entries
    } cases[] = {
        {"save, then close", false, "1 flush, 1 locked|new|d"},
        {"save and close", true, "1 flush, 0 locked|new|d"},
    };
    for (const auto& c : cases) {
        write_file(data, "old");
        // The fresh process also gives each case counters that start at zero, as the parent never
        // installs the trap.
        std::string out = VeloraTest::in_child([&] {
            TransactionOptions opts;
            opts.path = data;
            auto t = TextTxn::create(opts);
            t->set_data(Value("new"));
            // Set only after the open and the change of data, so that the counters cover the save
            // and the close alone.
            if (!trap_directory_flushes(lock.c_str())) return std::string("seccomp unavailable");
            if (c.close_with_save) {
                t->save_and_close_or_die();
            } else {
                t->save_or_die();
                t->close_or_die();
            }
            std::string r = std::to_string(g_dir_flushes) + " flush, " + std::to_string(g_flushes_while_locked) +
                            " locked|" + read_file(data) + "|";
            // The names are joined by spaces after the last bar. A leftover lock file would turn
            // the expected "1 flush, 0 locked|new|d" into a string with a further name at its end.
            for (const auto& name : VeloraTest::dir_entries(dir.path())) r += (r.back() == '|' ? "" : " ") + name;
            return r;
        });
        if (out == "seccomp unavailable") GTEST_SKIP() << out;
        EXPECT_EQ(out, c.expected) << c.name;
    }
}
