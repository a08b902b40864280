/*
 * Fetches the kernel's record by raw system call, cuts its fixed-width fields into strings and
 * holds them in one process-wide optional.
 */
#include "Velora/Sys/Uname.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "Velora/Errno.h"
#include "Velora/Exception.h"

namespace Velora::Sys::Uname {

namespace {
constexpr std::size_t UTSNAME_LENGTH = 65;

std::optional<Fields>& cache() {
    static std::optional<Fields> fields;
    return fields;
}
}  // namespace

Fields syscall_uname() {
    ErrnoGuard guard;
    char buf[UNAME_ELEMENTS * UTSNAME_LENGTH];
    std::memset(buf, 0, sizeof buf);
    errno = 0;
    long result = ::syscall(SYS_UNAME, buf);
    int err = errno;
    if (result != 0)
        throw PlainError("Failed to read the kernel's identification record: " + errno_text(err));
    Fields out;
    for (int i = 0; i < UNAME_ELEMENTS; ++i) {
        // Field 1, the node name, starts at byte 1 * 65; strnlen stops at the field's end if no
        // NUL precedes it.
        const char* field = buf + i * UTSNAME_LENGTH;
        out[static_cast<std::size_t>(i)] = std::string(field, ::strnlen(field, UTSNAME_LENGTH));
    }
    return out;
}

const Fields& get_uname_cached() {
    auto& c = cache();
    // A throw here leaves the cache empty, so the next call tries again.
    if (!c) c = syscall_uname();
    return *c;
}

void clearcache() { cache().reset(); }

}  // namespace Velora::Sys::Uname
