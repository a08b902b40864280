// Velora::SafeFile::LockWatcher: the last look at a lock file.
//
// Keeps the lock file's identity, size and owner user id from the latest
// status request, and whether that look differed from the one before.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "Velora/SafeFileLock.h"

namespace Velora::SafeFile {

class LockWatcher {
public:
    // Takes the first look at once.
    explicit LockWatcher(std::string lock_path);

    // Looks again; `changed` tells whether the file differs from the last look.
    void reload_from_disk();

    // Empty while the lock file is missing.
    const std::optional<FileIdentity>& identity() const noexcept { return identity_; }
    bool exists() const noexcept { return identity_.has_value(); }
    off_t size() const noexcept { return size_; }
    uid_t uid() const noexcept { return uid_; }
    // Whether the lock path is a regular file (only one can hold a record).
    bool regular() const noexcept { return regular_; }
    bool changed() const noexcept { return changed_; }
    const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
    std::optional<FileIdentity> identity_;
    off_t size_ = 0;
    uid_t uid_ = 0;
    bool regular_ = false;
    bool changed_ = false;
};

}  // namespace Velora::SafeFile
