#include "Velora/Sys/Io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "Velora/Errno.h"
#include "Velora/Hooks.h"

namespace Velora::Sys::Io {

namespace {

template <typename Call>
auto retry(Call call) noexcept {
    decltype(call()) rc;
    do rc = call();
    while (rc < 0 && errno == EINTR);
    return rc;
}

// Closes `fd` keeping errno (a failed close after a failure is not news).
void close_keeping_errno(int fd) noexcept {
    int e = errno;
    ::close(fd);
    errno = e;
}

// `open_flags` are the flags the descriptor was opened with: F_SETFL changes
// only status flags, all of which the open set from them, so one call clears
// O_NONBLOCK without asking for the others.
int check_regular(int fd, int open_flags, bool keep_nonblock) noexcept {
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0) err = errno;
    else if (!S_ISREG(st.st_mode)) err = NOT_REGULAR;
    else if (!keep_nonblock && ::fcntl(fd, F_SETFL, open_flags & ~O_NONBLOCK) != 0) err = errno;
    if (err) {
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

std::string base_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "<dir>/.<base>.<pid>.<n>.new": hidden, beside the target (same file
// system, so the rename is atomic), unique within this process by a counter and
// across processes by the pid. A long base is cut so the name stays legal.
std::string temp_name(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    const std::string dir = directory_of(path);
    std::string base = base_of(path);
    const std::string tail = "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".new";
    if (base.size() + tail.size() + 1 > 255) base.resize(255 - tail.size() - 1);
    return (path.find('/') == std::string::npos ? std::string() : dir + "/") + "." + base + tail;
}

constexpr int MAX_NAME_ATTEMPTS = 100;

}  // namespace

std::string error_text(int err) {
    if (err == NOT_REGULAR) return "not a regular file";
    return std::strerror(err);
}

int open(const std::string& path, int flags, mode_t mode) noexcept {
    return retry([&] { return ::open(path.c_str(), flags, mode); });
}

int openat(int dirfd, const std::string& path, int flags, mode_t mode) noexcept {
    return retry([&] { return ::openat(dirfd, path.c_str(), flags, mode); });
}

ssize_t read(int fd, void* buf, std::size_t n) noexcept {
    return retry([&] { return ::read(fd, buf, n); });
}

ssize_t pread(int fd, void* buf, std::size_t n, off_t offset) noexcept {
    return retry([&] { return ::pread(fd, buf, n, offset); });
}

ssize_t write(int fd, const void* buf, std::size_t n) noexcept {
    return retry([&] { return ::write(fd, buf, n); });
}

int fsync(int fd) noexcept {
    return retry([&] { return ::fsync(fd); });
}

int fdatasync(int fd) noexcept {
    return retry([&] { return ::fdatasync(fd); });
}

bool write_all(int fd, std::string_view bytes) noexcept {
    ErrnoOnFailure keep;
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0) return keep.fail(errno);
        if (n == 0) return keep.fail(EIO);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

int open_regular_for_read(const std::string& path, int extra_flags) noexcept {
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | extra_flags;
    int fd = open(path, flags);
    return fd < 0 ? -1 : check_regular(fd, flags, extra_flags & O_NONBLOCK);
}

int open_regular_for_read_at(int dirfd, const std::string& path, int extra_flags) noexcept {
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | extra_flags;
    int fd = openat(dirfd, path, flags);
    return fd < 0 ? -1 : check_regular(fd, flags, extra_flags & O_NONBLOCK);
}

int open_regular(const std::string& path, int flags, mode_t mode) noexcept {
    // An exclusive create makes the regular file it opens (no link is
    // followed, nothing that was there is opened): nothing to check.
    if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL))
        return open(path, flags | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
    const int all = flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = open(path, all, mode);
    return fd < 0 ? -1 : check_regular(fd, all, flags & O_NONBLOCK);
}

bool has_one_name(int fd) noexcept {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_nlink == 1;
}

bool read_all(int fd, std::string& out, std::size_t max_bytes) noexcept {
    ErrnoOnFailure keep;
    out.clear();
    try {
        struct stat st {};
        std::size_t want = 4096;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return keep.fail(EFBIG);
            want = static_cast<std::size_t>(st.st_size) + 1;  // +1 sees the end in one read
        }
        std::size_t used = 0;
        while (true) {
            if (out.size() - used < want) out.resize(used + want);
            ssize_t n = read(fd, out.data() + used, out.size() - used);
            if (n < 0) {
                int e = errno;
                out.clear();
                return keep.fail(e);
            }
            if (n == 0) break;
            used += static_cast<std::size_t>(n);
            if (used > max_bytes) {
                out.clear();
                return keep.fail(EFBIG);
            }
            want = used < 65536 ? 4096 : used / 2;  // grown by half: linear overall
        }
        out.resize(used);
    } catch (...) {  // out of memory
        out.clear();
        return keep.fail(ENOMEM);
    }
    return true;
}

bool read_regular_file(const std::string& path, std::string& out, std::size_t max_bytes, int extra_flags) noexcept {
    ErrnoOnFailure keep;
    out.clear();
    int fd = open_regular_for_read(path, extra_flags);
    if (fd < 0) return keep.fail(errno);
    bool ok = read_all(fd, out, max_bytes);
    int e = errno;
    ::close(fd);
    return ok ? true : keep.fail(e);
}

std::string directory_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool flush_directory_of(const std::string& path) noexcept {
    ErrnoOnFailure keep;
    try {
        int fd = open(directory_of(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return keep.fail(errno);
        int rc = fsync(fd);
        int e = errno;
        ::close(fd);
        return rc == 0 ? true : keep.fail(e);
    } catch (...) {
        return keep.fail(ENOMEM);
    }
}

// Directly when the process may (a privileged one), else through its /proc entry.
int link_unnamed(int fd, const std::string& tmp) noexcept {
    if (::linkat(fd, "", AT_FDCWD, tmp.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno == EEXIST) return -1;
    char proc_path[40];
    std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, proc_path, AT_FDCWD, tmp.c_str(), AT_SYMLINK_FOLLOW);
}

namespace {

// Opens the replacement. Where the file system can, it is a file without a
// name until it is whole (`*unnamed` set): a writer killed while writing
// leaves nothing behind. Elsewhere it is a hidden name from the start.
int open_replacement(const std::string& path, mode_t mode, std::string& tmp, bool* unnamed) {
    int fd = *unnamed ? open(directory_of(path), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode & 07777) : -1;
    if (fd >= 0) return fd;
    *unnamed = false;
    for (unsigned n = 0; n < MAX_NAME_ATTEMPTS; ++n) {
        tmp = temp_name(path);
        fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 07777);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

namespace {

// Set once an unnamed file could not be given a name (no /proc, no right to
// link by descriptor): from then on the hidden name is made at once.
std::atomic<bool> g_links_fail{false};

constexpr int NAME_UNNAMED_FAILED = -1;

// One replacement of `path`: 0, an error number, or NAME_UNNAMED_FAILED when
// the whole unnamed file could not be named (nothing is left behind then).
int replace_once(const std::string& path, std::string_view bytes, mode_t mode, Durability durability,
                 bool unnamed) {
    std::string tmp;
    int fd = open_replacement(path, mode, tmp, &unnamed);
    if (fd < 0) return errno;
    auto fail = [&](int e) {
        close_keeping_errno(fd);
        if (!tmp.empty()) ::unlink(tmp.c_str());
        return e;
    };
    // The umask narrowed the creation's mode; the file gets exactly `mode`,
    // never more than it was created with.
    if (::fchmod(fd, mode & 07777) != 0) return fail(errno);
    if (!write_all(fd, bytes)) return fail(errno);
    if (durability == Durability::Durable && fdatasync(fd) != 0) return fail(errno);
    if (unnamed) {
        // Named only now that it is whole; the rename below puts it in place.
        int rc = -1;
        for (unsigned n = 0; n < MAX_NAME_ATTEMPTS && rc != 0; ++n) {
            tmp = temp_name(path);
            rc = link_unnamed(fd, tmp);
            if (rc != 0 && errno != EEXIST) break;
        }
        if (rc != 0) {
            const int e = errno;
            ::close(fd);
            return e == EEXIST ? e : NAME_UNNAMED_FAILED;
        }
    }
    if (::close(fd) != 0 && errno != EINTR) {
        const int e = errno;
        ::unlink(tmp.c_str());
        return e;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        return e;
    }
    if (durability == Durability::Durable && !flush_directory_of(path))
        Hooks::warn("The directory of “" + path + "” could not be flushed after it was replaced: " +
                    error_text(errno));
    return 0;
}

}  // namespace

bool write_file_atomically(const std::string& path, std::string_view bytes, mode_t mode,
                           Durability durability) noexcept {
    ErrnoOnFailure keep;
    try {
        int rc = replace_once(path, bytes, mode, durability, !g_links_fail.load(std::memory_order_relaxed));
        if (rc == NAME_UNNAMED_FAILED) {
            g_links_fail.store(true, std::memory_order_relaxed);
            rc = replace_once(path, bytes, mode, durability, false);  // written again under a hidden name
        }
        return rc == 0 ? true : keep.fail(rc);
    } catch (...) {
        return keep.fail(ENOMEM);
    }
}

}  // namespace Velora::Sys::Io
