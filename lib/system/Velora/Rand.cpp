/*
 * Builds a candidate name from template, suffix and random trailer, then claims it by exclusive
 * creation, drawing a new trailer after each failed attempt. The functions for temporary files and
 * directories all go through get_tmp_file_by_name, whose result owns the open descriptor, if there
 * is one. Random strings are passed on to Get::getranddata.
 */
#include "Velora/Rand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Rand/internal.h"
#include "Velora/ConfigFiles.h"
#include "Velora/Errno.h"
#include "Velora/Exception.h"
#include "Velora/Umask.h"
#include "Velora/Sys/Io.h"

namespace Velora::Rand {

namespace {

constexpr mode_t FILE_MODE = 0600;
constexpr mode_t DIR_MODE = 0700;

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The last `max` bytes of a component, starting at a character boundary.
std::string_view tail_bytes(std::string_view s, std::size_t max) {
    if (s.size() <= max) return s;
    // Moving forward can only shorten the result: a 300-byte component with a maximum of 246
    // starts at byte 54, or a little later if that byte is inside a character.
    std::size_t start = s.size() - max;
    while (start < s.size() && is_continuation(static_cast<unsigned char>(s[start]))) ++start;
    return s.substr(start);
}

// One attempt at a name; false (with `err` set) when the name is taken.
bool attempt(const std::string& name, int type, int open, int& fd, int& err) {
    if (open == SKIP_OPEN) {
        struct stat st;
        // lstat does not follow links, so a dangling symbolic link also counts as a taken name.
        if (::lstat(name.c_str(), &st) == 0) {
            err = EEXIST;
            return false;
        }
        return true;
    }
    if (type == TYPE_DIR) {
        if (::mkdir(name.c_str(), DIR_MODE) == 0) return true;
        err = errno;
        return false;
    }
    fd = Sys::Io::open(name, WRONLY_CREAT_EXCL, FILE_MODE);
    if (fd >= 0) return true;
    err = errno;
    return false;
}

}  // namespace

TmpFile& TmpFile::operator=(TmpFile&& o) noexcept {
    if (this != &o) {
        // The descriptor held so far must be closed before it is overwritten, or it would leak;
        // the source then gets -1 so that its destructor does not close the same one.
        if (fd_ >= 0) ::close(fd_);
        name_ = std::move(o.name_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

TmpFile::~TmpFile() {
    if (fd_ >= 0) {
        ErrnoGuard guard;
        ::close(fd_);
    }
}

namespace detail {

std::string _rand_trailer(std::size_t count) {
    return Get::getranddata(static_cast<std::int64_t>(count));
}

std::string make_name(std::string_view tmpl, std::string_view suffix) {
    std::string whole(tmpl);
    // ".temp" is added as it is, while "temp" gets a separator first.
    if (suffix.empty() || suffix.front() != NAME_SEPARATOR) whole += NAME_SEPARATOR;
    whole += suffix;
    // Runs of '/' count as one.
    std::string path;
    path.reserve(whole.size());
    for (char c : whole)
        if (c != '/' || path.empty() || path.back() != '/') path += c;
    // Only the last component is cut to length; the directory part keeps its full text and its
    // final slash.
    auto slash = path.rfind('/');
    std::string_view dir = slash == std::string::npos ? std::string_view() : std::string_view(path).substr(0, slash + 1);
    std::string_view last = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    std::string name(dir);
    name += tail_bytes(last, MAX_STEM_BYTES);
    name += NAME_SEPARATOR;
    name += _rand_trailer(TRAILER_LENGTH);
    return name;
}

}  // namespace detail

TmpFile get_tmp_file_by_name(std::string_view tmpl, std::string_view suffix, int type, int open) {
    ErrnoGuard guard;
    int fd = -1;
    int err = 0;
    int counter = 0;
    std::string name = detail::make_name(tmpl, suffix);
    {
        Umask zero(0);  // modes are exact while names are tried
        // The counter rises before the test, so at most 49 names are tried. A break leaves it
        // below the limit, which is how the check after the loop tells success from exhaustion.
        while (++counter < MAX_TMPFILE_CREATE_ATTEMPTS) {
            if (attempt(name, type, open, fd, err)) break;
            name = detail::make_name(tmpl, suffix);
        }
    }
    if (counter >= MAX_TMPFILE_CREATE_ATTEMPTS)
        throw Exception::create(TEMP_CREATE_ERROR,
                                Exception::with_system_error({{"path", name}}, err));
    // The descriptor is still -1 for a directory or a skipped open.
    return TmpFile(std::move(name), fd);
}

std::string get_tmp_dir_by_name(std::string_view tmpl, std::string_view suffix) {
    return get_tmp_file_by_name(tmpl, suffix, TYPE_DIR, DO_OPEN).name();
}

TmpFile gettmpfile() { return get_tmp_file_by_name(ConfigFiles::under_root(DEFAULT_TEMPLATE)); }

std::string gettmpdir() { return get_tmp_dir_by_name(ConfigFiles::under_root(DEFAULT_TEMPLATE)); }

std::string getranddata(const Value& length, const Value& alphabet, std::size_t preload) {
    return Get::getranddata(length, alphabet, preload);
}

Value api2(std::string_view function) {
    if (function == "getranddata") return Value::map({{"allow_demo", 1}});
    return {};
}

Value api2_getranddata(const Map& options) {
    Value length = options.get("length");
    if (length.is_absent()) length = 16;
    return Value::map({{std::string(API2_RESULT_KEY), Get::getranddata(length)}});
}

}  // namespace Velora::Rand
