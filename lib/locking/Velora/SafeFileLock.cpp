/*
 * Keeps the state of one lock file: its path, the data path, the open handle and the identity read
 * through it. A lock is either built around a descriptor at once, or made from paths alone and
 * given its descriptor after the lock file is installed. The static functions write and parse the
 * text record that names the owner, and need no lock object. Status queries prefer the open
 * handle, so they describe the file held even if the path has since come to name another.
 */
#include "Velora/SafeFileLock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "SafeFile/internal.h"
#include "Velora/Errno.h"
#include "Velora/Exception.h"
#include "Velora/SafeFile.h"
#include "Velora/Sys/Io.h"

namespace Velora {

std::shared_ptr<SafeFileLock> SafeFileLock::create(std::string lock_path, std::optional<int> fh,
                                                   std::optional<std::string> locked_path) {
    // The record goes in before the handle takes the descriptor, since a failed write closes the
    // raw descriptor itself. It also precedes refresh_identity, because writing changes the
    // modification time that the identity includes. A negative descriptor counts as none.
    if (fh && *fh >= 0) write_lock_contents(*fh, lock_path);
    std::shared_ptr<SafeFileLock> lock(new SafeFileLock);
    lock->path_ = std::move(lock_path);
    if (fh && *fh >= 0) {
        lock->fh_ = FHUtils::FileHandle(*fh, lock->path_);
        lock->has_fh_ = true;
    }
    lock->locked_path_ = std::move(locked_path);
    lock->refresh_identity();
    return lock;
}

// Looks at no file, so the identity stays empty until a handle is set after the lock.
std::shared_ptr<SafeFileLock> SafeFileLock::new_before_lock(std::string lock_path, std::string locked_path) {
    std::shared_ptr<SafeFileLock> lock(new SafeFileLock);
    lock->path_ = std::move(lock_path);
    lock->locked_path_ = std::move(locked_path);
    return lock;
}

SafeFileLock::~SafeFileLock() = default;  // the handle closes itself, keeping errno

void SafeFileLock::refresh_identity() {
    // A failed stat clears the identity, so one from an earlier file is never kept.
    if (auto st = stat_ar()) identity_ = FileIdentity::of(*st);
    else identity_.reset();
}

SafeFileLock& SafeFileLock::set_filehandle_and_unlinker_after_lock(int fh,
                                                                  std::unique_ptr<SafeFile::detail::_temp> unlinker) {
    // With an unchanged number the handle stays, because assigning a new one would close the very
    // descriptor it is meant to hold.
    if (fh_.fd() != fh) fh_ = FHUtils::FileHandle(fh, path_);  // the one held before closes
    has_fh_ = fh >= 0;
    refresh_identity();
    unlinker_ = std::move(unlinker);
    return *this;
}

// Unlike the setter above, this leaves the identity and the unlinker as they were.
SafeFileLock& SafeFileLock::set_filehandle(int fh) {
    fh_.release();  // handed over, not closed
    fh_ = FHUtils::FileHandle(fh, path_);
    has_fh_ = fh >= 0;
    return *this;
}

void SafeFileLock::drop_unlinker() noexcept { unlinker_.reset(); }

const std::string& SafeFileLock::get_path_to_file_being_locked() const {
    if (!locked_path_) throw PlainError(NO_DATA_PATH_ERROR);
    return *locked_path_;
}

std::optional<ino_t> SafeFileLock::get_inode() const noexcept {
    if (!identity_) return std::nullopt;
    return identity_->ino;
}

std::optional<struct timespec> SafeFileLock::get_mtime() const noexcept {
    if (!identity_) return std::nullopt;
    return identity_->mtime;
}

std::optional<struct stat> SafeFileLock::stat_ar() const {
    ErrnoGuard guard;
    struct stat st {};
    // The path is consulted only when no handle is open.
    if (fh_.is_open() ? ::fstat(fh_.fd(), &st) == 0 : ::stat(path_.c_str(), &st) == 0) return st;
    return std::nullopt;
}

std::optional<struct stat> SafeFileLock::lstat_ar() const {
    ErrnoGuard guard;
    struct stat st {};
    if (fh_.is_open() ? ::fstat(fh_.fd(), &st) == 0 : ::lstat(path_.c_str(), &st) == 0) return st;
    return std::nullopt;
}

bool SafeFileLock::close() noexcept {
    lines_.clear();  // after the lock file went: the waiters woken find it free
    if (has_fh_) {
        // has_fh_ stays set after a close, so a second call ends here with false.
        if (!fh_.is_open()) return false;
        return fh_.close() == 0;
    }
    drop_unlinker();
    return false;
}

std::string SafeFileLock::lock_record() {
    std::string record = std::to_string(SafeFile::detail::this_pid());
    record += RECORD_SEPARATOR;
    record += SafeFile::detail::process_title();
    record += RECORD_SEPARATOR;
    return record;
}

void SafeFileLock::write_lock_contents(int fh, const std::string& path) {
    ErrnoGuard guard;
    const std::string record = lock_record();
    ssize_t n = ::write(fh, record.data(), record.size());
    if (n >= 0) return;
    // Saved first, because close and unlink may change errno.
    int err = errno;
    ::close(fh);
    ::unlink(path.c_str());
    throw Exception::create(SafeFile::RECORD_WRITE_ERROR_TYPE,
                            Exception::with_system_error({{"path", Value(path)}}, err));
}

std::optional<LockFileRecord> SafeFileLock::fetch_lock_contents_if_exists(const std::string& lock_path,
                                                                          struct stat* st) {
    if (lock_path.empty()) throw PlainError("No lock path.");
    ErrnoGuard guard;
    // O_NOFOLLOW turns a link in the last path component into ELOOP, handled below, and O_NONBLOCK
    // keeps a FIFO at this path from blocking the open.
    FHUtils::FileHandle fh(Sys::Io::open(lock_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY),
                           lock_path);
    if (!fh.is_open()) {
        int err = errno;
        if (err == ENOENT) return std::nullopt;
        // A link in place of a lock file is no lock this system made: a record
        // without an owner, so waiters find it stale and break it (the link
        // itself, never its target).
        struct stat link {};
        // ELOOP can also come from links in the directory part, so lstat confirms that the name
        // itself is a link.
        if (err == ELOOP && ::lstat(lock_path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            if (st) *st = link;
            LockFileRecord rec;
            rec.size = static_cast<std::size_t>(link.st_size > 0 ? link.st_size : 1);
            rec.name = UNKNOWN_FIELD;
            rec.extra = UNKNOWN_FIELD;
            return rec;
        }
        throw PlainError("open(" + lock_path + "): " + errno_text(err));
    }
    LockFileRecord rec = read_lock_record(fh.fd(), lock_path, false);
    // Asks the descriptor, not the path, so the status belongs to the file just read.
    if (st) ::fstat(fh.fd(), st);
    return rec;
}

LockFileRecord SafeFileLock::read_lock_record(int fd, const std::string& lock_path, bool from_start) {
    ErrnoGuard guard;
    // At most this many bytes are read; size and fields cover only those.
    std::string buf(MAX_LOCKFILE_SIZE, '\0');
    ssize_t n;
    do {
        n = from_start ? ::pread(fd, buf.data(), buf.size(), 0) : ::read(fd, buf.data(), buf.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        int err = errno;
        throw PlainError("read(" + lock_path + "): " + errno_text(err));
    }
    buf.resize(static_cast<std::size_t>(n));

    LockFileRecord rec;
    rec.size = buf.size();
    std::string fields[3];
    std::size_t start = 0;
    // Splits at the first two newlines; the third field takes the rest. For "1234\nvelora\n" the
    // fields start at 0, 5 and 12, and the last is empty, so extra becomes "unknown".
    for (int i = 0; i < 3; ++i) {
        if (start > buf.size()) break;
        std::size_t nl = i < 2 ? buf.find('\n', start) : std::string::npos;
        if (nl == std::string::npos) {
            fields[i] = buf.substr(start);
            // One past the end stops the loop: "1234" without a newline leaves the other fields
            // empty.
            start = buf.size() + 1;
        } else {
            fields[i] = buf.substr(start, nl - start);
            start = nl + 1;
        }
    }
    if (!fields[1].empty() && fields[1].back() == '\n') fields[1].pop_back();
    const std::string& first = fields[0];
    // Text around the digits is ignored: "pid 42x" gives "42". Without digits pid stays empty.
    std::size_t d = first.find_first_of("0123456789");
    if (d != std::string::npos) {
        std::size_t e = first.find_first_not_of("0123456789", d);
        rec.pid = first.substr(d, e == std::string::npos ? std::string::npos : e - d);
    }
    rec.name = fields[1].empty() ? UNKNOWN_FIELD : fields[1];
    rec.extra = fields[2].empty() ? UNKNOWN_FIELD : fields[2];
    return rec;
}

}  // namespace Velora
