// Velora::SafeFile::LockInfoCache: the records of one lock path by file identity.
//
// A waiter looks at the lock file many times; the record of a file whose
// identity has not changed is read only once.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "Velora/SafeFileLock.h"

namespace Velora::SafeFile {

class LockInfoCache {
public:
    explicit LockInfoCache(std::string lock_path) : path_(std::move(lock_path)) {}

    // The record of the lock file with that identity; nothing when the file is
    // missing, empty, unreadable, or is no longer that file. `fd`, when not -1,
    // is that very file open for reading, which is read instead of the path.
    std::optional<LockFileRecord> get(const FileIdentity& id, int fd = -1);
    // Whether the record of that identity was read already.
    bool has(const FileIdentity& id) const;

private:
    using Key = std::tuple<dev_t, ino_t, time_t, long>;
    std::string path_;
    std::map<Key, LockFileRecord> records_;
};

}  // namespace Velora::SafeFile
