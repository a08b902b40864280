#include "Velora/FHUtils/FileHandle.h"

#include <unistd.h>

#include <cerrno>

namespace Velora::FHUtils {

FileHandle FileHandle::borrow(int fd, std::string name) {
    FileHandle fh(fd, std::move(name));
    fh.owns_ = false;
    return fh;
}

FileHandle::FileHandle(FileHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), owns_(other.owns_), path_(std::move(other.path_)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        int saved = errno;
        close();
        errno = saved;
        fd_ = std::exchange(other.fd_, -1);
        owns_ = other.owns_;
        path_ = std::move(other.path_);
    }
    return *this;
}

FileHandle::~FileHandle() {
    int saved = errno;
    close();
    errno = saved;
}

int FileHandle::close() noexcept {
    int fd = std::exchange(fd_, -1);
    if (fd < 0 || !owns_) return 0;
    // Linux releases the descriptor even when close fails: never retry.
    return ::close(fd);
}

int FileHandle::release() noexcept { return std::exchange(fd_, -1); }

std::string HandleRef::path() const {
    if (handle_ && !handle_->path().empty()) return handle_->path();
    if (fd_ < 0) return {};
    int saved = errno;
    char buf[4096];
    std::string link = "/proc/self/fd/" + std::to_string(fd_);
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    errno = saved;
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace Velora::FHUtils
