// Velora::FHUtils::FileHandle: an open file descriptor and the path it was opened from.
//
// The one handle type of the file code: move-only, it closes its descriptor when
// it ends (keeping the caller's errno) unless it only borrows it (standard
// streams). Reads and writes on it are unbuffered. HandleRef lets a function
// take either a handle or a bare descriptor number.
#pragma once

#include <string>
#include <utility>

#include "Velora/Value.h"

namespace Velora::FHUtils {

class FileHandle : public ValueObject {
public:
    FileHandle() noexcept = default;
    // Takes ownership of an open descriptor.
    explicit FileHandle(int fd, std::string path = {}) noexcept : fd_(fd), path_(std::move(path)) {}
    // A handle that uses a descriptor it does not own (it never closes it).
    static FileHandle borrow(int fd, std::string name = {});

    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() override;

    int fd() const noexcept { return fd_; }
    bool is_open() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return is_open(); }
    bool owns() const noexcept { return owns_; }
    // The path the handle was opened from ("" when not known).
    const std::string& path() const noexcept { return path_; }

    // Closes the descriptor (a borrowed one is only forgotten); returns the
    // result of close(2), errno telling why on -1. The handle is closed after
    // the call either way.
    int close() noexcept;
    // Gives up the descriptor without closing it.
    int release() noexcept;

    // A handle is no JSON value; it shows as null.
    Value to_json() const override { return Value(); }
    std::string class_name() const override { return "FileHandle"; }

private:
    int fd_ = -1;
    bool owns_ = true;
    std::string path_;
};

// A handle or a bare descriptor, for functions that work on either.
class HandleRef {
public:
    HandleRef(int fd) noexcept : fd_(fd) {}  // NOLINT: implicit by design
    HandleRef(const FileHandle& fh) noexcept : fd_(fh.fd()), handle_(&fh) {}  // NOLINT

    int fd() const noexcept { return fd_; }
    const FileHandle* handle() const noexcept { return handle_; }
    // The path for messages: the handle's own, else what the kernel names for
    // the descriptor, else "" .
    std::string path() const;

private:
    int fd_;
    const FileHandle* handle_ = nullptr;
};

}  // namespace Velora::FHUtils
