#include "Velora/FileUtils/Attr.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Velora/Errno.h"
#include "Velora/Sys/Io.h"

namespace Velora::FileUtils::Attr {

namespace {
FileAttributes flags_of(int fd) noexcept {
    FileAttributes attrs;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        attrs.IMMUTABLE = (flags & FS_IMMUTABLE_FL) != 0;
        attrs.APPEND_ONLY = (flags & FS_APPEND_FL) != 0;
    }
    return attrs;
}

bool carries_flags(const struct ::stat& st) noexcept {
    // Opening a device or a FIFO to ask could block or act on the device.
    return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
}
}  // namespace

FileAttributes get_file_or_fh_attributes(const std::string& path) noexcept {
    ErrnoGuard keep;
    struct ::stat st {};
    if (::stat(path.c_str(), &st) != 0 || !carries_flags(st)) return {};
    int fd = Sys::Io::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {};
    FileAttributes attrs = flags_of(fd);
    ::close(fd);
    return attrs;
}

FileAttributes get_file_or_fh_attributes(FHUtils::HandleRef handle) noexcept {
    ErrnoGuard keep;
    struct ::stat st {};
    if (::fstat(handle.fd(), &st) != 0 || !carries_flags(st)) return {};
    return flags_of(handle.fd());
}

}  // namespace Velora::FileUtils::Attr
