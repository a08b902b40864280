#include "Velora/Inotify.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Velora/Errno.h"
#include "Velora/Errors/System.h"
#include "Velora/Exception.h"

namespace Velora {

namespace {

[[noreturn]] void raise_syscall(const char* call, int err, const std::string& path = {}) {
    if (path.empty()) Errors::raise_system_call(call, err);
    Errors::raise_system_call(call, err, {{"path", Value(path)}});
}

}  // namespace

std::uint32_t Inotify::event_mask(const std::string& name) {
    static const struct {
        const char* name;
        std::uint32_t mask;
    } table[] = {
        {"ACCESS", IN_ACCESS},         {"MODIFY", IN_MODIFY},
        {"ATTRIB", IN_ATTRIB},         {"CLOSE_WRITE", IN_CLOSE_WRITE},
        {"CLOSE_NOWRITE", IN_CLOSE_NOWRITE}, {"OPEN", IN_OPEN},
        {"MOVED_FROM", IN_MOVED_FROM}, {"MOVED_TO", IN_MOVED_TO},
        {"CREATE", IN_CREATE},         {"DELETE", IN_DELETE},
        {"DELETE_SELF", IN_DELETE_SELF}, {"MOVE_SELF", IN_MOVE_SELF},
    };
    for (const auto& e : table)
        if (name == e.name) return e.mask;
    throw Exception::create(Errors::INVALID_PARAMETER, {{"name", Value(name)}});
}

Inotify::Inotify(const std::vector<std::string>& flags) {
    int fl = IN_CLOEXEC;
    for (const auto& f : flags) {
        if (f == "NONBLOCK") fl |= IN_NONBLOCK;
        else if (f != "CLOEXEC") throw Exception::create(Errors::INVALID_PARAMETER, {{"flag", Value(f)}});
    }
    ErrnoGuard guard;
    fd_ = ::inotify_init1(fl);
    if (fd_ < 0) raise_syscall("inotify_init1", errno);
}

Inotify::~Inotify() {
    if (fd_ >= 0) {
        ErrnoGuard guard;
        ::close(fd_);
    }
}

int Inotify::add(const std::string& path, const std::vector<std::string>& events) {
    std::uint32_t mask = 0;
    for (const auto& e : events) mask |= event_mask(e);
    ErrnoGuard guard;
    int wd = ::inotify_add_watch(fd_, path.c_str(), mask);
    if (wd < 0) raise_syscall("inotify_add_watch", errno, path);
    return wd;
}

bool Inotify::remove(int wd) noexcept {
    ErrnoGuard guard;
    return ::inotify_rm_watch(fd_, wd) == 0;
}

std::vector<Inotify::Event> Inotify::poll() {
    std::vector<Event> out;
    ErrnoGuard guard;
    alignas(struct inotify_event) char buf[4096];
    while (true) {
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) break;
            raise_syscall("read", errno);
        }
        if (n == 0) break;
        for (ssize_t off = 0; off < n;) {
            const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + off);
            Event e;
            e.wd = ev->wd;
            e.mask = ev->mask;
            if (ev->len) e.name.assign(ev->name, ::strnlen(ev->name, ev->len));
            out.push_back(std::move(e));
            off += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
        }
        if (static_cast<std::size_t>(n) < sizeof buf) break;
    }
    return out;
}

}  // namespace Velora
