#include "Velora/LoadFile.h"

#include "Velora/Errno.h"
#include "Velora/Exception.h"
#include "Velora/FHUtils/FileHandle.h"
#include "Velora/LoadFile/ReadFast.h"
#include "Velora/Sys/Io.h"

namespace Velora::LoadFile {

std::optional<std::string> loadfile(const std::string& path) {
    ErrnoGuard keep;
    // Only a regular file: a FIFO in its place would block the read.
    FHUtils::FileHandle fh(Sys::Io::open_regular_for_read(path), path);
    if (!fh.is_open()) return std::nullopt;
    std::string content;
    try {
        ReadFast::read_all_fast(fh, content);
    } catch (const PlainError&) {
        return std::nullopt;
    }
    return content;
}

}  // namespace Velora::LoadFile
