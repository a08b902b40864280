#include "Velora/LoadFile/ReadFast.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>

#include "Velora/Errno.h"
#include "Velora/Exception.h"

namespace Velora::LoadFile::ReadFast {

namespace {
// read(2) resumed after EINTR; a failure raises.
std::size_t read_some(int fd, char* into, std::size_t length) {
    while (true) {
        ssize_t n = ::read(fd, into, length);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) throw PlainError(std::string(READ_ERROR_LEAD) + errno_text(errno));
    }
}
}  // namespace

std::size_t read_fast(FHUtils::HandleRef fh, std::string& buffer, std::size_t length,
                      std::optional<std::size_t> offset) {
    ErrnoGuard keep;
    std::size_t at = offset.value_or(0);
    std::string chunk(length, '\0');
    std::size_t got = read_some(fh.fd(), chunk.data(), length);
    if (!offset) buffer.clear();
    buffer.resize(at, '\0');
    buffer.append(chunk, 0, got);
    return got;
}

void read_all_fast(FHUtils::HandleRef fh, std::string& buffer) {
    ErrnoGuard keep;
    // For a plain file, ask for what is left (plus one byte to see the end)
    // rather than a whole chunk: the buffer then grows once, by what is read.
    bool sized = false;
    std::size_t left = 0;
    struct ::stat st {};
    if (::fstat(fh.fd(), &st) == 0 && S_ISREG(st.st_mode)) {
        off_t pos = ::lseek(fh.fd(), 0, SEEK_CUR);
        if (pos >= 0 && st.st_size >= pos) {
            sized = true;
            left = static_cast<std::size_t>(st.st_size - pos);
            buffer.reserve(buffer.size() + left + 1);
        }
    }
    while (true) {
        std::size_t ask = sized ? std::min(READ_ALL_CHUNK, left + 1) : READ_ALL_CHUNK;
        std::size_t had = buffer.size();
        buffer.resize(had + ask);
        std::size_t got;
        try {
            got = read_some(fh.fd(), buffer.data() + had, ask);
        } catch (...) {
            buffer.resize(had);
            throw;
        }
        buffer.resize(had + got);
        if (got == 0) return;
        if (got > left) sized = false;  // the file grew: back to whole chunks
        else left -= got;
    }
}

}  // namespace Velora::LoadFile::ReadFast
