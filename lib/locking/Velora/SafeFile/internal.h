// Velora::SafeFile internals, shared by the lock file code beside it
// (SafeFile, SafeFileLock, SafeFile/Replace, SafeFile/LockedFile) and its tests.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Velora/Exception.h"
#include "Velora/FHUtils/FileHandle.h"
#include "Velora/SafeFile.h"
#include "Velora/SafeFileLock.h"
#include "Velora/Sys/Pid.h"

namespace Velora::SafeFile {

// Waiters line up behind each other (SafeFile/LockQueue.h); off, a process
// waits the plain way, as processes without the line do.
extern bool LINE_UP_WAITERS;

namespace detail {

// This process's id, as the kernel has it now (see Velora/Sys/Pid.h).
inline pid_t this_pid() noexcept { return Sys::Pid::current(); }

// A file time as seconds and nanoseconds ("1700000000.000000001").
std::string ts_text(const struct timespec& ts);

// A clock read without a system call (the vDSO), for intervals only.
double monotonic_seconds() noexcept;

// Removes one temporary lock name when it goes (keeping errno).
class _temp {
public:
    // `quiet`: a failed removal is not warned of (the lock file is skipped
    // where it cannot be made).
    _temp(std::string path, bool quiet);
    ~_temp();
    _temp(const _temp&) = delete;
    _temp& operator=(const _temp&) = delete;
    const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
    bool quiet_;
    pid_t pid_;
};

std::string _calculate_lockfile(const std::string& path);
std::string _getdir(const std::string& path);
// A fresh name beside `path` for a temporary or replacement file (kept within
// the 255-byte name limit).
std::string _temp_name(const std::string& path);
// Removes the temporary and replacement names of `path` (and of its lock file)
// whose process is gone: what a writer killed inside a save left. Only for a
// holder of the path's lock; names of live processes stay.
void _remove_dead_temp_names(const std::string& path);
bool _path_is_refused(std::string_view path);

LockResult _safelock(const std::string& path, const LockOptions& options = {});

struct TempLockFile {
    int status = 0;  // 1 made, 0 failed, -1 skip the lock
    std::string path;
    FHUtils::FileHandle fd;  // the temporary lock file, open for writing
    int error = 0;
};
TempLockFile _write_temp_lock_file(const std::string& lock_path, bool skip_when_no_perms);
// (1, fd) or (0, errno).
std::pair<int, int> _create_lockfile(const std::string& path);
// true installed, false the lock path exists; raises on other failures.
bool _try_to_install_lockfile(const std::string& temp_path, const std::string& lock_path);

// Whether a lock path found free gets an unnamed lock file linked into place
// (SafeFile/LockWaiter); off once linking one failed, or set off, the process
// makes named temporaries only.
extern bool unnamed_lock_files;

struct WaitResult {
    enum class Kind { Locked, Skipped, Failed, DoubleLock } kind;
    int value = 0;  // the descriptor, or the errno of a failure
};
// Takes the lock file of `path` (at `lock_path`), waiting for it within the
// limits of `options` (SafeFile/LockWaiter).
WaitResult _lock_wait(const std::string& path, SafeFileLock& lock, const std::string& lock_path,
                      const LockOptions& options);
// The wait limit in seconds: `wait_time`, or when 0 one from the data file's size.
int _calculate_waittime_for_file(const std::string& path, int wait_time);
bool _pid_is_alive(long pid);
bool _is_valid_pid(std::string_view value);
bool _overwrite_lockfile_if_inode_mtime_matches(const std::string& temp_path, const std::string& lock_path,
                                                const std::optional<FileIdentity>& expected);
void _die_if_file_is_flocked_cuz_already_waited_a_while(const std::string& path, long waited);
Exception::Error _timeout_exception(const std::string& path, double seconds);

// Verbose lock diagnostics: decided once per process from the marker file.
bool verbose_diagnostics();
void reset_verbose_diagnostics();  // for tests

// The process title (what ps shows) and setting it.
const std::string& process_title();
void set_process_title(const std::string& title);

// Open modes.
bool _is_textual_open_mode(std::string_view mode);
bool _is_write_open_mode(std::string_view mode);
bool _is_write_open_flags(int flags);
std::optional<int> _sanitize_open_mode(std::string_view digits);
int _sanitize_open_flags(long flags);
std::optional<Exception::Error> _do_flock_or_return_exception(int fh, bool write, const std::string& path,
                                                              const LockOptions& options);
// safeclose, also giving the errno of a failed close of the handle (0 when it closed).
bool _safeclose(FHUtils::FileHandle& fh, const LockResult& lock, const std::function<void()>& callback,
                int& close_errno);

}  // namespace detail

}  // namespace Velora::SafeFile
