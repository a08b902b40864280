// Velora::SafeFile::LockQueue: the line of processes waiting for one lock file.
//
// Without it every waiter watches the lock file and all of them wake at each
// release to race for the link. In line, only the first waiter watches; the
// others sleep in the kernel on a byte-range lock (an open-file-description
// lock, F_OFD_SETLKW) of the lock file they wait for, and move up one at a
// time as the one before them leaves. The lock file itself, its record and the
// advisory flock that breakers of stale locks take are untouched: byte-range
// locks and flock do not see each other, and the line is only opened, never
// written, so processes that wait the plain way see nothing of it.
//
// A sleep in line ends after the given time (a timer signal interrupts it), so
// a waiter in line still looks at the lock file as often as any waiter does.
#pragma once

#include <string>

#include "Velora/FHUtils/FileHandle.h"
#include "Velora/SafeFileLock.h"

namespace Velora::SafeFile {

class LockQueue {
public:
    enum class Turn {
        Front,        // first in line for the lock file of that identity
        StillWaiting, // the time ran out; look at the lock file and line up again
        Moved,        // the lock path no longer holds that file: look again
        Unavailable,  // no line for this lock file (unwritable, no timer): wait the plain way
    };

    explicit LockQueue(std::string lock_path) : path_(std::move(lock_path)) {}

    // Whether the process may line up at all (a timer signal can be had).
    static bool usable();

    // Lines up for the lock file that has identity `id` and sleeps at most
    // `seconds` until first in line. Moving to a new lock file takes the new
    // place before the old one is given up, so the waiters behind follow.
    Turn wait_for_turn(const FileIdentity& id, double seconds);

    // First in line for the lock file of `id`.
    bool is_front_for(const FileIdentity& id) const noexcept { return front_ && id_ == id; }

    // Leaves the line (the next waiter moves up).
    void leave() noexcept;

private:
    std::string path_;
    FHUtils::FileHandle fd_;  // the lock file waited for, open for writing
    FileIdentity id_{};
    bool front_ = false;
};

}  // namespace Velora::SafeFile
