#include "Velora/FileUtils/Open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <vector>

#include "Velora/Fcntl.h"
#include "Velora/Sys/Io.h"

namespace Velora::FileUtils::Open {

bool is_changing_open(int flags) noexcept {
    return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_APPEND | O_TRUNC)) != 0;
}

int open_regular(const std::string& path, int flags, mode_t mode) noexcept {
    return Sys::Io::open_regular(path, flags, mode);
}

bool sysopen_with_real_perms(FHUtils::FileHandle& slot, const std::string& path, int flags,
                             std::optional<mode_t> permissions) {
    int saved = errno;
    int fd;
    // The descriptor never leaks into a program this process starts.
    flags |= O_CLOEXEC;
    if (permissions) {
        mode_t perms = *permissions & 0777;
        mode_t old = ::umask(perms ^ 07777);
        fd = is_changing_open(flags) ? open_regular(path, flags, perms) : Sys::Io::open(path, flags, perms);
        int err = errno;
        ::umask(old);
        errno = err;
    } else {
        fd = is_changing_open(flags) ? open_regular(path, flags, 0666) : Sys::Io::open(path, flags, 0666);
    }
    if (fd < 0) return false;  // errno is the open's
    slot = FHUtils::FileHandle(fd, path);
    errno = saved;
    return true;
}

bool sysopen_with_real_perms(FHUtils::FileHandle& slot, const std::string& path, std::string_view flags,
                             std::optional<mode_t> permissions) {
    int number;
    if (!flags.empty() && flags.front() == FLAG_NAMES_MARKER) {
        std::vector<std::string> names;
        std::size_t start = 0;
        while (true) {
            auto bar = flags.find('|', start);
            names.emplace_back(flags.substr(start, bar == std::string_view::npos ? bar : bar - start));
            if (bar == std::string_view::npos) break;
            start = bar + 1;
        }
        number = static_cast<int>(Fcntl::or_flags(names));
    } else {
        // A number must be all digits: any other text is no flag set, and
        // opening read-only in its place would hide the caller's mistake.
        auto parsed = std::from_chars(flags.data(), flags.data() + flags.size(), number);
        if (flags.empty() || parsed.ec != std::errc() || parsed.ptr != flags.data() + flags.size() || number < 0) {
            errno = EINVAL;
            return false;
        }
    }
    return sysopen_with_real_perms(slot, path, number, permissions);
}

}  // namespace Velora::FileUtils::Open
