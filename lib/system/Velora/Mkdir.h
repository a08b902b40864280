// Velora::Mkdir: a directory that exists with exactly the given mode.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "Velora/Errors/System.h"

namespace Velora::Mkdir {

// Raised when a directory cannot be made; carries `path`, `mode`, `error`, `errno`.
inline constexpr Exception::Type CREATE_ERROR = Errors::IO_DIRECTORY_CREATE;

// Makes the directory and any missing parents, each with exactly the mode
// (under a umask of 0 for the call), or corrects the mode of the directory
// already there. Without a mode, new directories get 0777 under the caller's
// umask and no mode is corrected.
// Returns -1 when the directory existed and its mode was changed; 0 when it
// existed as asked (or another process made it meanwhile); otherwise the
// number of directories created.
// A path that is (or runs through) something other than a directory raises
// CREATE_ERROR; a failed mode change raises the chmod error of Velora::Autodie.
int ensure_directory_existence_and_mode(const std::string& path, std::optional<mode_t> mode = std::nullopt);

}  // namespace Velora::Mkdir
