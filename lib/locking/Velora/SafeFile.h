// Velora::SafeFile: exclusive access to shared data files.
//
// Exclusive access takes three steps, released in reverse order:
//   1. the lock file ("<data path>.lock") beside the data file, installed
//      atomically by hard-linking a complete temporary file that names this
//      process; a waiter breaks a lock whose owner is dead, that stays empty,
//      or that outlived the wait limit while nobody holds the data file's
//      advisory lock;
//   2. the opening of the data file;
//   3. an advisory whole-file lock (flock) on the open handle, shared for
//      reading and exclusive for writing.
// safeopen / safesysopen take all three and return a LockResult that the caller
// hands back to safeclose on every way out. Processes, not threads, compete.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Velora/Errors/Locking.h"
#include "Velora/Exception.h"
#include "Velora/FHUtils/FileHandle.h"
#include "Velora/SafeFileLock.h"

namespace Velora::SafeFile {

// ---- constants --------------------------------------------------------------
inline constexpr std::size_t MAX_LOCK_FILE_LENGTH = 225;
inline constexpr int MAX_LOCK_CREATE_ATTEMPTS = 90;  // at most 89 attempts
inline constexpr int NO_PERM_TO_WRITE_TO_DOTLOCK_DIR = -1;
inline constexpr int DOUBLE_LOCK_DETECTED = 4096;
inline constexpr int CREATE_FCNTL_VALUE = O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK;  // 2241
inline constexpr mode_t LOCK_FILE_PERMS = 0644;
inline constexpr int UNLOCK_FCNTL_VALUE = LOCK_UN;
inline constexpr double TIME_BETWEEN_DOTLOCK_CHECKS = 0.3;
inline constexpr int DEFAULT_LOCK_WAIT_TIME = 196;
inline constexpr int MAX_LOCK_WAIT_TIME = 400;
inline constexpr int INOTIFY_FILE_DISAPPEARED = 2;

inline constexpr std::string_view LOCK_SUFFIX = ".lock";
inline constexpr std::string_view HASHED_LOCK_SUFFIX = ".lock";
// Characters that refuse a path outright, and those that mark a mode prefix.
inline constexpr std::string_view FORBIDDEN_PATH_CHARS{"\0\n\r|", 4};
inline constexpr std::string_view LOCK_NAME_CHARS = "<>";
// The one-character release text that stands for a skipped lock file.
inline constexpr std::string_view SKIPPED_LOCK_TEXT = "1";
// Its presence (under the installation root) turns verbose lock diagnostics on.
inline constexpr std::string_view VERBOSE_LOCKS_MARKER = "/var/corvinex/.verbose_locks";

// The six accepted textual open modes; "<" is the default.
inline constexpr std::string_view OPEN_MODES[] = {"<", ">", ">>", "+<", "+>", "+>>"};
inline constexpr std::string_view DEFAULT_OPEN_MODE = "<";
inline constexpr std::string_view WRITE_MODE_CHARS = ">+";

// The title suffix while a process waits for a lock file.
inline constexpr std::string_view WAIT_TITLE = " - waiting for lock";

// Error types.
inline constexpr Exception::Type TIMEOUT_TYPE = Errors::TIMEOUT;
inline constexpr Exception::Type FLOCK_ERROR_TYPE = Errors::IO_FLOCK;
inline constexpr Exception::Type RENAME_ERROR_TYPE = Errors::IO_RENAME;  // shared with Velora::Autodie
inline constexpr Exception::Type LOCK_FAILURE_TYPE = Errors::IO_LOCK_NOT_OBTAINED;
inline constexpr Exception::Type LINK_ERROR_TYPE = Errors::IO_LINK;
inline constexpr Exception::Type RECORD_WRITE_ERROR_TYPE = Errors::IO_FILE_WRITE;

// ---- process-wide settings (set for the duration of a call with Setting) ----
// Wait limit for lock files in seconds; 0 means "from the data file's size".
extern int LOCK_WAIT_TIME;
// Advisory-lock wait: at most this long, checking this often.
extern double MAX_FLOCK_WAIT;
extern double TIME_BETWEEN_FLOCK_CHECKS;
// Skip the lock file when its directory is not writable.
extern bool SKIP_DOTLOCK_WHEN_NO_PERMS;
// Do not warn when a numeric open fails.
extern bool SKIP_WARN_ON_OPEN_FAIL;

// The limits of one lock: each defaults to the process-wide setting above as
// it stands when the options are made, so a caller that wants other limits
// passes them here instead of changing the setting around its call.
struct LockOptions {
    // Wait limit for the lock file in seconds; 0 means "from the data file's size".
    int wait_time = LOCK_WAIT_TIME;
    // Advisory-lock wait: at most this long, checking this often.
    double max_flock_wait = MAX_FLOCK_WAIT;
    double time_between_flock_checks = TIME_BETWEEN_FLOCK_CHECKS;
    // Skip the lock file when its directory is not writable.
    bool skip_lock_file_when_no_perms = SKIP_DOTLOCK_WHEN_NO_PERMS;
};

// Sets a process-wide setting for the life of the object, then restores it.
template <typename T>
class Setting {
public:
    Setting(T& slot, T value) : slot_(slot), old_(slot) { slot_ = value; }
    ~Setting() { slot_ = old_; }
    Setting(const Setting&) = delete;
    Setting& operator=(const Setting&) = delete;

private:
    T& slot_;
    T old_;
};

// What a locking call gives back. Locked and Skipped are true; the caller hands
// a true result back to safeclose / safeunlock.
class LockResult {
public:
    enum class Status { Refused, DoubleLock, Skipped, Locked };
    LockResult() = default;
    static LockResult refused() { return LockResult(Status::Refused, nullptr); }
    static LockResult double_lock() { return LockResult(Status::DoubleLock, nullptr); }
    static LockResult skipped() { return LockResult(Status::Skipped, nullptr); }
    static LockResult locked(std::shared_ptr<SafeFileLock> l) { return LockResult(Status::Locked, std::move(l)); }

    Status status() const noexcept { return status_; }
    bool is_locked() const noexcept { return status_ == Status::Locked; }
    bool is_skipped() const noexcept { return status_ == Status::Skipped; }
    explicit operator bool() const noexcept { return is_locked() || is_skipped(); }
    const std::shared_ptr<SafeFileLock>& lock() const noexcept { return lock_; }

private:
    LockResult(Status s, std::shared_ptr<SafeFileLock> l) : status_(s), lock_(std::move(l)) {}
    Status status_ = Status::Refused;
    std::shared_ptr<SafeFileLock> lock_;
};

// ---- lock file only -------------------------------------------------------
// Takes the lock file of a data path (no data file is opened). Nothing when the
// path was refused, the lock was skipped or this process holds it already.
std::shared_ptr<SafeFileLock> safelock(const std::string& path, const LockOptions& options = {});
std::shared_ptr<SafeFileLock> safelock_skip_dotlock_if_not_root(const std::string& path);
// Releases a lock file; true when it was released or there was nothing to release.
bool safeunlock(const std::shared_ptr<SafeFileLock>& lock);
bool safeunlock(const LockResult& lock);
bool safeunlock(std::string_view lock_path);

// ---- locked open and close ------------------------------------------------
// Opens `path` with a textual mode ("<", ">", ">>", "+<", "+>", "+>>") under
// the lock file and the advisory lock. `fh` receives the handle. A false
// result means nothing was opened (a warning was written).
LockResult safeopen(FHUtils::FileHandle& fh, std::string_view mode, const std::string& path,
                    const LockOptions& options = {});
// The mode may lead the path in one text (">file"); no mode means "<".
LockResult safeopen(FHUtils::FileHandle& fh, std::string_view mode_and_path);
LockResult safeopen_skip_dotlock_if_not_root(FHUtils::FileHandle& fh, std::string_view mode, const std::string& path);

// System-level open with numeric flags (only O_RDONLY, O_WRONLY, O_RDWR, O_CREAT,
// O_EXCL, O_APPEND, O_TRUNC and O_NONBLOCK are kept). With `perms`, the file
// gets exactly those bits (masked to 0777); without, 0666 under the umask.
LockResult safesysopen(FHUtils::FileHandle& fh, const std::string& path, long flags, std::optional<mode_t> perms = std::nullopt,
                       const LockOptions& options = {});
// Flags as decimal text; anything else is refused.
LockResult safesysopen(FHUtils::FileHandle& fh, const std::string& path, std::string_view flags,
                       std::optional<mode_t> perms = std::nullopt, const LockOptions& options = {});
LockResult safesysopen_no_warn_on_fail(FHUtils::FileHandle& fh, const std::string& path, long flags,
                                       std::optional<mode_t> perms = std::nullopt, const LockOptions& options = {});
LockResult safesysopen_skip_dotlock_if_not_root(FHUtils::FileHandle& fh, const std::string& path, long flags,
                                                std::optional<mode_t> perms = std::nullopt);

// Closes `fh` and opens it again on `path` with `mode`, then takes the advisory
// lock; the lock file is the caller's. False when the open failed.
bool safereopen(FHUtils::FileHandle& fh, std::string_view mode, const std::string& path,
                const LockOptions& options = {});

// Runs `callback` while both locks are held, releases the advisory lock, closes
// `fh` and releases the lock file. True when both the close and
// the release succeeded.
bool safeclose(FHUtils::FileHandle& fh, const LockResult& lock, const std::function<void()>& callback = {});

// Whether the lock file of `path` names a live process.
bool is_locked(const std::string& path);

}  // namespace Velora::SafeFile
