// Velora::LoadFile: a whole file in one call.
#pragma once

#include <optional>
#include <string>

namespace Velora::LoadFile {

// The content of the file, or nothing when it is missing or cannot be read.
// Keeps the caller's errno.
std::optional<std::string> loadfile(const std::string& path);

}  // namespace Velora::LoadFile
