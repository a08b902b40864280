// Velora::SafeFile::LockWaiter: one wait for a lock file that another process
// holds, within the limits of a LockOptions.
//
// Each pass takes the steps in order, and any step may end the wait or start
// the next pass at once:
//   1. the limit: past it, a lock file nobody holds the data file for is
//      broken, otherwise the wait times out;
//   2. judge the owner: a lock file whose owner is gone (or that stays empty)
//      is broken; one that names this process is a double lock;
//   3. look: a free lock path is taken by link;
//   4. wait in line (SafeFile/LockQueue) behind other waiters;
//   5. wait on the watch: first in line, sleep until the lock file changes or
//      a look interval passed.
// The waiter's temporary lock file is the caller's SafeFileLock's; the waiter
// installs it.
#pragma once

#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "Velora/SafeFile.h"
#include "Velora/SafeFile/LockInfoCache.h"
#include "Velora/SafeFile/LockQueue.h"
#include "Velora/SafeFile/LockWatcher.h"
#include "Velora/SafeFileLock.h"

namespace Velora {
class Inotify;
}

namespace Velora::SafeFile {

class LockWaiter {
public:
    // What a wait ended with.
    enum class End { Installed, DoubleLock };

    // `temp_path` is the complete temporary lock file to link into place;
    // `watcher` holds the look that found the lock path taken.
    LockWaiter(const std::string& path, const std::string& lock_path, const std::string& temp_path,
               LockWatcher& watcher, const LockOptions& options);
    ~LockWaiter();
    LockWaiter(const LockWaiter&) = delete;
    LockWaiter& operator=(const LockWaiter&) = delete;

    // Waits until the lock file is this process's or names it already; raises
    // the timeout error.
    End wait();

    // The lines this waiter is first in, for the lock it got (see LockQueue).
    std::vector<FHUtils::FileHandle> take_lines() noexcept { return queue_.take_lines(); }

private:
    enum class Step { Next, Again, Installed, DoubleLock };

    Step check_limit();
    Step judge_owner();
    Step look();
    Step wait_in_line();
    Step wait_on_watch();

    bool try_install();
    bool break_lock(const std::optional<FileIdentity>& id);
    // Looks, and links when the lock path is free.
    bool look_and_install_if_free();
    // Watches the lock file now there; false when it went away meanwhile.
    bool watch_current_lock_file();

    // A watch of the lock file; removed when it goes.
    struct Watch {
        Inotify* inotify = nullptr;
        int wd = -1;
        Watch() = default;
        Watch(Inotify* in, int w) : inotify(in), wd(w) {}
        Watch(Watch&& o) noexcept;
        Watch& operator=(Watch&& o) noexcept;
        ~Watch() { drop(); }
        void drop() noexcept;
    };

    const std::string& path_;
    const std::string& lock_path_;
    const std::string& temp_path_;
    LockWatcher& watcher_;
    LockInfoCache cache_;
    LockQueue queue_;
    bool in_line_;
    const int limit_;
    const time_t start_;
    const long self_;
    // The title that shows the wait, and the one before it.
    std::string old_title_;
    Watch watch_;
    std::optional<FileIdentity> watched_;
    // The lock file whose owner was last found alive, and when.
    std::optional<FileIdentity> alive_;
    double alive_at_ = 0;
};

}  // namespace Velora::SafeFile
