#include "Velora/SafeFile/LockQueue.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "internal.h"
#include "Velora/Errno.h"
#include "Velora/Sys/Io.h"

namespace Velora::SafeFile {

namespace {

// The handler of the timer signal does nothing and is installed without
// SA_RESTART, so the sleeping fcntl returns EINTR.
void on_timer_signal(int) {}

// The byte the line locks: the first of the lock file (a lock may lie past the
// end of a file, and nobody writes under it).
struct flock line_lock() {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    return fl;
}

}  // namespace

// A real-time signal that nothing else in the system uses.
int LockQueue::timer_signal() { return SIGRTMIN + 5; }

struct LockQueue::SleepTimer {
    timer_t id{};
    struct sigaction previous {};
};

bool LockQueue::usable() {
    ErrnoGuard guard;
    struct sigaction current {};
    if (::sigaction(timer_signal(), nullptr, &current) != 0) return false;
    // Somebody else's signal: stay out of its way.
    if ((current.sa_flags & SA_SIGINFO) || (current.sa_handler != SIG_DFL && current.sa_handler != on_timer_signal))
        return false;
    // A blocked signal would never end a sleep.
    sigset_t mask;
    if (::sigprocmask(SIG_BLOCK, nullptr, &mask) != 0) return false;
    return sigismember(&mask, timer_signal()) == 0;
}

LockQueue::LockQueue(std::string lock_path) : path_(std::move(lock_path)) {}

LockQueue::~LockQueue() { end_timer(); }

bool LockQueue::set_timer(double seconds) {
    if (!timer_) {
        if (seconds <= 0) return true;
        auto t = std::make_unique<SleepTimer>();
        struct sigaction action {};
        action.sa_handler = on_timer_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        if (::sigaction(timer_signal(), &action, &t->previous) != 0) return false;
        // It signals the thread that sleeps, so no other thread's call is interrupted.
        struct sigevent ev {};
        ev.sigev_notify = SIGEV_THREAD_ID;
        ev.sigev_signo = timer_signal();
        ev._sigev_un._tid = ::gettid();  // glibc names the thread field only so
        if (::timer_create(CLOCK_MONOTONIC, &ev, &t->id) != 0) {
            ::sigaction(timer_signal(), &t->previous, nullptr);
            return false;
        }
        timer_ = std::move(t);
    }
    struct itimerspec its {};
    if (seconds > 0) {
        its.it_value.tv_sec = static_cast<time_t>(seconds);
        its.it_value.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
        // Repeating: should the first expiry come before the sleep starts, the
        // next one still ends it.
        its.it_interval = its.it_value;
    }
    return ::timer_settime(timer_->id, 0, &its, nullptr) == 0;
}

void LockQueue::end_timer() noexcept {
    if (!timer_) return;
    ErrnoGuard guard;
    // A signal the timer sent was delivered when the call it ended returned;
    // once the timer is gone, none can come after the handler goes back.
    ::timer_delete(timer_->id);
    ::sigaction(timer_signal(), &timer_->previous, nullptr);
    timer_.reset();
}

namespace {

// For reading (the record) and writing (a write lock needs it); nothing is written.
FHUtils::FileHandle open_lock_file(const std::string& path) {
    return FHUtils::FileHandle(Sys::Io::open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY), path);
}

}  // namespace

int LockQueue::open_line(const FileIdentity& id) {
    ErrnoGuard guard;
    if (fd_.is_open() && id_ == id) return fd_.fd();
    if (next_.is_open() && next_id_ == id) return next_.fd();
    next_.close();
    FHUtils::FileHandle fh = open_lock_file(path_);
    struct stat st {};
    if (!fh.is_open() || ::fstat(fh.fd(), &st) != 0 || !S_ISREG(st.st_mode) || !(FileIdentity::of(st) == id))
        return -1;
    next_ = std::move(fh);
    next_id_ = id;
    return next_.fd();
}

LockQueue::Turn LockQueue::wait_for_turn(const FileIdentity& id, double seconds) {
    ErrnoGuard guard;
    struct flock fl = line_lock();
    if (!fd_.is_open() || !(id_ == id)) {
        FHUtils::FileHandle fh;
        if (next_.is_open() && next_id_ == id) {
            fh = std::move(next_);
        } else {
            next_.close();
            fh = open_lock_file(path_);
            if (!fh.is_open()) return errno == ENOENT ? Turn::Moved : Turn::Unavailable;
            struct stat st {};
            if (::fstat(fh.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return Turn::Unavailable;
            if (!(FileIdentity::of(st) == id)) return Turn::Moved;
        }
        // The new place is taken before the old one goes.
        const bool front = ::fcntl(fh.fd(), F_OFD_SETLK, &fl) == 0;
        if (!front && errno != EAGAIN && errno != EACCES) return Turn::Unavailable;
        if (front_) {
            // Those behind in the old line sleep on until this waiter's release.
            if (kept_.size() >= MAX_KEPT_LINES) kept_.erase(kept_.begin());
            kept_.push_back(std::move(fd_));
        }
        fd_ = std::move(fh);
        id_ = id;
        front_ = front;
        if (front) return Turn::Front;
    } else if (front_) {
        return Turn::Front;
    }
    if (!set_timer(seconds)) return Turn::Unavailable;
    const int rc = ::fcntl(fd_.fd(), F_OFD_SETLKW, &fl);
    const int err = errno;
    set_timer(0);
    if (rc == 0) {
        front_ = true;
        return Turn::Front;
    }
    return err == EINTR ? Turn::StillWaiting : Turn::Unavailable;
}

void LockQueue::leave() noexcept {
    end_timer();
    fd_.close();
    next_.close();
    kept_.clear();
    front_ = false;
}

std::vector<FHUtils::FileHandle> LockQueue::take_lines() noexcept {
    std::vector<FHUtils::FileHandle> lines = std::move(kept_);
    kept_.clear();
    if (front_) lines.push_back(std::move(fd_));
    fd_.close();
    next_.close();
    front_ = false;
    return lines;
}

}  // namespace Velora::SafeFile
