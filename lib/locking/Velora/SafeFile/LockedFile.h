// Velora::SafeFile::LockedFile: a data file open under its lock file and its
// advisory lock, as one owning object.
//
// It holds what safeopen / safesysopen gave (the handle and the lock) and
// releases both in reverse order (advisory lock, handle, lock file) through
// safeclose: from close(), which reports a failed release, or from its
// destructor, which never raises. Only the process that took the locks
// releases them: in a forked child the destructor closes its copy of the
// descriptor and leaves the parent's locks alone.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Velora/FHUtils/FileHandle.h"
#include "Velora/SafeFile.h"

namespace Velora::SafeFile {

class LockedFile {
public:
    LockedFile() noexcept = default;
    // Takes a handle and the lock safeopen / safesysopen gave for it.
    LockedFile(FHUtils::FileHandle fh, LockResult lock) noexcept;
    // safeopen(mode, path); empty (false) when nothing was opened.
    static LockedFile open(std::string_view mode, const std::string& path, const LockOptions& options = {});
    // safesysopen; with `warn_on_fail` false, safesysopen_no_warn_on_fail.
    static LockedFile sysopen(const std::string& path, long flags, std::optional<mode_t> perms = std::nullopt,
                              bool warn_on_fail = true, const LockOptions& options = {});

    LockedFile(LockedFile&& other) noexcept;
    LockedFile& operator=(LockedFile&& other) noexcept;
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    ~LockedFile();

    // True while a lock (or a skipped lock file) is held.
    explicit operator bool() const noexcept { return static_cast<bool>(lock_); }
    const LockResult& lock() const noexcept { return lock_; }
    FHUtils::FileHandle& fh() noexcept { return fh_; }
    const FHUtils::FileHandle& fh() const noexcept { return fh_; }
    const std::string& path() const noexcept { return fh_.path(); }

    // Runs `callback` while both locks are held, then releases everything.
    // Raises IO::UnlockError (path, error, errno) when the handle could not be
    // closed or the lock file not released; either way nothing is held after.
    void close(const std::function<void()>& callback = {});
    // Gives the process's end the locks: the descriptor is forgotten (the
    // advisory lock ends with the process) and the lock file is left to be
    // found stale.
    void abandon() noexcept;

    // The handle alone, for code that changes which file it names while the
    // lock file stays held (an atomic replacement): take it, then put the
    // handle that now holds the advisory lock.
    FHUtils::FileHandle take_handle() noexcept;
    void put_handle(FHUtils::FileHandle fh) noexcept;

private:
    void release_quietly() noexcept;

    FHUtils::FileHandle fh_;
    LockResult lock_;
    pid_t owner_pid_ = 0;
};

}  // namespace Velora::SafeFile
