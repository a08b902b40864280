// Velora::SafeFile::Replace: atomic replacement of a locked data file.
//
// The new contents go into a new file beside the old one, with the old file's
// permission bits, and one rename moves it over the data path: readers see the
// old file or the new one, never a part. The caller holds the data file open
// and locked (SafeFile::safeopen / safesysopen) and continues with the handle
// returned here; the lock file is untouched (it protects the path). The save is
// durable: the new file is flushed (fdatasync) before the rename and its
// directory after it.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Velora/Errors/Locking.h"
#include "Velora/FHUtils/FileHandle.h"
#include "Velora/SafeFileLock.h"

namespace Velora::SafeFile::Replace {

inline constexpr int WRONLY_CREAT_EXCL = O_WRONLY | O_CREAT | O_EXCL;  // 193
inline constexpr int MAX_CREATE_ATTEMPTS = 100;  // at most 99

inline constexpr Exception::Type CONTENTION_TYPE = Errors::IO_ERROR;
inline constexpr Exception::Type CREATE_ERROR_TYPE = Errors::IO_FILE_CREATE;
inline constexpr Exception::Type WRITE_ERROR_TYPE = Errors::IO_WRITE;  // shared with Velora::Autodie
inline constexpr Exception::Type FLUSH_ERROR_TYPE = Errors::IO_FLUSH;

// Writes the new file: (its descriptor, its path, its permission bits); true
// when everything was written.
using Writer = std::function<bool(const FHUtils::FileHandle& new_fh, const std::string& new_path, mode_t perms)>;

// When the directory is flushed after the rename.
enum class DirectoryFlush {
    Now,       // before the replacement returns
    ByCaller,  // by the caller (flush_directory_after), once it released its locks
};

// Replaces the data file; returns the handle of the new file (open for
// writing, holding an exclusive advisory lock). Every failure leaves the data
// file unchanged and no new file behind.
FHUtils::FileHandle locked_atomic_replace_contents(FHUtils::HandleRef fh, const std::shared_ptr<SafeFileLock>& lock,
                                                   const Writer& writer,
                                                   DirectoryFlush flush = DirectoryFlush::Now);

// Flushes the directory of a replaced `target`. The new contents are in place
// by then, so a failure is a warning, not a failed save.
void flush_directory_after(const std::string& target) noexcept;

// The same with a writer that prints the texts in order.
FHUtils::FileHandle safe_replace_content(FHUtils::HandleRef fh, const std::shared_ptr<SafeFileLock>& lock,
                                         const std::vector<std::string>& contents);

}  // namespace Velora::SafeFile::Replace
