/*
 * Mounts a size-limited tmpfs over a directory and uses up its space with a single filler file, so
 * that tests can meet a full disk. The constructor records a refused mount instead of throwing;
 * fill then leaves a chosen number of pages free, and drain deletes the filler.
 */
#include "support/Tmpfs.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace VeloraTest {

namespace {
constexpr std::size_t PAGE = 4096;
}

SmallTmpfs::SmallTmpfs(const std::string& dir, std::size_t bytes) : dir_(dir), filler_(dir + "/.filler") {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // Rounds up to whole pages: 5000 bytes become 8192.
    const std::string options = "size=" + std::to_string((bytes + PAGE - 1) / PAGE * PAGE) + ",mode=0700";
    if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        refusal_ = "mounting a tmpfs on " + dir + " was refused: " + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

SmallTmpfs::~SmallTmpfs() {
    if (!mounted_) return;
    // A descriptor still open in this process keeps it busy: detach it then.
    if (::umount2(dir_.c_str(), 0) != 0) ::umount2(dir_.c_str(), MNT_DETACH);
}

std::size_t SmallTmpfs::free_pages() const {
    struct statvfs st {};
    if (::statvfs(dir_.c_str(), &st) != 0) return 0;
    // Available blocks are counted in units of f_frsize, hence the conversion to pages.
    return static_cast<std::size_t>(st.f_bavail) * st.f_frsize / PAGE;
}

void SmallTmpfs::fill(std::size_t pages_left) {
    int fd = ::open(filler_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot make " + filler_ + ": " + std::strerror(errno));
    const std::vector<char> page(PAGE, 'f');
    // Writes until the file system refuses more.
    while (::write(fd, page.data(), page.size()) > 0) {
    }
    const off_t end = ::lseek(fd, 0, SEEK_END);
    // Cuts the filler back from its end: two pages left means 8192 bytes less. A filler shorter
    // than that makes `keep` negative, and fill throws.
    const off_t keep = end - static_cast<off_t>(pages_left * PAGE);
    const bool ok = keep >= 0 && ::ftruncate(fd, keep) == 0;
    ::close(fd);
    if (!ok) throw std::runtime_error("cannot leave " + std::to_string(pages_left) + " pages free in " + dir_);
}

void SmallTmpfs::drain() { ::unlink(filler_.c_str()); }

}  // namespace VeloraTest
