// Velora::Sys::Io: the one place that calls the file system calls the other
// modules need again and again, each written once: retries on EINTR, whole
// writes, the read of a small regular file, and the atomic replacement of a
// file by a complete new one.
//
// Every function here reports failure as the system call does: a false (or -1)
// result with errno set to the first failure's error; on success the caller's
// errno is kept. Nothing here raises.
#pragma once

#include <sys/types.h>

#include <cerrno>

#include <cstddef>
#include <string>
#include <string_view>

namespace Velora::Sys::Io {

// The errno of a path that names something other than a regular file (a FIFO,
// a directory, a device): the readers here refuse it before reading a byte.
inline constexpr int NOT_REGULAR = EINVAL;

// The error text of `err`, saying "not a regular file" for NOT_REGULAR.
std::string error_text(int err);

// The system calls, retried while they fail with EINTR.
int open(const std::string& path, int flags, mode_t mode = 0) noexcept;
int openat(int dirfd, const std::string& path, int flags, mode_t mode = 0) noexcept;
ssize_t read(int fd, void* buf, std::size_t n) noexcept;
ssize_t pread(int fd, void* buf, std::size_t n, off_t offset) noexcept;
ssize_t write(int fd, const void* buf, std::size_t n) noexcept;
int fsync(int fd) noexcept;
int fdatasync(int fd) noexcept;

// Writes every byte, continuing after short writes.
bool write_all(int fd, std::string_view bytes) noexcept;

// Opens `path` for reading without blocking on a FIFO or a device: O_RDONLY,
// O_NONBLOCK, O_NOCTTY, O_CLOEXEC and `extra_flags` (O_NOFOLLOW, say). What is
// not a regular file is refused with NOT_REGULAR; O_NONBLOCK is cleared before
// the descriptor is returned. -1 on failure.
int open_regular_for_read(const std::string& path, int extra_flags = 0) noexcept;
int open_regular_for_read_at(int dirfd, const std::string& path, int extra_flags = 0) noexcept;

// Opens `path` as a file the system writes: `flags` plus O_NOFOLLOW,
// O_NONBLOCK (cleared again unless `flags` holds it), O_NOCTTY and O_CLOEXEC;
// what is not a regular file is refused with NOT_REGULAR (an exclusive
// create, O_CREAT with O_EXCL, makes one: it is opened without O_NONBLOCK and
// not checked). -1 on failure.
int open_regular(const std::string& path, int flags, mode_t mode = 0666) noexcept;

// Whether the file open at `fd` has exactly one name. A file the system
// appends to in place (a log) is refused otherwise: a hard link planted at
// its path would have the records written into the file it names.
bool has_one_name(int fd) noexcept;

// Reads what is left of `fd` into `out` (replacing it). A file of more than
// `max_bytes` is refused with EFBIG and `out` left empty.
bool read_all(int fd, std::string& out, std::size_t max_bytes) noexcept;

// open_regular_for_read, then read_all.
bool read_regular_file(const std::string& path, std::string& out, std::size_t max_bytes,
                       int extra_flags = 0) noexcept;

enum class Durability {
    None,     // the rename alone: readers see the old file or the new one
    Durable,  // also flushed: the new file before the rename, its directory after it
};

// Replaces (or creates) `path` with `bytes`: a new file beside it, created
// with exactly `mode` (not a link, not followed), written whole, flushed as
// `durability` says, then renamed over `path`. Where the file system allows,
// the new file has no name until it is whole, so a writer killed on the way
// leaves no partial file. On failure `path` is unchanged
// (or still absent) and no new file is left behind. The directory's flush
// after the rename is the one step that may fail without failing the save
// (the new contents are in place by then): it is reported as a warning.
bool write_file_atomically(const std::string& path, std::string_view bytes, mode_t mode,
                           Durability durability) noexcept;

// Gives the unnamed file open at `fd` (O_TMPFILE) the name `name`; 0, or -1
// with errno (EEXIST: the name is taken).
int link_unnamed(int fd, const std::string& name) noexcept;

// fsync of the directory that holds `path`; false with errno on failure.
bool flush_directory_of(const std::string& path) noexcept;

// The directory part of `path` ("." when it has none, "/" for the root).
std::string directory_of(const std::string& path);

}  // namespace Velora::Sys::Io
