// Velora::Rand: fresh, unpredictable names beside a template path, created
// exclusively so that no other process can have them; and the front door to
// the random strings of Velora::Rand::Get.
//
// A name is the template and suffix, its last component cut to fit, then a
// separator and a random trailer of 8 symbols. The last component of a name
// never exceeds the file system's 255-byte limit; it is cut at a UTF-8
// character boundary.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Velora/Errors/System.h"
#include "Velora/Rand/Get.h"
#include "Velora/Value.h"

namespace Velora::Rand {

inline constexpr int TYPE_FILE = 0;
inline constexpr int TYPE_DIR = 1;
inline constexpr int DO_OPEN = 0;
inline constexpr int SKIP_OPEN = 1;
inline constexpr int WRONLY_CREAT_EXCL = 193;
inline constexpr int MAX_TMPFILE_CREATE_ATTEMPTS = 50;

inline constexpr std::size_t TRAILER_LENGTH = 8;
inline constexpr std::size_t MAX_NAME_BYTES = 255;
// What remains of the template's last component and suffix.
inline constexpr std::size_t MAX_STEM_BYTES = MAX_NAME_BYTES - TRAILER_LENGTH - 1;
inline constexpr char NAME_SEPARATOR = '.';
inline constexpr std::string_view DEFAULT_SUFFIX = ".temp";
// The template of gettmpfile and gettmpdir (under the installation root).
inline constexpr std::string_view DEFAULT_TEMPLATE = "/tmp/velora-tmp";
// Raised when no free name was found.
inline constexpr Exception::Type TEMP_CREATE_ERROR = Errors::IO_TEMP_CREATE;

// A temporary file's name and, when it was created, its write-only descriptor.
// The descriptor is closed with the object unless the caller takes it.
class TmpFile {
public:
    TmpFile() = default;
    TmpFile(std::string name, int fd) noexcept : name_(std::move(name)), fd_(fd) {}
    TmpFile(TmpFile&& o) noexcept : name_(std::move(o.name_)), fd_(o.fd_) { o.fd_ = -1; }
    TmpFile& operator=(TmpFile&& o) noexcept;
    TmpFile(const TmpFile&) = delete;
    TmpFile& operator=(const TmpFile&) = delete;
    ~TmpFile();

    const std::string& name() const noexcept { return name_; }
    int fd() const noexcept { return fd_; }
    // Hands the descriptor to the caller, who closes it.
    int release() noexcept {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    std::string name_;
    int fd_ = -1;
};

// A fresh name beside `tmpl`; unless `open` is SKIP_OPEN, the file (mode 0600)
// or directory (mode 0700) is created exclusively under it.
TmpFile get_tmp_file_by_name(std::string_view tmpl, std::string_view suffix = DEFAULT_SUFFIX,
                             int type = TYPE_FILE, int open = DO_OPEN);
std::string get_tmp_dir_by_name(std::string_view tmpl, std::string_view suffix = DEFAULT_SUFFIX);
TmpFile gettmpfile();
std::string gettmpdir();

// Random strings: Velora::Rand::Get::getranddata.
std::string getranddata(const Value& length = {}, const Value& alphabet = {}, std::size_t preload = 0);

// The published API description of a function (absent for any other name).
Value api2(std::string_view function);
// A map holding, under API2_RESULT_KEY, `length` (default 16) symbols of the default alphabet.
inline constexpr std::string_view API2_RESULT_KEY = "random";
Value api2_getranddata(const Map& options);

}  // namespace Velora::Rand
