// Velora::SafeFile::Deps: the few lower-layer services the lock and transaction
// code calls, gathered in one place.
//
// Each function here is the single call site through which subsystem 6 reaches
// a file primitive, so that the code above it does not care which module
// provides them.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace Velora::SafeFile::Deps {

// IMMUTABLE and APPEND_ONLY attribute flags of a path (false when unknown).
struct FileAttrs {
    bool immutable = false;
    bool append_only = false;
};
FileAttrs get_file_attributes(const std::string& path);

// Appends everything up to end of file to `buf`; raises a plain error on failure.
void read_all_fast(int fd, std::string& buf);

// Error-raising wrappers; each keeps the caller's errno.
void print(int fd, std::string_view text);
void chmod_fd(mode_t mode, int fd);
void seek(int fd, off_t offset);
void truncate_fd(int fd, off_t length);

// Opens with exactly the given permission bits whatever the umask; false with
// errno set on failure.
bool sysopen_with_real_perms(int& fd, const std::string& path, int flags, mode_t perms);

// Signals kept from taking effect while a file is rewritten in place.
class SignalDefer {
public:
    SignalDefer(const std::vector<std::string>& signals, const std::string& context);
    ~SignalDefer();
    SignalDefer(const SignalDefer&) = delete;
    SignalDefer& operator=(const SignalDefer&) = delete;
    std::vector<std::string> get_deferred() const;
    void restore_original_signal_handlers();
    static std::vector<std::string> NORMALLY_DEFERRED_SIGNALS();

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace Velora::SafeFile::Deps
