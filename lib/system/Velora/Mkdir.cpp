#include "Velora/Mkdir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "Velora/Autodie.h"
#include "Velora/Errno.h"
#include "Velora/Umask.h"

namespace Velora::Mkdir {

namespace {

constexpr mode_t kDefaultMode = 0777;

std::string octal(mode_t mode) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0%o", static_cast<unsigned>(mode));
    return buf;
}

// A status that tells "directory" or "not one"; failing to look is "not one",
// so that the creation that follows reports what is wrong.
bool is_directory(const std::string& path, struct ::stat& st) {
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int correct_mode(const std::string& path, const struct ::stat& st, std::optional<mode_t> mode) {
    if (!mode || (st.st_mode & 07777) == (*mode & 07777)) return 0;
    Autodie::chmod(*mode & 07777, path);
    return -1;
}

int create_one(const std::string& path, std::optional<mode_t> mode) {
    mode_t wanted = mode ? *mode : kDefaultMode;
    if (::mkdir(path.c_str(), wanted) == 0) return 1;
    int err = errno;
    struct ::stat st {};
    if (err == EEXIST && is_directory(path, st)) {
        correct_mode(path, st, mode);  // made by someone else meanwhile
        return 0;
    }
    Autodie::detail::raise_io(CREATE_ERROR, err, path, {{"mode", Value(octal(wanted))}});
}

}  // namespace

int ensure_directory_existence_and_mode(const std::string& path, std::optional<mode_t> mode) {
    ErrnoGuard keep;
    struct ::stat st {};
    if (is_directory(path, st)) return correct_mode(path, st, mode);

    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        auto slash = trimmed.find('/', start);
        parts.push_back(trimmed.substr(start, slash == std::string::npos ? slash : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    std::string parent;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (i) parent += '/';
        parent += parts[i];
    }
    // A lone relative name lives in the current directory; one under the root in "/".
    if (parent.empty()) parent.assign(1, parts.size() > 1 ? '/' : '.');

    std::optional<Umask> exact;
    if (mode) exact.emplace(0);

    if (is_directory(parent, st)) return create_one(trimmed, mode);

    // Walk down from the second component; the first of a relative path is
    // never made, the first of an absolute one is the root.
    int created = 0;
    std::string prefix = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i) {
        prefix += '/';
        prefix += parts[i];
        if (!is_directory(prefix, st)) created += create_one(prefix, mode);
    }
    return created;
}

}  // namespace Velora::Mkdir
