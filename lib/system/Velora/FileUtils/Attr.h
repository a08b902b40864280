// Velora::FileUtils::Attr: the immutable and append-only attributes of a file.
//
// Read through the file-system flags ioctl. A file system that keeps no such
// flags, a file that cannot be opened or one that is neither a plain file nor a
// directory gives no flags: this only explains another failure, it never adds one.
#pragma once

#include <string>

#include "Velora/FHUtils/FileHandle.h"

namespace Velora::FileUtils::Attr {

struct FileAttributes {
    bool IMMUTABLE = false;
    bool APPEND_ONLY = false;
};

// Keeps the caller's errno; never raises for reasons of the file.
FileAttributes get_file_or_fh_attributes(const std::string& path) noexcept;
FileAttributes get_file_or_fh_attributes(FHUtils::HandleRef handle) noexcept;

}  // namespace Velora::FileUtils::Attr
