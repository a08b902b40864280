/*
 * Reads a whole file into one string; a failed open and a PlainError from the read both come back
 * as nullopt.
 */
#include "Velora/LoadFile.h"

#include <fcntl.h>

#include "Velora/Errno.h"
#include "Velora/Exception.h"
#include "Velora/FHUtils/FileHandle.h"
#include "Velora/LoadFile/ReadFast.h"

namespace Velora::LoadFile {

std::optional<std::string> loadfile(const std::string& path) {
    ErrnoGuard keep;
    FHUtils::FileHandle fh(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY), path);
    if (!fh.is_open()) return std::nullopt;
    std::string content;
    try {
        ReadFast::read_all_fast(fh, content);
    } catch (const PlainError&) {
        // Bytes gathered before the failure are dropped, so a partial file is not returned.
        return std::nullopt;
    }
    return content;
}

}  // namespace Velora::LoadFile
