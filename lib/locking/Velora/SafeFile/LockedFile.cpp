/*
 * Pairs an open data file with its lock, so that both are given up together. The static openers
 * build an object only when the lock was granted, and the constructor notes the process that made
 * it. Explicit close throws on failure, while destruction and move assignment share a quiet path
 * that first compares process ids. Moves empty the source's lock, so one object at a time answers
 * for it.
 */
#include "Velora/SafeFile/LockedFile.h"

#include <unistd.h>

#include <utility>

#include "internal.h"
#include "Velora/Errno.h"
#include "Velora/Errors/Locking.h"
#include "Velora/Exception.h"

namespace Velora::SafeFile {

namespace {
// What IO::UnlockError says when the lock file, not the handle, failed (the
// release wrote its own warning with the details).
constexpr std::string_view LOCK_FILE_NOT_RELEASED = "its lock file could not be released";
}  // namespace

LockedFile::LockedFile(FHUtils::FileHandle fh, LockResult lock) noexcept
    : fh_(std::move(fh)), lock_(std::move(lock)), owner_pid_(detail::this_pid()) {}

LockedFile LockedFile::open(std::string_view mode, const std::string& path, const LockOptions& options) {
    FHUtils::FileHandle fh;
    LockResult lock = safeopen(fh, mode, path, options);
    if (!lock) return {};
    return LockedFile(std::move(fh), std::move(lock));
}

LockedFile LockedFile::sysopen(const std::string& path, long flags, std::optional<mode_t> perms, bool warn_on_fail,
                               const LockOptions& options) {
    FHUtils::FileHandle fh;
    LockResult lock = warn_on_fail ? safesysopen(fh, path, flags, perms, options)
                                   : safesysopen_no_warn_on_fail(fh, path, flags, perms, options);
    if (!lock) return {};
    return LockedFile(std::move(fh), std::move(lock));
}

LockedFile::LockedFile(LockedFile&& other) noexcept
    : fh_(std::move(other.fh_)), lock_(std::exchange(other.lock_, LockResult())), owner_pid_(other.owner_pid_) {}

// Without the self test an object assigned to itself would release its own lock. In `f =
// LockedFile::open(...)` the new file is locked before the old one is released.
LockedFile& LockedFile::operator=(LockedFile&& other) noexcept {
    if (this != &other) {
        release_quietly();
        fh_ = std::move(other.fh_);
        lock_ = std::exchange(other.lock_, LockResult());
        // Copied, not asked anew: a move inside a forked child must not make the child the owner.
        owner_pid_ = other.owner_pid_;
    }
    return *this;
}

LockedFile::~LockedFile() { release_quietly(); }

void LockedFile::release_quietly() noexcept {
    if (!lock_ && !fh_.is_open()) return;
    if (::getpid() != owner_pid_) {
        // A forked child: its copy of the descriptor goes, the parent's locks stay.
        ErrnoGuard keep;
        fh_.close();
        lock_ = LockResult();
        return;
    }
    try {
        int err = 0;
        detail::_safeclose(fh_, lock_, {}, err);
    } catch (...) {
        // Releasing never raises from here; safeclose warned of what failed.
    }
    lock_ = LockResult();
}

void LockedFile::close(const std::function<void()>& callback) {
    if (!lock_ && !fh_.is_open()) return;
    // Copied before the release works on the handle; a skipped lock file may leave no lock object
    // to ask.
    std::string path = fh_.path().empty() && lock_.lock() ? lock_.lock()->get_path_to_file_being_locked() : fh_.path();
    // The member is empty before the callback runs, so the object already tests false inside it.
    LockResult lock = std::exchange(lock_, LockResult());
    int err = 0;
    bool ok = detail::_safeclose(fh_, lock, callback, err);
    if (ok) return;
    Map params;
    params.set("path", Value(path));
    // A zero err means the handle closed but the lock file stayed, so no errno is reported.
    params.set("error", Value(err ? errno_text(err) : std::string(LOCK_FILE_NOT_RELEASED)));
    if (err) params.set("errno", Value(err));
    throw Exception::create(Errors::IO_UNLOCK, params);
}

void LockedFile::abandon() noexcept {
    fh_.release();
    lock_ = LockResult();
}

// The lock stays set, so destruction before put_handle still goes through _safeclose.
FHUtils::FileHandle LockedFile::take_handle() noexcept { return std::move(fh_); }

void LockedFile::put_handle(FHUtils::FileHandle fh) noexcept { fh_ = std::move(fh); }

}  // namespace Velora::SafeFile
