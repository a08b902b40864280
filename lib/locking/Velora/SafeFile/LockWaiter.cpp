#include "Velora/SafeFile/LockWaiter.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "internal.h"
#include "Velora/Errno.h"
#include "Velora/Hooks.h"
#include "Velora/Inotify.h"
#include "Velora/Sys/Io.h"
#include "Velora/TimeHiRes.h"

namespace Velora::SafeFile {

// The title suffix while a process waits for a lock file, with verbose diagnostics.
constexpr std::string_view WAIT_TITLE_VERBOSE = " - waiting for lock on ";

namespace {

void log_warn(const std::string& msg) { Hooks::log("warn", msg); }

// One notification descriptor per process, kept for its life: closing one
// makes the kernel wait for its readers to finish (milliseconds), which a
// waiter that just got the lock must not spend. A forked child makes its own.
Inotify* process_inotify() {
    static std::unique_ptr<Inotify> instance;
    static pid_t owner = 0;
    if (!instance || owner != detail::this_pid()) {
        instance = std::make_unique<Inotify>(std::vector<std::string>{"NONBLOCK"});
        owner = detail::this_pid();
    }
    return instance.get();
}

constexpr int LOOK_INTERVAL_MS = static_cast<int>(TIME_BETWEEN_DOTLOCK_CHECKS * 1000);

}  // namespace

using namespace detail;

// ---- the watch ------------------------------------------------------------------

LockWaiter::Watch::Watch(Watch&& o) noexcept : inotify(std::exchange(o.inotify, nullptr)), wd(o.wd) {}

LockWaiter::Watch& LockWaiter::Watch::operator=(Watch&& o) noexcept {
    if (this != &o) {
        drop();
        inotify = std::exchange(o.inotify, nullptr);
        wd = o.wd;
    }
    return *this;
}

void LockWaiter::Watch::drop() noexcept {
    if (inotify && wd >= 0) {
        inotify->remove(wd);
        try {
            inotify->poll();  // its removal notice, and whatever else is pending
        } catch (...) {
        }
    }
    inotify = nullptr;
    wd = -1;
}

namespace {

enum class WatchStatus { Set, Gone, Failed };

// A watch of the lock file's change and removal.
WatchStatus watch_lock_file(const std::string& lock_path, Inotify*& inotify, int& wd) {
    try {
        Inotify* in = process_inotify();
        in->poll();  // nothing stale may wake the next wait
        wd = in->add(lock_path, {"ATTRIB", "DELETE_SELF"});
        inotify = in;
        return WatchStatus::Set;
    } catch (const Exception::Error& e) {
        bool syscall = false;
        try {
            syscall = e.isa("Velora::Exception::SystemCall");
        } catch (...) {
        }
        if (syscall) {
            auto n = e.get("errno").to_int();
            if (n == ENOENT) return WatchStatus::Gone;
            if (n == EACCES) return WatchStatus::Failed;
        }
        log_warn("The system could not watch the lock file “" + lock_path + "”: " + e.to_string());
    } catch (const std::exception& e) {
        log_warn("The system could not watch the lock file “" + lock_path + "”: " + Exception::get_string(e));
    }
    return WatchStatus::Failed;
}

}  // namespace

// ---- the wait ---------------------------------------------------------------------

LockWaiter::LockWaiter(const std::string& path, const std::string& lock_path, const std::string& temp_path,
                       LockWatcher& watcher, const LockOptions& options)
    : path_(path),
      lock_path_(lock_path),
      temp_path_(temp_path),
      watcher_(watcher),
      cache_(lock_path),
      queue_(lock_path),
      // Waiters line up, so that a release wakes one of them, not all.
      in_line_(LINE_UP_WAITERS && LockQueue::usable()),
      limit_(_calculate_waittime_for_file(path, options.wait_time)),
      start_(::time(nullptr)),
      self_(this_pid()),
      old_title_(process_title()) {
    set_process_title(verbose_diagnostics() ? old_title_ + std::string(WAIT_TITLE_VERBOSE) + path
                                            : old_title_ + std::string(WAIT_TITLE));
    if (!watcher_.exists()) watcher_.reload_from_disk();
}

LockWaiter::~LockWaiter() { set_process_title(old_title_); }

LockWaiter::End LockWaiter::wait() {
    static constexpr Step (LockWaiter::*steps[])() = {&LockWaiter::check_limit, &LockWaiter::judge_owner,
                                                      &LockWaiter::look, &LockWaiter::wait_in_line,
                                                      &LockWaiter::wait_on_watch};
    while (true) {
        for (auto step : steps) {
            const Step s = (this->*step)();
            if (s == Step::Installed) return End::Installed;
            if (s == Step::DoubleLock) return End::DoubleLock;
            if (s == Step::Again) break;
        }
    }
}

bool LockWaiter::try_install() { return _try_to_install_lockfile(temp_path_, lock_path_); }

bool LockWaiter::break_lock(const std::optional<FileIdentity>& id) {
    return _overwrite_lockfile_if_inode_mtime_matches(temp_path_, lock_path_, id);
}

// While waiting, a link is tried only when the lock file looks free: a failing
// link still takes the directory's lock, which the owner needs.
bool LockWaiter::look_and_install_if_free() {
    watcher_.reload_from_disk();
    if (watcher_.exists()) return false;
    if (try_install()) return true;
    watcher_.reload_from_disk();
    return false;
}

LockWaiter::Step LockWaiter::check_limit() {
    const time_t now = ::time(nullptr);
    const long waited = static_cast<long>(now - start_);
    if (waited <= limit_) return Step::Next;
    _die_if_file_is_flocked_cuz_already_waited_a_while(path_, waited);
    if (watcher_.exists()) {
        const auto& id = *watcher_.identity();
        log_warn("The lock file “" + lock_path_ + "” (modified " + ts_text(id.mtime) + ") outlived the wait limit of " +
                 std::to_string(limit_) + " seconds at an age of " +
                 std::to_string(static_cast<long long>(now - id.mtime.tv_sec)) +
                 " seconds with nobody holding the data file; the lock is broken.");
    }
    if (break_lock(watcher_.identity())) return Step::Installed;
    throw _timeout_exception(path_, limit_);
}

LockWaiter::Step LockWaiter::judge_owner() {
    if (!watcher_.exists()) return Step::Next;
    const FileIdentity id = *watcher_.identity();
    // In line, the record is read through the descriptor the line uses.
    auto rec = cache_.get(id, in_line_ && !cache_.has(id) ? queue_.open_line(id) : -1);
    if (!rec) {
        const off_t before = watcher_.size();
        watcher_.reload_from_disk();
        if (watcher_.exists() && *watcher_.identity() == id && !watcher_.regular()) {
            // A directory (or another kind) at the lock path holds no owner: nobody can release it.
            log_warn("[" + std::to_string(self_) + "] (euid " + std::to_string(::geteuid()) + ") found the lock path “" +
                     lock_path_ + "” (owner " + std::to_string(watcher_.uid()) + ", modified " +
                     ts_text(id.mtime) + ") not a regular file and breaks it.");
            if (break_lock(watcher_.identity())) return Step::Installed;
        } else if (before == 0 && watcher_.exists() && watcher_.size() == 0) {
            log_warn("[" + std::to_string(self_) + "] (euid " + std::to_string(::geteuid()) + ") found the lock file “" +
                     lock_path_ + "” (owner " + std::to_string(watcher_.uid()) + ", modified " +
                     ts_text(watcher_.identity()->mtime) + ") empty twice and breaks it.");
            if (break_lock(watcher_.identity())) return Step::Installed;
        } else if (watcher_.exists() && *watcher_.identity() == id) {
            // A lock file we cannot read yet: look again shortly.
            TimeHiRes::sleep(0.01);
        }
        return Step::Again;
    }
    const long owner = _is_valid_pid(rec->pid) ? std::strtol(rec->pid.c_str(), nullptr, 10) : 0;
    if (owner == self_) {
        watcher_.reload_from_disk();
        log_warn("[" + std::to_string(self_) + "] The lock file “" + lock_path_ + "” already names this process (process " +
                 rec->pid + ", " + rec->extra + ", " + rec->name + ", inode " + std::to_string(id.ino) + ", modified " +
                 ts_text(id.mtime) + "); the lock is not taken twice.");
        return Step::DoubleLock;
    }
    // An owner found alive is asked again only once a look interval has passed
    // or the lock file changed; a new file is always asked about.
    const double asked = monotonic_seconds();
    if (!alive_ || !(*alive_ == id) || asked - alive_at_ >= TIME_BETWEEN_DOTLOCK_CHECKS) {
        if (!_pid_is_alive(owner)) {
            const time_t noted = ::time(nullptr);
            if (break_lock(id)) {
                log_warn("[" + std::to_string(self_) + "] at " + std::to_string(static_cast<long long>(noted)) +
                         " (euid " + std::to_string(::geteuid()) + ") broke the stale lock file “" + lock_path_ +
                         "” of “" + rec->name + "” (owner " + std::to_string(watcher_.uid()) + ", process " + rec->pid +
                         " is gone, modified " + ts_text(id.mtime) + ").");
                return Step::Installed;
            }
            alive_.reset();
            watcher_.reload_from_disk();
            return Step::Again;
        }
        alive_ = id;
        alive_at_ = asked;
    }
    if (verbose_diagnostics())
        Hooks::log("info", "[" + std::to_string(self_) + "] waits for the lock of “" + path_ + "” held by " + rec->name +
                               " (process " + rec->pid + ").");
    return Step::Next;
}

LockWaiter::Step LockWaiter::look() {
    if (look_and_install_if_free()) return Step::Installed;
    return watcher_.exists() ? Step::Next : Step::Again;  // gone again already: look at once
}

LockWaiter::Step LockWaiter::wait_in_line() {
    if (!in_line_ || queue_.is_front_for(*watcher_.identity())) return Step::Next;
    // Behind others: sleep in line (at most a look interval), then look again.
    if (queue_.wait_for_turn(*watcher_.identity(), TIME_BETWEEN_DOTLOCK_CHECKS) != LockQueue::Turn::Unavailable) {
        watcher_.reload_from_disk();
        return Step::Again;
    }
    in_line_ = false;
    queue_.leave();
    return Step::Next;
}

bool LockWaiter::watch_current_lock_file() {
    for (int tries = 0; tries < 8; ++tries) {
        watch_ = Watch();  // first: a new watch of the same file shares its descriptor
        Inotify* in = nullptr;
        int wd = -1;
        const WatchStatus status = watch_lock_file(lock_path_, in, wd);
        if (status == WatchStatus::Set) watch_ = Watch(in, wd);
        watcher_.reload_from_disk();
        if (status == WatchStatus::Gone || !watcher_.exists()) {
            watch_ = Watch();
            watched_.reset();
            return false;
        }
        if (watcher_.changed()) continue;
        watched_ = watcher_.identity();
        break;
    }
    return true;
}

LockWaiter::Step LockWaiter::wait_on_watch() {
    if (!watch_.inotify || !watched_ || !(*watched_ == *watcher_.identity())) {
        // The lock file went away (another may be there already): the next
        // pass tries the install at once and watches whatever is there then.
        if (!watch_current_lock_file()) return Step::Again;
    }
    // poll, not select: the descriptor's number may be past what an fd_set holds.
    struct pollfd p {};
    p.fd = watch_.inotify ? watch_.inotify->fileno() : -1;
    p.events = POLLIN;
    int rc;
    {
        ErrnoGuard guard;
        rc = ::poll(&p, 1, LOOK_INTERVAL_MS);
        if (rc < 0 && errno != EINTR) throw PlainError("poll() failed: " + errno_text(errno));
    }
    if (rc > 0 && watch_.inotify) {
        if (look_and_install_if_free()) return Step::Installed;
        try {
            watch_.inotify->poll();
        } catch (const std::exception&) {
            watch_ = Watch();
        }
    }
    return Step::Next;
}

// ---- the whole lock -----------------------------------------------------------------

namespace detail {

bool unnamed_lock_files = true;

namespace {

// The lock file made without a temporary name: an unnamed file in the lock
// file's directory receives the record and is linked to the lock path, so the
// lock file appears whole, as by the link of a named temporary, one name
// fewer to make and remove. Only when a look finds the lock path free; false
// when it was taken after all, or unnamed files cannot be had here: the named
// temporary then does it all.
bool install_unnamed(SafeFileLock& lock, const std::string& lock_path) {
    if (!unnamed_lock_files) return false;
    ErrnoGuard guard;
    struct stat st {};
    if (::lstat(lock_path.c_str(), &st) == 0 || errno != ENOENT) return false;
    FHUtils::FileHandle fh(Sys::Io::open(_getdir(lock_path), O_TMPFILE | O_WRONLY | O_CLOEXEC, LOCK_FILE_PERMS),
                           lock_path);
    if (!fh.is_open()) return false;
    const std::string record = SafeFileLock::lock_record();
    if (!Sys::Io::write_all(fh.fd(), record)) return false;
    const int fd = fh.fd();
    // The identity is taken before the link, as for a named temporary; a
    // named one made next replaces the handle (closing this one).
    lock.set_filehandle_and_unlinker_after_lock(fh.release(), nullptr);
    if (Sys::Io::link_unnamed(fd, lock_path) == 0) return true;
    // Taken after all; any other failure says this process cannot link
    // unnamed files here: it makes named temporaries from now on.
    if (errno != EEXIST) unnamed_lock_files = false;
    return false;
}

}  // namespace

WaitResult _lock_wait(const std::string& path, SafeFileLock& lock, const std::string& lock_path,
                      const LockOptions& options) {
    if (install_unnamed(lock, lock_path)) return {WaitResult::Kind::Locked, lock.get_filehandle()};
    TempLockFile tmp = _write_temp_lock_file(lock_path, options.skip_lock_file_when_no_perms);
    if (tmp.status == NO_PERM_TO_WRITE_TO_DOTLOCK_DIR) return {WaitResult::Kind::Skipped, 1};
    if (tmp.status != 1) return {WaitResult::Kind::Failed, tmp.error};
    const int fd = tmp.fd.fd();
    lock.set_filehandle_and_unlinker_after_lock(tmp.fd.release(),
                                                std::make_unique<_temp>(tmp.path, options.skip_lock_file_when_no_perms));
    // Once installed, the temporary name goes at once: a holder killed later
    // leaves only the lock file.
    const WaitResult locked{WaitResult::Kind::Locked, fd};

    // The first link is tried only when a look finds the path free, too: a
    // failing link takes the directory's lock exclusively, while the owner
    // needs it for its save.
    LockWatcher watcher(lock_path);
    if (!watcher.exists() && _try_to_install_lockfile(tmp.path, lock_path)) {
        lock.drop_unlinker();
        return locked;
    }
    LockWaiter waiter(path, lock_path, tmp.path, watcher, options);
    if (waiter.wait() == LockWaiter::End::DoubleLock) return {WaitResult::Kind::DoubleLock, DOUBLE_LOCK_DETECTED};
    lock.drop_unlinker();
    lock.keep_lines_until_release(waiter.take_lines());
    return locked;
}

}  // namespace detail

}  // namespace Velora::SafeFile
