#include "Velora/SafeFile/Deps.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>

#include "Velora/Errno.h"
#include "Velora/Exception.h"
#include "Velora/Hooks.h"

namespace Velora::SafeFile::Deps {

namespace {

[[noreturn]] void raise_io(const char* type, const char* call, int err, int fd) {
    throw Exception::create(type, {{"call", Value(call)},
                                   {"error", Value(errno_text(err))},
                                   {"errno", Value(err)},
                                   {"fd", Value(fd)}});
}

}  // namespace

FileAttrs get_file_attributes(const std::string& path) {
    ErrnoGuard guard;
    FileAttrs out;
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return out;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        out.immutable = (flags & FS_IMMUTABLE_FL) != 0;
        out.append_only = (flags & FS_APPEND_FL) != 0;
    }
    ::close(fd);
    return out;
}

void read_all_fast(int fd, std::string& buf) {
    ErrnoGuard guard;
    constexpr std::size_t chunk = 262144;
    while (true) {
        std::size_t old = buf.size();
        buf.resize(old + chunk);
        ssize_t n = ::read(fd, buf.data() + old, chunk);
        if (n < 0) {
            int err = errno;
            buf.resize(old);
            if (err == EINTR) continue;
            throw PlainError("The file read failed: " + errno_text(err));
        }
        buf.resize(old + static_cast<std::size_t>(n));
        if (n == 0) return;
    }
}

void print(int fd, std::string_view text) {
    ErrnoGuard guard;
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            raise_io("IO::WriteError", "write", errno, fd);
        }
        done += static_cast<std::size_t>(n);
    }
}

void chmod_fd(mode_t mode, int fd) {
    ErrnoGuard guard;
    if (::fchmod(fd, mode) != 0) raise_io("IO::ChmodError", "fchmod", errno, fd);
}

void seek(int fd, off_t offset) {
    ErrnoGuard guard;
    if (::lseek(fd, offset, SEEK_SET) < 0) raise_io("IO::SeekError", "lseek", errno, fd);
}

void truncate_fd(int fd, off_t length) {
    ErrnoGuard guard;
    if (::ftruncate(fd, length) != 0) raise_io("IO::TruncateError", "ftruncate", errno, fd);
}

bool sysopen_with_real_perms(int& fd, const std::string& path, int flags, mode_t perms) {
    perms &= 0777;
    mode_t old = ::umask(perms ^ 07777);
    fd = ::open(path.c_str(), flags | O_CLOEXEC, perms);
    int err = errno;
    ::umask(old);
    errno = err;
    return fd >= 0;
}

// ---- signal deferral ------------------------------------------------------

namespace {

struct SigName {
    const char* name;
    int number;
};
constexpr SigName kSignals[] = {{"HUP", SIGHUP},   {"INT", SIGINT},   {"QUIT", SIGQUIT},
                                {"TERM", SIGTERM}, {"USR1", SIGUSR1}, {"USR2", SIGUSR2},
                                {"ALRM", SIGALRM}, {"PIPE", SIGPIPE}, {"ABRT", SIGABRT}};

int signal_number(const std::string& name) {
    for (const auto& s : kSignals)
        if (name == s.name) return s.number;
    return 0;
}
const char* signal_name(int number) {
    for (const auto& s : kSignals)
        if (s.number == number) return s.name;
    return "";
}

constexpr int kMaxArrivals = 256;
std::atomic<int> g_arrival_count{0};
volatile sig_atomic_t g_arrivals[kMaxArrivals];

extern "C" void record_signal(int sig) {
    int i = g_arrival_count.fetch_add(1);
    if (i < kMaxArrivals) g_arrivals[i] = sig;
    static const char msg[] = "A signal was deferred while a file was being rewritten.\n";
    ssize_t ignored = ::write(2, msg, sizeof msg - 1);
    (void)ignored;
}

}  // namespace

struct SignalDefer::Impl {
    std::map<int, struct sigaction> saved;
    int first_arrival = 0;
};

SignalDefer::SignalDefer(const std::vector<std::string>& signals, const std::string& context)
    : impl_(new Impl) {
    (void)context;
    impl_->first_arrival = g_arrival_count.load();
    for (const auto& name : signals) {
        int sig = signal_number(name);
        if (!sig || impl_->saved.count(sig)) continue;
        struct sigaction cur {};
        ::sigaction(sig, nullptr, &cur);
        if (cur.sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = record_signal;
        sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr);
        impl_->saved[sig] = cur;
    }
}

SignalDefer::~SignalDefer() {
    restore_original_signal_handlers();
    delete impl_;
}

std::vector<std::string> SignalDefer::get_deferred() const {
    std::vector<std::string> out;
    int n = std::min(g_arrival_count.load(), kMaxArrivals);
    for (int i = impl_->first_arrival; i < n; ++i) out.emplace_back(signal_name(g_arrivals[i]));
    return out;
}

void SignalDefer::restore_original_signal_handlers() {
    for (auto& [sig, sa] : impl_->saved) ::sigaction(sig, &sa, nullptr);
    impl_->saved.clear();
}

std::vector<std::string> SignalDefer::NORMALLY_DEFERRED_SIGNALS() {
    return {"ALRM", "TERM", "INT", "HUP", "USR1", "USR2", "QUIT", "ABRT"};
}

}  // namespace Velora::SafeFile::Deps
