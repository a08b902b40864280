#include "Velora/Fcntl/Constants.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Velora::Fcntl::Constants {

namespace {
// The values callers rely on (Linux x86-64); the asserts keep them honest.
constexpr std::array<Constant, 35> kConstants{{
    {"O_RDONLY", 0},       {"O_WRONLY", 1},       {"O_RDWR", 2},          {"O_ACCMODE", 3},
    {"O_CREAT", 64},       {"O_EXCL", 128},       {"O_TRUNC", 512},       {"O_APPEND", 1024},
    {"O_NONBLOCK", 2048},  {"O_DIRECTORY", 65536}, {"O_NOFOLLOW", 131072}, {"O_CLOEXEC", 524288},
    {"F_GETFD", 1},        {"F_SETFD", 2},        {"F_GETFL", 3},         {"F_SETFL", 4},
    {"FD_CLOEXEC", 1},     {"LOCK_SH", 1},        {"LOCK_EX", 2},         {"LOCK_NB", 4},
    {"LOCK_UN", 8},        {"SEEK_SET", 0},       {"SEEK_CUR", 1},        {"SEEK_END", 2},
    {"S_IFMT", 61440},     {"S_IFSOCK", 49152},   {"S_IFLNK", 40960},     {"S_IFREG", 32768},
    {"S_IFBLK", 24576},    {"S_IFDIR", 16384},    {"S_IFCHR", 8192},      {"S_IFIFO", 4096},
    {"S_ISUID", 2048},     {"S_ISGID", 1024},     {"S_IWOTH", 2},
}};

static_assert(O_RDONLY == 0 && O_WRONLY == 1 && O_RDWR == 2 && O_ACCMODE == 3);
static_assert(O_CREAT == 64 && O_EXCL == 128 && O_TRUNC == 512 && O_APPEND == 1024);
static_assert(O_NONBLOCK == 2048 && O_DIRECTORY == 65536 && O_NOFOLLOW == 131072 && O_CLOEXEC == 524288);
static_assert(F_GETFD == 1 && F_SETFD == 2 && F_GETFL == 3 && F_SETFL == 4 && FD_CLOEXEC == 1);
static_assert(LOCK_SH == 1 && LOCK_EX == 2 && LOCK_NB == 4 && LOCK_UN == 8);
static_assert(SEEK_SET == 0 && SEEK_CUR == 1 && SEEK_END == 2);
static_assert(S_IFMT == 61440 && S_IFSOCK == 49152 && S_IFLNK == 40960 && S_IFREG == 32768);
static_assert(S_IFBLK == 24576 && S_IFDIR == 16384 && S_IFCHR == 8192 && S_IFIFO == 4096);
static_assert(S_ISUID == 2048 && S_ISGID == 1024 && S_IWOTH == 2);
}  // namespace

const std::array<Constant, 35>& all() noexcept { return kConstants; }

std::optional<std::int64_t> value(std::string_view name) noexcept {
    for (const auto& c : kConstants)
        if (c.name == name) return c.value;
    return std::nullopt;
}

}  // namespace Velora::Fcntl::Constants
