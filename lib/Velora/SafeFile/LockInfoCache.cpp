#include "Velora/SafeFile/LockInfoCache.h"

namespace Velora::SafeFile {

std::optional<LockFileRecord> LockInfoCache::get(const FileIdentity& id) {
    Key key{id.dev, id.ino, id.mtime.tv_sec, id.mtime.tv_nsec};
    if (auto it = records_.find(key); it != records_.end()) return it->second;
    struct stat st {};
    std::optional<LockFileRecord> rec;
    try {
        rec = SafeFileLock::fetch_lock_contents_if_exists(path_, &st);
    } catch (const std::exception&) {
        // An unreadable lock file has no record; the wait limit decides about it.
        return std::nullopt;
    }
    if (!rec || rec->size == 0 || !(FileIdentity::of(st) == id)) return std::nullopt;
    records_.emplace(key, *rec);
    return rec;
}

}  // namespace Velora::SafeFile
