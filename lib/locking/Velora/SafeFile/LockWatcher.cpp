#include "Velora/SafeFile/LockWatcher.h"

#include <sys/stat.h>

#include "Velora/Errno.h"

namespace Velora::SafeFile {

LockWatcher::LockWatcher(std::string lock_path) : path_(std::move(lock_path)) { reload_from_disk(); }

void LockWatcher::reload_from_disk() {
    ErrnoGuard guard;
    struct stat st {};
    std::optional<FileIdentity> now;
    off_t size = 0;
    uid_t uid = 0;
    bool regular = false;
    // The lock path itself: a link there is judged as the link, never its target.
    // A file without links is being removed: the name may still lead to it for
    // a moment after the removal's notice, but it is no lock any more.
    if (::lstat(path_.c_str(), &st) == 0 && st.st_nlink > 0) {
        now = FileIdentity::of(st);
        size = st.st_size;
        uid = st.st_uid;
        regular = S_ISREG(st.st_mode);
    }
    changed_ = now.has_value() != identity_.has_value() || (now && !(*now == *identity_)) || size != size_;
    identity_ = now;
    size_ = size;
    uid_ = uid;
    regular_ = regular;
}

}  // namespace Velora::SafeFile
