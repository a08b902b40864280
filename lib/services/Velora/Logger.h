// Velora::Logger: log records in the system's line shape.
//
// One line per record goes to the standard log under the installation root
// (opened on first use with O_NOFOLLOW, exact mode 0600), or to standard
// error when that cannot be opened or the process runs under the product's
// web service:
//   [2026-12-30 03:42:42 +0000] warn [index] message
//   [2026-12-30 03:42:42 +0000] warn [index] [4242] message      (log_pid)
// Every caller-given field (message, level, service, program name) is
// written by the one escaping rule of Velora::Encoder::LogText: a line break
// followed by a tab, other control characters as \xHH, so no field ever
// starts a line of its own; the raw level writes its message byte for byte.
// A record is one write; one cut short by a full disk is ended with a line
// end (at once, or before the next record), so the next record starts on a
// line of its own. Records of the panic, invalid and
// deprecated levels are copied to the panic log; records are echoed by their
// output mode (0 nowhere, 1 standard output when asked for or a terminal,
// 2 standard error, 3 both); the die and panic levels raise after writing.
//
// Loggers are cached per option set; `create()` (the no-argument form) is the
// logger every caller in the system shares. The cache is never destroyed, so
// the end-of-process phase can still log.
#pragma once

#include <compare>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "Velora/Value.h"

namespace Velora {

namespace Debug {
// The global debug level: while it is true, `debug` records are written. It
// belongs to Velora::Debug (the front above the logger) and is declared here
// because the logger reads it.
inline int level = 0;
}  // namespace Debug

// The options of Logger::debug.
struct LoggerDebugOptions {
    bool force = false;
    bool backtrace = false;
    int output = 1;
};

class Logger {
public:
    // Settings (paths under the installation root).
    static constexpr std::string_view STD_LOG_FILE = "/usr/local/corvinex/logs/err_log";
    static constexpr std::string_view PANIC_LOG_FILE = "/usr/local/corvinex/logs/panic_log";
    // While this file exists, loggers made without a choice carry traces.
    static constexpr std::string_view TRACE_TOUCH_FILE = "/var/corvinex/log_backtraces";
    // Machine-kind markers.
    static constexpr std::string_view SANDBOX_MARKER = "/var/corvinex/.sandboxed";
    static constexpr std::string_view SMOKER_MARKER = "/var/corvinex/.smoker";
    static constexpr std::string_view NO_NOTIFY_MARKER = "/var/corvinex/.no_invalid_notify";

    // Level words.
    static constexpr std::string_view INVALID = "invalid";
    static constexpr std::string_view DEPRECATED = "deprecated";
    static constexpr std::string_view DEBUG = "debug";
    static constexpr std::string_view INFO = "info";
    static constexpr std::string_view WARN = "warn";
    static constexpr std::string_view ERROR = "error";
    static constexpr std::string_view DIE = "die";
    static constexpr std::string_view PANIC = "panic";
    static constexpr std::string_view RAW = "raw";

    // Texts. In a template [_N] is its Nth field; every other byte stands as it is.
    static constexpr std::string_view DEFAULT_MESSAGE = "(no message given)";
    // The line: stamp, level, service, (process id,) body. The body is the
    // message and a line end, or the message and its trace.
    static constexpr std::string_view LINE = "[[_1]] [_2] [[_3]] [_5]";
    static constexpr std::string_view LINE_WITH_PID = "[[_1]] [_2] [[_3]] [[_4]] [_5]";
    static constexpr std::string_view LINE_END = "\n";
    // The panic log's line: stamp, level, service, body.
    static constexpr std::string_view PANIC_LINE = "[_1] [_2] [[_3]] [_4]";
    // The echo: level, service, message; with timestamp_prefix after the stamp.
    static constexpr std::string_view ECHO = "[_1] [[_2]] [_3]\n";
    static constexpr std::string_view ECHO_STAMP = "[[_1]] ";
    // The raised text: level, process id, message.
    static constexpr std::string_view RAISED_TEXT = "Log record [[_1]], pid [_2]: '[_3]'\n";
    static constexpr std::string_view OPEN_NOW_WITHOUT_FILES =
        "A logger cannot both open its file now and use no files";
    // `debug`: the caller's file and line; a dump after the value's own text
    // form, the caller's file and line.
    static constexpr std::string_view DEBUG_NO_MESSAGE = "debug() at [_1] line [_2].";
    static constexpr std::string_view DEBUG_DUMP = "[_1] at [_2] line [_3]:\n[_4]";
    static constexpr std::string_view DEBUG_NUMBER_PREFIX = "Numeric value: ";
    // `notify`: the log text (stamp, service, traced message); the warning
    // without a notification facility (call word, service, log text).
    static constexpr std::string_view NOTIFICATION_CLASS = "Velora::Logger";
    static constexpr std::string_view ATTACHMENT_NAME = "velora-logger-log.txt";
    static constexpr std::string_view NOTIFY_LOG_TEXT = "[_1] [[_2]] [_3]";
    static constexpr std::string_view NOTIFY_WARNING = "Notification of [_1] call from [_2]:\n[_3]";

    // Process-wide switches.
    // When set, replaces every logger's trace flag.
    static inline std::optional<bool> ENABLE_BACKTRACE;
    // When true, no record is echoed.
    static inline bool DISABLE_OUTPUT = false;
    // When true, records that go to a file go to standard error instead.
    static inline bool ALWAYS_OUTPUT_TO_STDERR = false;

    // The options of `create`: the logger's own members. Two option sets are
    // the same cache entry exactly when every member is equal.
    struct Options {
        bool open_now = false;            // open the log file at creation
        bool use_no_files = false;        // echo only
        bool no_load_from_cache = false;  // always make a new logger
        std::optional<bool> backtrace;    // unset: the marker file decides
        std::string alternate_logfile;    // empty: STD_LOG_FILE
        bool log_pid = false;
        bool timestamp_prefix = false;    // time stamp in front of echoes
        bool use_stdout = false;          // echo mode 1 even when not a terminal
        auto operator<=>(const Options&) const = default;
    };

    // One log record. `backtrace` unset takes the logger's flag.
    struct Record {
        std::string message;
        std::string level;
        int output = 0;
        std::string service;
        std::optional<bool> backtrace;
        bool die = false;
        bool use_no_files = false;
        bool use_fullmsg = false;
        std::string subject;
    };

    // What `notify` hands to the notification facility.
    struct Notification {
        struct Attachment {
            std::string name;
            std::string content;
        };
        std::string notification_class;  // NOTIFICATION_CLASS
        std::string application;         // NOTIFICATION_CLASS
        std::string origin;              // the record's service
        std::string call;                // the call word (a level word)
        std::vector<Attachment> attachments;
        std::string subject;
    };
    // The notification facility, installed by it when its module loads. It may
    // raise; `notify` passes over such failures.
    using NotificationSender = void (*)(const Notification&);
    static void set_notification_sender(NotificationSender sender) noexcept;

    // The shared logger (the same object on every call).
    static std::shared_ptr<Logger> create();
    // The logger of an option set. Raises OPEN_NOW_WITHOUT_FILES for open_now
    // with use_no_files.
    static std::shared_ptr<Logger> create(const Options& options);
    // Forgets every cached logger.
    static void clear_singleton_stash();
    // Makes the shared logger the sink of Velora::Hooks, so lower layers log
    // through it.
    static void install_as_log_sink() noexcept;
    // Registers the module's name with Velora::LoadModule (from the layer's start-up).
    static void register_module();

    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // The core: writes a record; false when a write to the log or an echo
    // failed. Raises for the die and panic levels and for a record with `die`.
    bool logger(Record record);
    bool logger(std::string_view message);
    bool logger(std::string_view level, std::string_view message, int output);

    // Level methods (see the table in docs/ARCHITECTURE.md).
    bool invalid(std::string_view message);
    void deprecated(std::string_view message);
    bool info(std::string_view message);
    bool out(std::string_view message) { return info(message); }
    bool success(std::string_view message) { return info(message); }
    bool warn(std::string_view message);
    bool warning(std::string_view message) { return warn(message); }
    bool error(std::string_view message);
    [[noreturn]] void die(std::string_view message);
    [[noreturn]] void fatal(std::string_view message) { die(message); }
    [[noreturn]] void panic(std::string_view message);
    bool raw(std::string_view message);

    using DebugOptions = LoggerDebugOptions;
    // Written only with `force` or while Velora::Debug::level is true; returns
    // the record written. No message: where debug was called. A list or map:
    // its dump (sensitive keys masked).
    std::optional<Record> debug(std::string_view message, const DebugOptions& options = {},
                                std::source_location where = std::source_location::current());
    std::optional<Record> debug(const char* message, const DebugOptions& options = {},
                                std::source_location where = std::source_location::current()) {
        return debug(std::string_view(message), options, where);
    }
    std::optional<Record> debug(std::nullopt_t, const DebugOptions& options = {},
                                std::source_location where = std::source_location::current());
    std::optional<Record> debug(const Value& message, const DebugOptions& options = {},
                                std::source_location where = std::source_location::current());

    // A readable dump (pretty JSON, map keys in sorted order), the values of
    // sensitive keys (Velora::Carp::is_sensitive_key) masked at every depth,
    // objects by what their to_json gives. Never raises for the value: one
    // that cannot be encoded (nested deeper than the encoder's limit, holding
    // itself, a number that is not finite) gives its text form.
    static std::string dump(const Value& value);
    // The text form of a value: a list, map or object as its kind and
    // address ("Map(0x55d0c3a0)"), anything else as its text.
    static std::string text_form(const Value& value);

    // The message followed by a masked trace of the caller.
    std::string backtrace(std::string_view message) const;
    bool get_backtrace() const noexcept;
    void _set_backtrace(bool value) noexcept { backtrace_ = value; }

    // The log handle (a descriptor, -1 before it is opened). A handle set from
    // outside stays its owner's.
    int get_fh() const noexcept { return fd_; }
    bool set_fh(int fd) noexcept;

    // Sends a notification about the record (see `notify` in ARCHITECTURE.md).
    static void notify(std::string_view call, const Record& record);
    // A record logged through the shared logger.
    static bool cplog(std::string_view message, std::string_view level, std::string_view service, bool no_echo);
    // Each decided once per process (again in a child).
    static bool is_sandbox();
    static bool is_smoker();
    // The program's name: its invocation name without directory, extension
    // and arguments ("index" for .../index.cgi); looked up again in a child
    // made by fork.
    static std::string find_progname();
    // Standard error appended to STD_LOG_FILE from here on.
    static bool redirect_stderr_to_error_log();

    // Members.
    const Options& options() const noexcept { return options_; }
    const std::string& alternate_logfile() const noexcept { return options_.alternate_logfile; }
    // How many times `create` handed this logger out again.
    int cloned() const noexcept { return cloned_; }
    // Whether the log handle is standard error.
    bool usingstderr() const noexcept { return usingstderr_; }

    // Internals (public for the front and the tests).
    bool _open_logfile();
    bool _write_message(const Record& record, std::string_view text);
    // One write of the text. When it is cut short, the fragment is ended by
    // a line end, now or (when that fails too) in front of the next text
    // written to the same descriptor.
    static bool _write(int fd, std::string_view text);
    static bool _stdin_is_tty() noexcept;
    static bool _stdout_is_tty() noexcept;
    static bool _get_backtrace_touchfile();
    static bool _is_subprocess_of_service_daemon();
    // The message as written into a line: one trailing line break dropped,
    // the rest by the log's escaping rule (Velora::Encoder::LogText).
    static std::string _escape_message(std::string_view message);
    // The shortening of find_progname: the part after the last slash, up to
    // the first point that has text after it, up to the first space.
    static std::string _shorten_progname(std::string name);

private:
    // A record as the core writes it: views of the caller's texts.
    struct Entry {
        std::string_view message, level, service;
        int output = 0;
        bool traced = false;
        bool die = false;
        bool use_no_files = false;
        bool use_fullmsg = false;
    };
    explicit Logger(Options options) : options_(std::move(options)) {}
    static void _hook_sink(std::string_view level, std::string_view message);
    std::optional<Record> _debug_record(std::string message, const DebugOptions& options);
    bool _log(Entry entry);
    bool _write_echo(int output, std::string_view text);
    // The terminal questions, asked once per logger.
    bool _stdin_is_tty_cached() const noexcept;
    bool _stdout_is_tty_cached() const noexcept;
    int _echo_for_terminal() const noexcept;

    Options options_;
    int fd_ = -1;
    bool owns_fd_ = false;
    bool usingstderr_ = false;
    bool backtrace_ = false;
    int cloned_ = 0;
    mutable signed char stdin_tty_ = -1;  // -1: not asked yet
    mutable signed char stdout_tty_ = -1;
    // The line of the record being written, its space kept for the next one.
    std::string line_;
    bool writing_ = false;
    friend struct LoggerCache;
};

}  // namespace Velora
