#include "Velora/Autodie.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "Velora/Errno.h"
#include "Velora/FileUtils/Attr.h"
#include "Velora/Sys/Io.h"

namespace Velora::Autodie {

namespace {

std::string octal(mode_t mode) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0%o", static_cast<unsigned>(mode));
    return buf;
}

// Open flags of a mode, or -1 for a mode that is not one.
int mode_flags(std::string_view mode) noexcept {
    if (mode == MODE_READ) return O_RDONLY;
    if (mode == MODE_WRITE) return O_WRONLY | O_CREAT | O_TRUNC;
    if (mode == MODE_APPEND) return O_WRONLY | O_CREAT | O_APPEND;
    if (mode == MODE_READ_WRITE) return O_RDWR;
    if (mode == MODE_READ_WRITE_TRUNCATE) return O_RDWR | O_CREAT | O_TRUNC;
    if (mode == MODE_READ_APPEND) return O_RDWR | O_CREAT | O_APPEND;
    return -1;
}

bool exists_impl(const std::string& path, struct ::stat* status, bool follow) {
    ErrnoGuard keep;
    struct ::stat st {};
    int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    int err = errno;
    if (rc == 0) {
        if (status) *status = st;
        return true;
    }
    if (err == ENOENT) return false;
    detail::raise_io(STAT_ERROR, err, path);
}

}  // namespace

namespace detail {
void raise_io(std::string_view type, int err, const std::string& path, Exception::Params extra) {
    Map params = Exception::with_system_error({{"path", Value(path)}}, err);
    for (const auto& [k, v] : extra) params.set(k, v);
    throw Exception::create(type, params);
}
}  // namespace detail

bool close(FileHandle& fh, std::string_view filename) {
    ErrnoGuard keep;
    std::string path = fh.path();
    if (fh.close() != 0) {
        int err = errno;
        detail::raise_io(CLOSE_ERROR, err, path, {{"filename", Value(filename)}});
    }
    return true;
}

bool exists(const std::string& path, struct ::stat* status) { return exists_impl(path, status, true); }

bool exists_nofollow(const std::string& path, struct ::stat* status) {
    return exists_impl(path, status, false);
}

int fcntl(HandleRef fh, int function, long argument) {
    ErrnoGuard keep;
    int rc = ::fcntl(fh.fd(), function, argument);
    if (rc == -1) {
        int err = errno;
        detail::raise_io(FCNTL_ERROR, err, fh.path());
    }
    return rc;
}

FileHandle open(std::string_view mode, const std::string& path) {
    ErrnoGuard keep;
    if (mode.empty()) throw PlainError(std::string(MISSING_MODE_ERROR));
    if (mode.find('|') != std::string_view::npos) throw PlainError(std::string(PIPE_MODE_REFUSED));
    int flags = mode_flags(mode);
    if (flags < 0) {
        std::string text(UNKNOWN_MODE_LEAD);
        text += mode;
        text += UNKNOWN_MODE_END;
        throw PlainError(text);
    }
    int fd = Sys::Io::open(path, flags | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        int err = errno;
        auto attrs = FileUtils::Attr::get_file_or_fh_attributes(path);
        detail::raise_io(FILE_OPEN_ERROR, err, path,
                         {{"mode", Value(mode)},
                          {"immutable", Value(attrs.IMMUTABLE ? 1 : 0)},
                          {"append_only", Value(attrs.APPEND_ONLY ? 1 : 0)}});
    }
    return FileHandle(fd, path);
}

struct ::stat stat(const std::string& path) {
    ErrnoGuard keep;
    struct ::stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        int err = errno;
        detail::raise_io(STAT_ERROR, err, path);
    }
    return st;
}

struct ::stat stat(HandleRef fh) {
    ErrnoGuard keep;
    struct ::stat st {};
    if (::fstat(fh.fd(), &st) != 0) {
        int err = errno;
        detail::raise_io(STAT_ERROR, err, fh.path());
    }
    return st;
}

std::array<std::int64_t, 13> stat_fields(const struct ::stat& st) noexcept {
    return {static_cast<std::int64_t>(st.st_dev),     static_cast<std::int64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_mode),    static_cast<std::int64_t>(st.st_nlink),
            static_cast<std::int64_t>(st.st_uid),     static_cast<std::int64_t>(st.st_gid),
            static_cast<std::int64_t>(st.st_rdev),    static_cast<std::int64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_atime),   static_cast<std::int64_t>(st.st_mtime),
            static_cast<std::int64_t>(st.st_ctime),   static_cast<std::int64_t>(st.st_blksize),
            static_cast<std::int64_t>(st.st_blocks)};
}

void chmod(mode_t mode, const std::string& path) {
    ErrnoGuard keep;
    if (::chmod(path.c_str(), mode) != 0) {
        int err = errno;
        detail::raise_io(CHMOD_ERROR, err, path, {{"permissions", Value(octal(mode))}});
    }
}

void chmod(mode_t mode, HandleRef fh) {
    ErrnoGuard keep;
    if (::fchmod(fh.fd(), mode) != 0) {
        int err = errno;
        detail::raise_io(CHMOD_ERROR, err, fh.path(), {{"permissions", Value(octal(mode))}});
    }
}

void print(HandleRef fh, std::string_view text) {
    ErrnoGuard keep;
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fh.fd(), text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            detail::raise_io(WRITE_ERROR, err, fh.path(),
                             {{"length", Value(text.size())}, {"written", Value(done)}});
        }
        done += static_cast<std::size_t>(n);
    }
}

off_t seek(HandleRef fh, off_t offset, int whence) {
    ErrnoGuard keep;
    off_t pos = ::lseek(fh.fd(), offset, whence);
    if (pos < 0) {
        int err = errno;
        detail::raise_io(SEEK_ERROR, err, fh.path(),
                         {{"offset", Value(static_cast<std::int64_t>(offset))}, {"whence", Value(whence)}});
    }
    return pos;
}

void truncate(HandleRef fh, off_t length) {
    ErrnoGuard keep;
    int rc;
    do {
        rc = ::ftruncate(fh.fd(), length);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int err = errno;
        detail::raise_io(TRUNCATE_ERROR, err, fh.path(),
                         {{"length", Value(static_cast<std::int64_t>(length))}});
    }
}

bool rename_if_exists(const std::string& old_path, const std::string& new_path) {
    ErrnoGuard keep;
    if (::rename(old_path.c_str(), new_path.c_str()) == 0) return true;
    int err = errno;
    // ENOENT also means a missing directory of the new path: only a missing old
    // path is "nothing to rename".
    struct ::stat st {};
    if (err == ENOENT && ::lstat(old_path.c_str(), &st) != 0 && errno == ENOENT) return false;
    detail::raise_io(RENAME_ERROR, err, old_path, {{"destination", Value(new_path)}});
}

bool unlink_if_exists(const std::string& path) {
    ErrnoGuard keep;
    if (::unlink(path.c_str()) == 0) return true;
    int err = errno;
    if (err == ENOENT) return false;
    detail::raise_io(UNLINK_ERROR, err, path);
}

}  // namespace Velora::Autodie
