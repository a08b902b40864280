#include "Velora/Config/RootOwned.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Velora/Errno.h"
#include "Velora/Exception.h"
#include "Velora/FHUtils/FileHandle.h"
#include "Velora/JSON.h"
#include "Velora/Sys/Io.h"

namespace Velora::Config::RootOwned {

JsonFile read_json(const std::string& path) {
    ErrnoGuard keep;
    JsonFile out;
    int fd = Sys::Io::open_regular_for_read(path, O_NOFOLLOW);
    if (fd < 0) {
        int err = errno;
        if (err == ENOENT) return out;
        out.status = Status::Refused;
        // A link in the file's place fails the open with ELOOP: it is no regular file either.
        out.reason = path + ": " + Sys::Io::error_text(err == ELOOP ? Sys::Io::NOT_REGULAR : err);
        return out;
    }
    FHUtils::FileHandle fh(fd, path);
    struct stat st {};
    out.status = Status::Refused;
    if (::fstat(fd, &st) != 0) {
        out.reason = path + ": " + Sys::Io::error_text(errno);
        return out;
    }
    if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        out.reason = path + ": not owned and written by root alone";
        return out;
    }
    std::string text;
    if (!Sys::Io::read_all(fd, text, MAX_FILE_BYTES)) {
        out.reason = path + ": " + Sys::Io::error_text(errno);
        return out;
    }
    try {
        out.value = JSON::Load(std::string_view(text), path);
    } catch (const std::exception& e) {
        out.reason = path + ": " + Exception::get_string_no_id(e);
        return out;
    }
    out.status = Status::Ok;
    return out;
}

std::vector<std::string> json_entries(const std::string& dir) {
    ErrnoGuard keep;
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.size() <= 5 || name[0] == '.' || name.compare(name.size() - 5, 5, ".json") != 0) continue;
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        names.push_back(std::move(name));
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

Value dir_stamp(const std::string& dir) {
    ErrnoGuard keep;
    List out;
    for (const auto& name : json_entries(dir)) {
        struct stat st {};
        if (::lstat((dir + "/" + name).c_str(), &st) != 0) continue;
        out.emplace_back(name + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
                         std::to_string(st.st_mtim.tv_nsec));
    }
    return Value(std::move(out));
}

}  // namespace Velora::Config::RootOwned
