// Velora::Logger: log records in the system's line shape.
//
// Interim layer: one cached logger per process, records of the warn, info and
// die levels written to the standard log under the installation root (opened on
// first use, exact mode 0600), or to standard error when that file cannot be
// opened. Lines look like
//   [2026-12-30 03:42:42 +0000] warn [index.cgi] message
// The full logger (panic log, traces, echo modes by argument set) replaces this
// body later; callers use `create` (the logger's `new` without arguments) and
// the level methods, which stay.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace Velora {

class Logger {
public:
    static constexpr std::string_view STD_LOG_FILE = "/usr/local/corvinex/logs/err_log";
    // The message logged in place of an empty one.
    static constexpr std::string_view DEFAULT_MESSAGE = "(no message given)";

    // The process's logger (the same object on every call).
    static std::shared_ptr<Logger> create();
    // Forgets the cached logger (its log handle is closed).
    static void clear_singleton_stash();
    // Makes this logger the sink of Velora::Hooks, so lower layers log through it.
    static void install_as_log_sink() noexcept;
    // Registers the module's name with Velora::LoadModule (from the layer's start-up).
    static void register_module();

    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Level methods; each returns whether the record was written.
    bool warn(std::string_view message);
    bool info(std::string_view message);
    // Writes the record, then raises a plain error naming the level and the process.
    [[noreturn]] void die(std::string_view message);

    // The core: writes one record at a level and echoes it (0 nowhere, 1 standard
    // output when it is a terminal, 2 standard error, 3 both).
    bool logger(std::string_view level, std::string_view message, int output);

    // How many times `create` handed this logger out again.
    int cloned() const noexcept { return cloned_; }
    // Whether records go to standard error because the log file did not open.
    bool usingstderr() const noexcept { return usingstderr_; }

private:
    Logger() = default;
    void open_logfile();

    int fd_ = -1;
    bool opened_ = false;
    bool usingstderr_ = false;
    int cloned_ = 0;
};

}  // namespace Velora
