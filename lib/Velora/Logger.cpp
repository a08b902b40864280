#include "Velora/Logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "Velora/ConfigFiles.h"
#include "Velora/Errno.h"
#include "Velora/Exception.h"
#include "Velora/FileUtils/Open.h"
#include "Velora/Hooks.h"
#include "Velora/Imports.h"
#include "Velora/LoadModule.h"

namespace Velora {

namespace {
std::shared_ptr<Logger>& stash() {
    static std::shared_ptr<Logger> logger;
    return logger;
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool is_tty(int fd) {
    ErrnoGuard keep;
    return ::isatty(fd) == 1;
}

void hook_sink(std::string_view level, std::string_view message) {
    Logger::create()->logger(level, message, level == "info" ? 0 : (is_tty(0) ? 2 : 0));
}
}  // namespace

void Logger::register_module() {
    // Loading the module by name makes its logger the process's shared one.
    LoadModule::register_module(Imports::LOGGER_MODULE, [](const List&) {
        Imports::set_logger_factory([] { return Logger::create(); });
    });
}

std::shared_ptr<Logger> Logger::create() {
    auto& logger = stash();
    if (logger) {
        ++logger->cloned_;
        return logger;
    }
    logger.reset(new Logger());
    return logger;
}

void Logger::clear_singleton_stash() { stash().reset(); }

void Logger::install_as_log_sink() noexcept { Hooks::set_log_sink(&hook_sink); }

Logger::~Logger() {
    if (fd_ >= 0 && !usingstderr_) ::close(fd_);
}

void Logger::open_logfile() {
    ErrnoGuard keep;
    opened_ = true;
    std::string path = ConfigFiles::under_root(STD_LOG_FILE);
    // The file is created with exactly 0600, whatever the process umask.
    mode_t old_mask = ::umask(0);
    fd_ = FileUtils::Open::open_regular(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
    ::umask(old_mask);
    if (fd_ < 0) {
        fd_ = STDERR_FILENO;
        usingstderr_ = true;
    }
}

bool Logger::logger(std::string_view level, std::string_view message, int output) {
    ErrnoGuard keep;
    if (message.empty() || message == "0") message = DEFAULT_MESSAGE;
    std::string line = Hooks::fallback_line(level, message);
    if (!opened_) open_logfile();
    bool ok = true;
    if (usingstderr_) std::fflush(stderr);
    if (!write_all(fd_, line)) ok = false;
    if (output == 1 || output == 3) {
        // Standard output carries the reply: echo there only for a person at a terminal.
        if (is_tty(STDOUT_FILENO)) {
            std::fflush(stdout);
            if (!write_all(STDOUT_FILENO, line)) ok = false;
        }
    }
    if ((output == 2 || output == 3) && !usingstderr_) {
        std::fflush(stderr);
        if (!write_all(STDERR_FILENO, line)) ok = false;
    }
    return ok;
}

bool Logger::warn(std::string_view message) { return logger("warn", message, is_tty(0) ? 2 : 0); }

bool Logger::info(std::string_view message) { return logger("info", message, 1); }

void Logger::die(std::string_view message) {
    logger("die", message, is_tty(0) ? 2 : 0);
    throw PlainError("Logged at level die by process " + std::to_string(::getpid()) + ": " +
                     std::string(message) + "\n");
}

}  // namespace Velora
