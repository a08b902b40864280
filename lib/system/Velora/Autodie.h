// Velora::Autodie: file-system calls that raise a typed error when they fail.
//
// Each wrapper behaves like the plain call on success and raises an IO error on
// failure; every error carries the path (`path`), the system's text (`error`)
// and its number (`errno`). Every wrapper leaves the caller's errno as it found
// it, also when it raises; the error it reports is the one taken right after
// the failed call.
//
// Pipe modes of `open` are refused: running a command through one text would
// hand outside input to a shell, and nothing here needs a pipe.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "Velora/Errors/System.h"
#include "Velora/Exception.h"
#include "Velora/FHUtils/FileHandle.h"

namespace Velora::Autodie {

using FHUtils::FileHandle;
using FHUtils::HandleRef;

// Error types.
inline constexpr Exception::Type CLOSE_ERROR = Errors::IO_CLOSE;
inline constexpr Exception::Type STAT_ERROR = Errors::IO_STAT;  // exists, exists_nofollow, stat
inline constexpr Exception::Type FCNTL_ERROR = Errors::IO_FCNTL;
inline constexpr Exception::Type FILE_OPEN_ERROR = Errors::IO_FILE_OPEN;
inline constexpr Exception::Type CHMOD_ERROR = Errors::IO_CHMOD;
inline constexpr Exception::Type WRITE_ERROR = Errors::IO_WRITE;
inline constexpr Exception::Type SEEK_ERROR = Errors::IO_SEEK;
inline constexpr Exception::Type TRUNCATE_ERROR = Errors::IO_TRUNCATE;
inline constexpr Exception::Type RENAME_ERROR = Errors::IO_RENAME;
inline constexpr Exception::Type UNLINK_ERROR = Errors::IO_UNLINK;

// Open modes: read, write (create, truncate), append (create), and the same
// three for reading and writing.
inline constexpr std::string_view MODE_READ = "<";
inline constexpr std::string_view MODE_WRITE = ">";
inline constexpr std::string_view MODE_APPEND = ">>";
inline constexpr std::string_view MODE_READ_WRITE = "+<";
inline constexpr std::string_view MODE_READ_WRITE_TRUNCATE = "+>";
inline constexpr std::string_view MODE_READ_APPEND = "+>>";

// Plain errors of `open` misuse.
inline constexpr std::string_view MISSING_MODE_ERROR = "Autodie::open needs a mode";
inline constexpr std::string_view PIPE_MODE_REFUSED =
    "Autodie::open refuses pipe modes: Velora opens files, it never runs a command through a shell";
inline constexpr std::string_view UNKNOWN_MODE_LEAD = "Autodie::open does not know the open mode \"";
inline constexpr std::string_view UNKNOWN_MODE_END = "\"";

// Closes the handle; `filename` is the caller's name for it in the error.
bool close(FileHandle& fh, std::string_view filename = {});

// Whether the path exists, following symbolic links (the _nofollow form does
// not follow a final one). A missing path (ENOENT) is false; any other failure
// raises. The status fetched is left in *status for a test that follows.
bool exists(const std::string& path, struct ::stat* status = nullptr);
bool exists_nofollow(const std::string& path, struct ::stat* status = nullptr);

// fcntl(2); returns its result (0 is a success too).
int fcntl(HandleRef fh, int function, long argument = 0);

// Opens the path in one of the modes above; new files get 0666 under the umask.
// Descriptors are close-on-exec.
FileHandle open(std::string_view mode, const std::string& path);

// The status of a path (following links) or of an open handle.
struct ::stat stat(const std::string& path);
struct ::stat stat(HandleRef fh);
// The 13 classic status fields: dev, ino, mode, nlink, uid, gid, rdev, size,
// atime, mtime, ctime, blksize, blocks.
std::array<std::int64_t, 13> stat_fields(const struct ::stat& st) noexcept;

void chmod(mode_t mode, const std::string& path);
void chmod(mode_t mode, HandleRef fh);
// Writes the whole text, resuming after interruptions and short writes.
void print(HandleRef fh, std::string_view text);
// Moves the position; returns the new one.
off_t seek(HandleRef fh, off_t offset, int whence);
// Cuts (or extends) the file to the length.
void truncate(HandleRef fh, off_t length);
// Renames when the old path exists: true when renamed, false when it was missing.
bool rename_if_exists(const std::string& old_path, const std::string& new_path);
// Removes the file: true when removed, false when it was missing.
bool unlink_if_exists(const std::string& path);

namespace detail {
// Raises an IO error of the type with `path`, `error` and `errno` set from err,
// plus the further parameters.
[[noreturn]] void raise_io(std::string_view type, int err, const std::string& path,
                           Exception::Params extra = {});
}  // namespace detail

}  // namespace Velora::Autodie
