// Velora::FileUtils::Open: an open that creates a file with exactly the
// requested permission bits, whatever the process umask.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "Velora/FHUtils/FileHandle.h"

namespace Velora::FileUtils::Open {

// Whether flags write, create or cut a file (what a planted link must not redirect).
bool is_changing_open(int flags) noexcept;

// Opens a file the system itself keeps: never through a symbolic link
// (O_NOFOLLOW), close-on-exec, and only a regular file; a FIFO, device or
// socket at the path is refused with EINVAL (opened non-blocking, so a planted
// FIFO cannot stall the open). Modes and owners are then set through the
// descriptor. Returns the descriptor, or -1 with errno telling why.
int open_regular(const std::string& path, int flags, mode_t mode = 0666) noexcept;

// Textual flags start with this marker: "O_WRONLY|O_CREAT|O_EXCL".
inline constexpr char FLAG_NAMES_MARKER = 'O';

// Opens the path into the slot; flags that change the file open it as
// open_regular does. With permissions (cut to 0777) a new file gets
// exactly those bits: the umask is cleared of them for the open and put back
// right after. Without, a new file gets 0666 under the current umask.
// Returns false on failure with errno telling why (the one report of this
// call); on success the caller's errno is kept.
bool sysopen_with_real_perms(FHUtils::FileHandle& slot, const std::string& path, int flags,
                             std::optional<mode_t> permissions = std::nullopt);
// Flags as text: names joined by '|' after the marker (see Velora::Fcntl), or
// a decimal number. A name that is not a constant raises a plain error; text
// that is neither gives false with errno EINVAL, and nothing is opened. The
// descriptor is always close-on-exec.
bool sysopen_with_real_perms(FHUtils::FileHandle& slot, const std::string& path, std::string_view flags,
                             std::optional<mode_t> permissions = std::nullopt);

}  // namespace Velora::FileUtils::Open
