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
// The timer and the signal's handler exist only while the line does: the
// first sleep makes them, the line's end deletes the timer and gives the
// signal back the handler it had.
//
// The lock file changes at every release, so a line would have to move to each
// new one. Instead, the first in line keeps its place in the line it came
// through while it waits for the next lock file, and after it got the lock,
// until its release: the waiters behind stay asleep, and each release wakes
// about one waiter per line the releaser was first in, plus the first in line
// of the released file.
#pragma once

#include <memory>
#include <string>
#include <vector>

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

    explicit LockQueue(std::string lock_path);
    ~LockQueue();
    LockQueue(const LockQueue&) = delete;
    LockQueue& operator=(const LockQueue&) = delete;

    // Whether the process may line up at all: the timer signal is nobody
    // else's (its default action, not blocked).
    static bool usable();

    // The signal that ends a sleep in line.
    static int timer_signal();

    // Lines up for the lock file that has identity `id` and sleeps at most
    // `seconds` until first in line. Moving to a new lock file takes the new
    // place before the old one is given up, so the waiters behind follow.
    Turn wait_for_turn(const FileIdentity& id, double seconds);

    // The lock file of `id`, open for reading and writing, to read its record
    // through the descriptor the line will use; -1 when it cannot be had.
    int open_line(const FileIdentity& id);

    // First in line for the lock file of `id`.
    bool is_front_for(const FileIdentity& id) const noexcept { return front_ && id_ == id; }

    // Leaves every line (the next waiter of each moves up).
    void leave() noexcept;

    // The lines this waiter is first in, for the lock it got to hold until its
    // release; the line it only waits in is left.
    std::vector<FHUtils::FileHandle> take_lines() noexcept;

    // Lines of earlier lock files kept at most; beyond, the oldest is given up
    // (its waiters move to the next line themselves).
    static constexpr std::size_t MAX_KEPT_LINES = 4;

private:
    // The timer that ends a sleep, made by the sleeping thread at its first
    // sleep; the signal's handler before it.
    struct SleepTimer;
    bool set_timer(double seconds);
    void end_timer() noexcept;

    std::string path_;
    std::unique_ptr<SleepTimer> timer_;
    FHUtils::FileHandle fd_;  // the lock file waited for now, open for writing
    FileIdentity id_{};
    bool front_ = false;
    std::vector<FHUtils::FileHandle> kept_;  // earlier lock files whose line this waiter is first in
    FHUtils::FileHandle next_;  // opened by open_line, not yet waited in
    FileIdentity next_id_{};
};

}  // namespace Velora::SafeFile
