// Velora::Inotify: a small wrapper of the kernel's file-change notification.
//
// One object is one notification descriptor. Failures raise the SystemCall
// error with the system error text under `error` and its number under `errno`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Velora {

class Inotify {
public:
    struct Event {
        int wd = -1;
        std::uint32_t mask = 0;
        std::string name;
    };

    // `flags`: names of descriptor flags, "NONBLOCK" and "CLOEXEC" (the
    // descriptor is always close-on-exec).
    explicit Inotify(const std::vector<std::string>& flags = {});
    ~Inotify();
    Inotify(const Inotify&) = delete;
    Inotify& operator=(const Inotify&) = delete;

    // Adds a watch of `path` for the named events ("ATTRIB", "DELETE_SELF",
    // "MODIFY", "MOVE_SELF", "CLOSE_WRITE", ...); returns the watch descriptor.
    int add(const std::string& path, const std::vector<std::string>& events);
    // Removes a watch; false when it was gone already.
    bool remove(int wd) noexcept;
    // The descriptor to wait on.
    int fileno() const noexcept { return fd_; }
    // Reads the pending events; with the non-blocking flag an empty list when
    // there are none.
    std::vector<Event> poll();

    // The kernel mask of an event name; raises InvalidParameter for an unknown one.
    static std::uint32_t event_mask(const std::string& name);

private:
    int fd_ = -1;
};

}  // namespace Velora
