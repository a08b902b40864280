/*
 * Sends log records to an installed sink, or writes them as one formatted line to standard error
 * while there is none. That line takes its stamp from the local time and its tag from the program
 * name, which is looked up on first use and then kept. Callers get errno back unchanged and see no
 * exception from logging.
 */
#include "Velora/Hooks.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace Velora::Hooks {

namespace {
LogSink g_sink = nullptr;

std::string& name_slot() {
    // Never destroyed: records are written from the exit path too.
    static std::string* name = new std::string();
    return *name;
}

std::string local_stamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %z", &local);
    return buf;
}
}  // namespace

std::string fallback_line(std::string_view level, std::string_view message) {
    std::string line;
    line.reserve(64 + message.size());
    line += '[';
    line += local_stamp();
    line += "] ";
    line += level;
    line += " [";
    line += program_name();
    line += "] ";
    line += message;
    if (line.empty() || line.back() != '\n') line += '\n';
    return line;
}

void log(std::string_view level, std::string_view message) noexcept {
    int saved = errno;
    try {
        if (g_sink) {
            g_sink(level, message);
        } else {
            std::string line = fallback_line(level, message);
            // Flushing standard output first keeps earlier ordinary output ahead of the record
            // when both go to the same place.
            std::fflush(stdout);
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
        }
    } catch (...) {
        // A record that cannot be written is dropped; logging never raises.
    }
    errno = saved;
}

void set_log_sink(LogSink sink) noexcept { g_sink = sink; }
LogSink log_sink() noexcept { return g_sink; }

const std::string& program_name() {
    std::string& name = name_slot();
    if (name.empty()) {
        char buf[4096];
        // readlink adds no terminating zero, so the string is built from the returned length; on
        // failure the name becomes "velora".
        ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
        std::string path = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "velora";
        auto slash = path.rfind('/');
        name = slash == std::string::npos ? path : path.substr(slash + 1);
    }
    return name;
}

// A path is cut to its last part: "/srv/index.cgi" is kept as "index.cgi".
void set_program_name(std::string name) {
    auto slash = name.rfind('/');
    name_slot() = slash == std::string::npos ? std::move(name) : name.substr(slash + 1);
}

}  // namespace Velora::Hooks
