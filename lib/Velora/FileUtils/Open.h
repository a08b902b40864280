// Velora::FileUtils::Open: an open that creates a file with exactly the
// requested permission bits, whatever the process umask.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "Velora/FHUtils/FileHandle.h"

namespace Velora::FileUtils::Open {

// Textual flags start with this marker: "O_WRONLY|O_CREAT|O_EXCL".
inline constexpr char FLAG_NAMES_MARKER = 'O';

// Opens the path into the slot. With permissions (cut to 0777) a new file gets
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
