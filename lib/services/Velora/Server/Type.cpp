/*
 * Reads two facts about the server from files under the installation root: the product type and
 * the DNS-only marker. They treat failure differently: an unreadable product type counts as unset,
 * while a marker that cannot be tested raises an error. Nothing is cached here, so each call goes
 * to the file system.
 */
#include "Velora/Server/Type.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Velora/ConfigFiles.h"
#include "Velora/Errno.h"
#include "Velora/Exception.h"
#include "Velora/Hooks.h"
#include "Velora/Sys/Io.h"

namespace Velora::Server::Type {

namespace detail {
std::string read_setting_line(std::string_view layout_path) {
    ErrnoGuard keep;
    std::string path = ConfigFiles::under_root(layout_path);
    int fd = Sys::Io::open_regular_for_read(path);
    if (fd < 0) {
        // Unset, except that something other than a file in its place is worth a word.
        if (errno == Sys::Io::NOT_REGULAR) Hooks::warn("The setting “" + path + "” is not a regular file; it is ignored.");
        return {};
    }
    // One read of at most 512 bytes is made, so a longer first line is cut there. An empty file
    // and a failed read both give the empty text.
    char buf[512];
    ssize_t n = Sys::Io::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n <= 0) return {};
    std::string text(buf, static_cast<std::size_t>(n));
    auto nl = text.find('\n');
    if (nl != std::string::npos) text.resize(nl);
    // Carriage returns count as space, so a file with CRLF line ends works too: "  standard \r\n"
    // gives "standard".
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && is_space(text.back())) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && is_space(text[start])) ++start;
    return text.substr(start);
}
}  // namespace detail

std::string _get_dnsonly_file_path() { return ConfigFiles::under_root(DNSONLY_FILE); }

int is_dnsonly() {
    ErrnoGuard keep;
    std::string path = _get_dnsonly_file_path();
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return 1;
    // Copied at once, since the calls that build the message may change errno.
    int err = errno;
    if (err == ENOENT) return 0;
    std::string error_text = std::strerror(err);
    std::string format(DNSONLY_ERROR_FORMAT);
    // The first pass only measures, the second writes. A 19-character path with "Permission
    // denied" (17) and the 8 fixed characters gives 44; the size passed below is 45 because the
    // terminating null lands on the string's own.
    int n = std::snprintf(nullptr, 0, format.c_str(), path.c_str(), error_text.c_str());
    std::string message(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    std::snprintf(message.data(), message.size() + 1, format.c_str(), path.c_str(), error_text.c_str());
    throw PlainError(message);
}

std::string get_product_type() { return detail::read_setting_line(PRODUCT_TYPE_FILE); }

}  // namespace Velora::Server::Type
