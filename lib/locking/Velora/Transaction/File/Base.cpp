#include "Velora/Transaction/File/Base.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "Velora/Autodie.h"
#include "Velora/Destruct.h"
#include "Velora/Errno.h"
#include "Velora/Exception.h"
#include "Velora/FileUtils/Attr.h"
#include "Velora/FileUtils/Open.h"
#include "Velora/Finally.h"
#include "Velora/Hooks.h"
#include "Velora/OrDie.h"
#include "Velora/Rounding.h"
#include "Velora/SafeFile/Replace.h"
#include "Velora/Signal/Defer.h"
#include "Velora/Sys/Io.h"

namespace Velora::Transaction::File {

constexpr std::string_view CLOSE_ERROR_TEMPLATE =
    "The system failed to close the transaction file “[_1]” and release its locks: [_2]";

// Shown in place of a system error when the open failed for want of a lock.
constexpr std::string_view LOCK_FAILED_PHRASE = "The system failed to lock the file for the transaction.";

constexpr std::string_view NOT_OPEN_TEXT = "The file is not open";

namespace {

struct timespec to_timespec(double t) {
    struct timespec ts;
    const double whole = Rounding::floor(t);
    ts.tv_sec = static_cast<time_t>(whole);
    ts.tv_nsec = static_cast<long>((t - whole) * 1e9);
    return ts;
}

void set_times(int fd, const std::string& path, double t) {
    ErrnoGuard guard;
    struct timespec times[2] = {to_timespec(t), to_timespec(t)};
    if (::futimens(fd, times) != 0)
        throw PlainError("Failed to set the times of " + path + " to " + std::to_string(t) + ": " + errno_text(errno));
}

// Gives the open file the mode and owner (only what differs is changed).
void ensure_mode_and_owner(int fd, mode_t perms, uid_t uid, gid_t gid) {
    ErrnoGuard guard;
    struct stat st {};
    if (::fstat(fd, &st) != 0) Errors::raise_system_call("fstat", errno);
    if (st.st_uid != uid || st.st_gid != gid) {
        if (::fchown(fd, uid, gid) != 0) Errors::raise_system_call("fchown", errno);
        // A change of owner can clear set-id bits: compare the mode afresh.
        ::fstat(fd, &st);
    }
    if ((st.st_mode & 07777) != (perms & 07777)) Autodie::chmod(perms, fd);
}

// A regular file without a name in the directory of `path`, open read-write;
// -1 with errno on failure.
int unnamed_file_beside(const std::string& path) {
    const std::string dir = Sys::Io::directory_of(path);
    int fd = Sys::Io::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    // A file system without unnamed files: a fresh name, removed at once.
    std::string name = dir + "/.txn-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

enum class Missing { Locked, Appeared, Failed };

// A data file that does not exist is not created at the open: the lock file is
// taken for its path and an unnamed file stands in for it until the first save
// renames a complete, flushed new file into place. So no reader and no crash
// ever finds it empty, and a transaction that never saves leaves nothing.
Missing lock_missing_file(const std::string& path, const SafeFile::LockOptions& options, SafeFile::LockedFile& out,
                          int& err) {
    std::shared_ptr<SafeFileLock> lock = SafeFile::safelock(path, options);
    if (!lock) {
        err = errno;
        return Missing::Failed;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT) {
        // Made by the holder of the lock before us: opened as it is, then.
        SafeFile::safeunlock(lock);
        return Missing::Appeared;
    }
    int fd = unnamed_file_beside(path);
    if (fd < 0) {
        err = errno;
        SafeFile::safeunlock(lock);
        return Missing::Failed;
    }
    out = SafeFile::LockedFile(FHUtils::FileHandle(fd, path), SafeFile::LockResult::locked(std::move(lock)));
    return Missing::Locked;
}

// Whether the open file has no name (the data file is still to be made).
bool is_unnamed(int fd) {
    ErrnoGuard guard;
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_nlink == 0;
}

// A file that appears and goes again between the attempts is tried this often.
constexpr int MAX_OPEN_ATTEMPTS = 8;

}  // namespace

Base::Base() = default;

Base::~Base() {
    if (!fh_.is_open()) return;
    if (Destruct::in_dangerous_global_destruction()) {
        // The process ends: its advisory lock goes with it, and the lock file
        // is later found stale.
        fh_.release();
        locked_.abandon();
        return;
    }
    if (::getpid() != original_pid_) return;  // a child never releases its parent's locks (locked_ knows)
    if (::geteuid() != original_euid_)
        Hooks::warn("Closing the transaction of " + path_ + " as user " + std::to_string(::geteuid()) +
                    "; it was opened as user " + std::to_string(original_euid_) + ".");
    try {
        close_or_die();
    } catch (...) {
        Hooks::warn(Exception::current_error_string());
    }
}

struct timespec Base::get_mtime() const {
    ErrnoGuard guard;
    struct stat st {};
    if (::fstat(fh_.fd(), &st) != 0) {
        int err = errno;
        Errors::raise_system_call("fstat", err, {{"path", Value(path_)}});
    }
    return st.st_mtim;
}

void Base::set_data(Value data) {
    data_ = std::move(data);
    did_init_data_ = true;
}

void Base::_set_permissions(int fd, mode_t perms, const std::optional<std::pair<uid_t, gid_t>>& ownership,
                            std::optional<mode_t> current) {
    if (ownership) {
        ensure_mode_and_owner(fd, perms, ownership->first, ownership->second);
        return;
    }
    if (!current) {
        struct stat st {};
        ErrnoGuard guard;
        if (::fstat(fd, &st) == 0) current = st.st_mode & 07777;
    }
    if (current && *current == (perms & 07777)) return;
    Autodie::chmod(perms, fd);
}

bool Base::_open(const TransactionOptions& opts) {
    if (opts.path.empty()) throw PlainError(std::string(NO_PATH_ERROR));
    if (opts.lock_waittime && opts.lock_waittime < MINIMUM_LOCK_WAITTIME)
        throw PlainError("The lock wait time must be at least " + std::to_string(MINIMUM_LOCK_WAITTIME) + ".");
    opts_ = opts;
    const int waittime = opts.lock_waittime ? opts.lock_waittime : DEFAULT_TRANSACTION_LOCK_WAIT_TIME;
    const int flags = opts.sysopen_flags.value_or(O_CREAT);
    const bool may_create = (flags & O_CREAT) != 0;
    permissions_ = opts.permissions ? opts.permissions : 0600;
    original_permissions_ = permissions_;
    ownership_ = opts.ownership;

    auto take_originals = [&](const struct stat& st) {
        original_permissions_ = st.st_mode & 07777;
        restore_original_permissions_ = true;
        original_ownership_ = std::make_pair(st.st_uid, st.st_gid);
    };
    if (may_create && opts.restore_original_permissions) {
        ErrnoGuard guard;
        struct stat st {};
        if (::stat(opts.path.c_str(), &st) == 0) take_originals(st);
        else if (errno != ENOENT) Hooks::warn("stat(" + opts.path + "): " + errno_text(errno));
    }

    int err = 0;
    {
        ErrnoGuard guard;
        SafeFile::LockOptions lock_options;
        lock_options.wait_time = waittime;
        // The data file is opened as it is; a missing one is not made here.
        const int open_flags = O_RDWR | (flags & ~(O_CREAT | O_EXCL));
        for (int attempt = 1;; ++attempt) {
            errno = 0;
            locked_ = SafeFile::LockedFile::sysopen(opts.path, open_flags, permissions_, false, lock_options);
            err = errno;
            if (locked_ || err != ENOENT || !may_create || attempt == MAX_OPEN_ATTEMPTS) break;
            if (lock_missing_file(opts.path, lock_options, locked_, err) != Missing::Appeared) break;
        }
        if (locked_ && (flags & O_CREAT) && (flags & O_EXCL) && !is_unnamed(locked_.fh().fd())) {
            locked_ = SafeFile::LockedFile();
            err = EEXIST;
        }
        if (!locked_ && err == EACCES) {
            // A file we may not write: fix its mode and owner through a read-only
            // handle, then open it again.
            FHUtils::FileHandle ro(FileUtils::Open::open_regular(opts.path, O_RDONLY), opts.path);
            if (ro.is_open()) {
                _set_permissions(ro.fd(), permissions_, ownership_);  // may raise: ro closes itself
                ro.close();
                errno = 0;
                locked_ = SafeFile::LockedFile::sysopen(opts.path, static_cast<long>(open_flags), permissions_, true,
                                                        lock_options);
                err = errno;
            }
        }
    }
    if (!locked_ && err == ENOENT && !may_create) return false;
    if (!locked_.lock().is_locked() || !locked_.fh().is_open()) {
        locked_ = SafeFile::LockedFile();  // a skipped lock file is no lock
        auto attrs = FileUtils::Attr::get_file_or_fh_attributes(opts.path);
        std::string reason = err ? errno_text(err) : Exception::localizer()
                                                         ? Exception::localizer()(LOCK_FAILED_PHRASE, {})
                                                         : std::string(LOCK_FAILED_PHRASE);
        throw Exception::create(OPEN_ERROR_TYPE, {{"path", Value(opts.path)},
                                                  {"mode", Value(std::to_string(O_RDWR | flags))},
                                                  {"error", Value(reason)},
                                                  {"errno", Value(err)},
                                                  {"immutable", Value(attrs.IMMUTABLE ? 1 : 0)},
                                                  {"append_only", Value(attrs.APPEND_ONLY ? 1 : 0)}});
    }
    _view_locked_handle();
    path_ = opts.path;
    original_pid_ = ::getpid();
    original_euid_ = ::geteuid();
    try {
        if (!may_create && opts.restore_original_permissions) {
            struct stat st {};
            if (::fstat(fh_.fd(), &st) == 0) take_originals(st);
        }
        _set_permissions(fh_.fd(), restore_original_permissions_ ? original_permissions_ : permissions_, ownership_);
    } catch (...) {
        fh_ = FHUtils::FileHandle();
        locked_ = SafeFile::LockedFile();
        throw;
    }
    return true;
}

void Base::_view_locked_handle() {
    fh_ = locked_.fh().is_open() ? FHUtils::FileHandle::borrow(locked_.fh().fd(), locked_.fh().path())
                                 : FHUtils::FileHandle();
}

void Base::_reset_deferred_signals() {
    if (!defer_) return;
    auto defer = std::move(defer_);
    auto arrived = defer->get_deferred();
    defer->restore_original_signal_handlers();
    if (std::find(arrived.begin(), arrived.end(), REDELIVERED_SIGNAL) != arrived.end()) ::kill(::getpid(), SIGTERM);
}

bool Base::_save_or_die(const SaveOptions& opts, const WriteFn& write_cr) {
    // A file still to be made is made whole, by the durable save.
    const bool in_place = opts.offset != 0 && !opts.validate_cr && !is_unnamed(fh_.fd());
    // Data not loaded yet comes from the data file now: once the replacement
    // starts, fh_ names the new, empty file.
    get_data();
    bool result = false;
    std::optional<Finally> guard;
    if (in_place) {
        if (::lseek(fh_.fd(), 0, SEEK_CUR) != opts.offset) Autodie::seek(fh_, opts.offset, SEEK_SET);
        if (!opts.signals_already_deferred) {
            if (!defer_)
                defer_ = std::make_unique<Signal::Defer>(Signal::Defer::Options{
                    Signal::Defer::NORMALLY_DEFERRED_SIGNALS(), "the save of " + path_ + " in place"});
            guard.emplace([this] { _reset_deferred_signals(); });
        }
        result = write_cr(*this, opts.offset);
        Autodie::truncate(fh_, ::lseek(fh_.fd(), 0, SEEK_CUR));
    } else {
        if (!fh_.is_open()) throw Exception::create_raw(NOT_OPEN_TYPE, std::string(NOT_OPEN_TEXT));
        // The writer writes to fh_, which names the new file while it runs.
        FHUtils::FileHandle old = locked_.take_handle();
        fh_ = FHUtils::FileHandle();
        try {
            const auto flush = defer_after_release_ ? SafeFile::Replace::DirectoryFlush::ByCaller
                                                    : SafeFile::Replace::DirectoryFlush::Now;
            FHUtils::FileHandle fresh = SafeFile::Replace::locked_atomic_replace_contents(
                old, locked_.lock().lock(), [&](const FHUtils::FileHandle& new_fh, const std::string& new_path, mode_t bits) {
                    fh_ = FHUtils::FileHandle::borrow(new_fh.fd(), new_path);
                    _set_permissions(new_fh.fd(), permissions_, ownership_ ? ownership_ : original_ownership_, bits);
                    bool r = write_cr(*this, 0);
                    if (opts.mtime) {
                        set_times(new_fh.fd(), new_path, *opts.mtime);
                    } else if (opts.minimum_mtime) {
                        auto now = get_mtime();
                        double t = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
                        if (t < *opts.minimum_mtime) set_times(new_fh.fd(), new_path, *opts.minimum_mtime);
                    }
                    if (opts.validate_cr && r) r = opts.validate_cr(new_path);
                    result = r;
                    return r;
                }, flush);
            locked_.put_handle(std::move(fresh));
            _view_locked_handle();
            if (defer_after_release_) {
                flush_after_release_ = path_;
                replaced_ = std::move(old);
            } else {
                ErrnoGuard keep;
                old.close();  // the replaced file; its advisory lock goes with it
            }
        } catch (...) {
            // The old file is still the data file, locked and open.
            locked_.put_handle(std::move(old));
            _view_locked_handle();
            throw;
        }
    }
    if (restore_original_permissions_) _set_permissions(fh_.fd(), original_permissions_, std::nullopt);
    guard.reset();
    return result;
}

bool Base::close_or_die() {
    if (!fh_.is_open() && !locked_) return true;
    fh_ = FHUtils::FileHandle();
    try {
        locked_.close();
    } catch (const Exception::Error& e) {
        throw Exception::create(Exception::BASE_TYPE, CLOSE_ERROR_TEMPLATE, List{Value(path_), e.get("error")});
    }
    path_.clear();
    return true;
}

void Base::_finish_after_release() noexcept {
    if (!flush_after_release_.empty()) SafeFile::Replace::flush_directory_after(flush_after_release_);
    flush_after_release_.clear();
    ErrnoGuard keep;
    replaced_.close();  // the replaced file; freeing it may wait for the device
}

bool Base::save_and_close_or_die(const SaveOptions& opts) {
    std::exception_ptr save_error, close_error;
    // The save's directory flush and the close of the file it replaced come
    // after the release: the new file is whole, flushed and in place before
    // the lock goes, so the next holder reads it, and this call returns only
    // once the directory is flushed too. A waiting process need not wait for
    // them.
    struct AfterRelease {
        Base& txn;
        ~AfterRelease() {
            txn.defer_after_release_ = false;
            txn._finish_after_release();
        }
    } after_release{*this};
    defer_after_release_ = true;
    try {
        save_or_die(opts);
    } catch (...) {
        save_error = std::current_exception();
    }
    defer_after_release_ = false;
    if (opts.do_between) opts.do_between(save_error);
    try {
        close_or_die();
    } catch (...) {
        close_error = std::current_exception();
    }
    if (save_error && close_error)
        throw Exception::create(COLLECTION_TYPE,
                                {{"exceptions", Value::list({Value(Exception::get_string(save_error)),
                                                             Value(Exception::get_string(close_error))})}});
    if (close_error) std::rethrow_exception(close_error);
    if (save_error) std::rethrow_exception(save_error);
    return true;
}

Result<bool> Base::save(const SaveOptions& opts) {
    return OrDie::convert_die_to_multi_return([&] { return save_or_die(opts); });
}

Result<bool> Base::close() {
    return OrDie::convert_die_to_multi_return([&] { return close_or_die(); });
}

Result<bool> Base::save_and_close(const SaveOptions& opts) {
    return OrDie::convert_die_to_multi_return([&] { return save_and_close_or_die(opts); });
}

}  // namespace Velora::Transaction::File
