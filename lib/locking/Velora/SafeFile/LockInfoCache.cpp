/*
 * Looks a record up by file identity and, on a miss, reads the lock file, keeping only a non-empty
 * record of that same file.
 */
#include "Velora/SafeFile/LockInfoCache.h"

namespace Velora::SafeFile {

namespace {
// The modification time, to the nanosecond, tells a new lock file from an old one whose inode
// number it reuses.
std::tuple<dev_t, ino_t, time_t, long> key_of(const FileIdentity& id) {
    return {id.dev, id.ino, id.mtime.tv_sec, id.mtime.tv_nsec};
}
}  // namespace

bool LockInfoCache::has(const FileIdentity& id) const { return records_.count(key_of(id)) != 0; }

std::optional<LockFileRecord> LockInfoCache::get(const FileIdentity& id, int fd) {
    const Key key = key_of(id);
    if (auto it = records_.find(key); it != records_.end()) return it->second;
    struct stat st {};
    std::optional<LockFileRecord> rec;
    try {
        if (fd >= 0) {
            rec = SafeFileLock::read_lock_record(fd, path_, true);
            st.st_dev = id.dev;  // the caller's file of that identity
            st.st_ino = id.ino;
            st.st_mtim = id.mtime;
        } else {
            rec = SafeFileLock::fetch_lock_contents_if_exists(path_, &st);
        }
    } catch (const std::exception&) {
        // An unreadable lock file has no record; the wait limit decides about it.
        return std::nullopt;
    }
    // By path, the read may have met a successor file, whose identity differs. Nothing is stored
    // then, so the next call reads again.
    if (!rec || rec->size == 0 || !(FileIdentity::of(st) == id)) return std::nullopt;
    records_.emplace(key, *rec);
    return rec;
}

}  // namespace Velora::SafeFile
