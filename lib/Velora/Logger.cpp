#include "Velora/Logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>

#include "Velora/Carp.h"
#include "Velora/CarpReporter.h"
#include "Velora/ConfigFiles.h"
#include "Velora/Errno.h"
#include "Velora/Exception.h"
#include "Velora/FileUtils/Open.h"
#include "Velora/Hooks.h"
#include "Velora/Imports.h"
#include "Velora/JSON.h"
#include "Velora/LoadModule.h"
#include "Velora/Sys/Pid.h"
#include "Velora/Time/Local.h"

namespace Velora {

// The cache: one logger per option set, and one for the no-argument call.
// Never destroyed: records are written from the exit path too.
struct LoggerCache {
    using Key = std::optional<Logger::Options>;
    static std::map<Key, std::shared_ptr<Logger>>& map() {
        static auto* m = new std::map<Key, std::shared_ptr<Logger>>();
        return *m;
    }
    static std::shared_ptr<Logger> get(const Key& key, const Logger::Options& options) {
        ErrnoGuard keep;
        if (options.open_now && options.use_no_files) throw PlainError(std::string(Logger::OPEN_NOW_WITHOUT_FILES));
        auto& m = map();
        std::shared_ptr<Logger> logger;
        auto it = m.find(key);
        if (it != m.end() && !options.no_load_from_cache) {
            logger = it->second;
            ++logger->cloned_;
        } else {
            logger.reset(new Logger(options));
            m[key] = logger;
        }
        if (!logger->cloned_ && options.open_now && !options.use_no_files) logger->_open_logfile();
        if (Logger::ENABLE_BACKTRACE) logger->backtrace_ = *Logger::ENABLE_BACKTRACE;
        else if (options.backtrace) logger->backtrace_ = *options.backtrace;
        else logger->backtrace_ = Logger::_get_backtrace_touchfile();
        return logger;
    }
};

namespace {

// Texts of the line, the panic log, `debug` and `notify`.
constexpr std::string_view LINE_OPEN = "[";
constexpr std::string_view STAMP_END = "] ";
constexpr std::string_view SERVICE_OPEN = " [";
constexpr std::string_view SERVICE_END = "] ";
constexpr std::string_view PID_OPEN = "] [";
constexpr std::string_view PID_END = "] ";
constexpr std::string_view LINE_END = "\n";
constexpr std::string_view PANIC_STAMP_END = " ";
constexpr std::string_view DEBUG_NO_MESSAGE_END = ".";
constexpr std::string_view DEBUG_DUMP_AT = " at ";
constexpr std::string_view DEBUG_DUMP_LEAD = ":\n";
constexpr std::string_view NOTIFY_STAMP_END = " [";
constexpr std::string_view NOTIFY_SERVICE_END = "] ";
constexpr std::string_view NOTIFY_MODULE = "Velora::Notify";
// The name of the web service's process; a logger of its children writes to
// standard error, which the service keeps in its own log.
constexpr std::string_view SERVICE_DAEMON_NAME = "cvxsrvd";

Logger::NotificationSender g_notification_sender = nullptr;

// argv[0] as the program was started: taken at start-up (register_module),
// before anything rewrites the argument area (the process title of a lock wait).
const std::string& invocation_name() {
    static const std::string* name = new std::string(program_invocation_name ? program_invocation_name : "");
    return *name;
}

pid_t current_pid() { return Sys::Pid::current(); }

// The line's time stamp. The helper follows the zone file on every call for
// now; once a second is enough for records, and within the second its cached
// text for that time serves (a cleared cache is filled again).
std::string record_stamp() {
    static std::int64_t last_followed = -1;
    auto now = static_cast<std::int64_t>(std::time(nullptr));
    if (now != last_followed) {
        last_followed = now;
        return Time::Local::localtime2timestamp();
    }
    return Time::Local::localtime2timestamp(now);
}

bool exists_under_root(std::string_view path) {
    ErrnoGuard keep;
    struct stat st;
    return ::stat(ConfigFiles::under_root(path).c_str(), &st) == 0;
}

// Opens a log for appending without following a link, created with exactly
// 0600; anything but a regular file is refused. -1 when it does not open.
int open_log(const std::string& path) {
    ErrnoGuard keep;
    // Created with exactly 0600, whatever the process umask.
    mode_t old = ::umask(0);
    int fd = FileUtils::Open::open_regular(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
    ::umask(old);
    return fd;
}

bool is_panic_level(std::string_view level) {
    return level == Logger::PANIC || level == Logger::INVALID || level == Logger::DEPRECATED;
}

// Numbers as `debug` prefixes them: digits, optionally a point and digits.
bool is_plain_number(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == 0) return false;
    if (i == s.size()) return true;
    if (s[i] != '.' || ++i == s.size()) return false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i == s.size();
}


// Traces of records start at the logger's caller; marked when the first is made.
void mark_own_frames() {
    static const bool marked = [] {
        Carp::mark_internal("Velora::Logger::");
        Carp::mark_internal("Velora::Debug::");
        Carp::mark_internal("Velora::LoggerCache::");
        return true;
    }();
    (void)marked;
}

}  // namespace

void Logger::register_module() {
    (void)invocation_name();
    // Loading the module by name makes its logger the process's shared one.
    LoadModule::register_module(Imports::LOGGER_MODULE, [](const List&) {
        Imports::set_logger_factory([] { return Logger::create(); });
    });
}

void Logger::set_notification_sender(NotificationSender sender) noexcept { g_notification_sender = sender; }

std::shared_ptr<Logger> Logger::create() { return LoggerCache::get(std::nullopt, Options{}); }

std::shared_ptr<Logger> Logger::create(const Options& options) { return LoggerCache::get(options, options); }

void Logger::clear_singleton_stash() { LoggerCache::map().clear(); }

void Logger::install_as_log_sink() noexcept { Hooks::set_log_sink(&Logger::_hook_sink); }

void Logger::_hook_sink(std::string_view level, std::string_view message) {
    auto logger = create();
    if (level == WARN) logger->warn(message);
    else if (level == INFO) logger->info(message);
    else if (level == DIE) {
        try {
            logger->die(message);
        } catch (const PlainError&) {
            // Through the hook the record is all; raising is the caller's business.
        }
    } else {
        logger->logger(level, message, 0);
    }
}

Logger::~Logger() {
    if (owns_fd_ && fd_ >= 0) ::close(fd_);
}

bool Logger::set_fh(int fd) noexcept {
    if (owns_fd_ && fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
    owns_fd_ = false;
    usingstderr_ = fd == STDERR_FILENO;
    return true;
}

bool Logger::get_backtrace() const noexcept { return ENABLE_BACKTRACE ? *ENABLE_BACKTRACE : backtrace_; }

std::string Logger::backtrace(std::string_view message) const {
    mark_own_frames();
    return Carp::safe_longmess(message);
}

bool Logger::_open_logfile() {
    if (options_.alternate_logfile.empty()) options_.alternate_logfile = STD_LOG_FILE;
    bool standard = options_.alternate_logfile == STD_LOG_FILE;
    int fd = -1;
    if (!(standard && _is_subprocess_of_service_daemon()))
        fd = open_log(standard ? ConfigFiles::under_root(STD_LOG_FILE) : options_.alternate_logfile);
    if (owns_fd_ && fd_ >= 0) ::close(fd_);
    if (fd < 0) {
        fd_ = STDERR_FILENO;
        owns_fd_ = false;
        usingstderr_ = true;
    } else {
        fd_ = fd;
        owns_fd_ = true;
        usingstderr_ = false;
    }
    return true;
}

bool Logger::_write(int fd, std::string_view text) {
    ErrnoGuard keep;
    // What stdio holds for the same descriptor goes first.
    if (fd == STDERR_FILENO) std::fflush(stderr);
    else if (fd == STDOUT_FILENO) std::fflush(stdout);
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

bool Logger::_stdin_is_tty() noexcept {
    ErrnoGuard keep;
    return ::isatty(STDIN_FILENO) == 1;
}

bool Logger::_stdout_is_tty() noexcept {
    ErrnoGuard keep;
    return ::isatty(STDOUT_FILENO) == 1;
}

bool Logger::_get_backtrace_touchfile() { return exists_under_root(TRACE_TOUCH_FILE); }

bool Logger::_is_subprocess_of_service_daemon() {
    ErrnoGuard keep;
    std::ifstream comm("/proc/" + std::to_string(::getppid()) + "/comm");
    std::string name;
    return std::getline(comm, name) && name == SERVICE_DAEMON_NAME;
}

std::string Logger::_escape_message(std::string_view message) {
    if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    auto special = [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; };
    std::string out;
    out.reserve(message.size() + 8);
    std::size_t run = 0;
    for (std::size_t i = 0; i < message.size(); ++i) {
        auto c = static_cast<unsigned char>(message[i]);
        if (!special(c)) continue;
        // Plain bytes are copied a run at a time.
        out.append(message, run, i - run);
        run = i + 1;
        if (c == '\n') {
            out += "\n\t";
        } else {
            static constexpr char hex[] = "0123456789abcdef";
            const char esc[4] = {'\\', 'x', hex[c >> 4], hex[c & 15]};
            out.append(esc, 4);
        }
    }
    out.append(message, run, std::string_view::npos);
    return out;
}

bool Logger::_write_message(const Record& record, std::string_view text) {
    bool ok = true;
    switch (record.output) {
    case 3:
        if (!_write(STDOUT_FILENO, text)) ok = false;
        if (!_write(STDERR_FILENO, text)) ok = false;
        break;
    case 1:
        if (options_.use_stdout || _stdout_is_tty())
            if (!_write(STDOUT_FILENO, text)) ok = false;
        break;
    case 2:
        if (!_write(STDERR_FILENO, text)) ok = false;
        break;
    default:
        break;
    }
    return ok;
}

bool Logger::logger(std::string_view message) {
    Record r;
    r.message = message;
    return logger(std::move(r));
}

bool Logger::logger(std::string_view level, std::string_view message, int output) {
    Record r;
    r.message = message;
    r.level = level;
    r.output = output;
    return logger(std::move(r));
}

bool Logger::logger(Record r) {
    ErrnoGuard keep;
    if (r.message.empty() || r.message == "0") r.message = DEFAULT_MESSAGE;
    if (r.level == "0") r.level.clear();
    if (DISABLE_OUTPUT) r.output = 0;
    bool traced = r.backtrace ? *r.backtrace : get_backtrace();
    bool no_files = r.use_no_files || options_.use_no_files;
    bool status = true;
    const bool raw = r.level == RAW;

    std::string escaped = _escape_message(r.message);
    std::string stamp, body, line;
    auto fill_service = [&] {
        if (r.service.empty()) r.service = find_progname();
    };
    if (raw) {
        line = r.message;
    } else {
        fill_service();
        body = traced ? backtrace(escaped) : escaped + std::string(LINE_END);
        stamp = record_stamp();
        line.reserve(stamp.size() + r.level.size() + r.service.size() + body.size() + 24);
        line += LINE_OPEN;
        line += stamp;
        line += STAMP_END;
        line += r.level;
        line += SERVICE_OPEN;
        line += r.service;
        if (options_.log_pid) {
            line += PID_OPEN;
            line += std::to_string(current_pid());
            line += PID_END;
        } else {
            line += SERVICE_END;
        }
        line += body;
    }

    if (!no_files) {
        if (ALWAYS_OUTPUT_TO_STDERR && fd_ != STDERR_FILENO) set_fh(STDERR_FILENO);
        if (fd_ < 0) _open_logfile();
        if (!_write(fd_, line)) status = false;
        if (is_panic_level(r.level)) {
            int fd = open_log(ConfigFiles::under_root(PANIC_LOG_FILE));
            if (fd >= 0) {
                fill_service();
                if (stamp.empty()) stamp = record_stamp();
                if (body.empty()) body = traced ? backtrace(escaped) : escaped + std::string(LINE_END);
                std::string panic_line = stamp;
                panic_line += PANIC_STAMP_END;
                panic_line += r.level;
                panic_line += SERVICE_OPEN;
                panic_line += r.service;
                panic_line += SERVICE_END;
                panic_line += body;
                (void)_write(fd, panic_line);
                ::close(fd);
            }
        }
    }

    if (r.output != 0) {
        fill_service();
        std::string echo;
        if (r.use_fullmsg) {
            echo = line;
        } else {
            if (options_.timestamp_prefix) {
                if (stamp.empty()) stamp = record_stamp();
                echo += LINE_OPEN;
                echo += stamp;
                echo += STAMP_END;
            }
            echo += r.level;
            echo += SERVICE_OPEN;
            echo += r.service;
            echo += SERVICE_END;
            echo += escaped;
            echo += LINE_END;
        }
        if (!_write_message(r, echo)) status = false;
    }

    if (r.level == DIE || r.level == PANIC || r.die) {
        std::string_view message = r.message;
        if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
        std::string text(RAISED_LEAD);
        text += r.level;
        text += RAISED_PID;
        text += std::to_string(current_pid());
        text += RAISED_MESSAGE;
        text += message;
        text += RAISED_END;
        throw PlainError(text);
    }
    return status;
}

int Logger::_echo_for_terminal() const noexcept { return _stdin_is_tty() ? 2 : 0; }

bool Logger::invalid(std::string_view message) {
    Record r;
    r.message = message;
    r.level = INVALID;
    r.service = find_progname();
    r.backtrace = get_backtrace();
    if (is_sandbox()) {
        if (!exists_under_root(NO_NOTIFY_MARKER)) notify(INVALID, r);
        r.output = _stdin_is_tty() ? 2 : 1;
    }
    return logger(std::move(r));
}

void Logger::deprecated(std::string_view message) {
    Record r;
    r.message = message;
    r.level = DEPRECATED;
    r.service = find_progname();
    r.backtrace = get_backtrace();
    if (!is_sandbox()) {
        logger(std::move(r));
        return;
    }
    notify(DEPRECATED, r);
    r.output = _stdin_is_tty() ? 2 : 1;
    r.die = true;
    logger(std::move(r));
}

bool Logger::info(std::string_view message) {
    Record r;
    r.message = message;
    r.level = INFO;
    r.output = options_.open_now ? 0 : 1;
    r.backtrace = false;
    return logger(std::move(r));
}

bool Logger::warn(std::string_view message) { return logger(WARN, message, _echo_for_terminal()); }

bool Logger::error(std::string_view message) { return logger(ERROR, message, _echo_for_terminal()); }

void Logger::die(std::string_view message) {
    logger(DIE, message, _echo_for_terminal());
    throw PlainError(std::string(message));  // not reached: the core raises for this level
}

void Logger::panic(std::string_view message) {
    logger(PANIC, message, 2);
    throw PlainError(std::string(message));  // not reached: the core raises for this level
}

bool Logger::raw(std::string_view message) {
    Record r;
    r.message = message;
    r.level = RAW;
    r.backtrace = false;
    return logger(std::move(r));
}

std::optional<Logger::Record> Logger::_debug_record(std::string message, const DebugOptions& options) {
    Record r;
    r.message = std::move(message);
    r.level = DEBUG;
    r.output = options.output;
    r.backtrace = options.backtrace;
    logger(r);
    return r;
}

std::optional<Logger::Record> Logger::debug(std::nullopt_t, const DebugOptions& options,
                                            std::source_location where) {
    if (!options.force && !Debug::level) return std::nullopt;
    return _debug_record(std::string(DEBUG_NO_MESSAGE) + where.file_name() + std::string(DEBUG_LINE) +
                             std::to_string(where.line()) + std::string(DEBUG_NO_MESSAGE_END),
                         options);
}

std::optional<Logger::Record> Logger::debug(std::string_view message, const DebugOptions& options,
                                            std::source_location where) {
    (void)where;
    if (!options.force && !Debug::level) return std::nullopt;
    if (is_plain_number(message)) return _debug_record(std::string(DEBUG_NUMBER_PREFIX) + std::string(message), options);
    return _debug_record(std::string(message), options);
}

std::optional<Logger::Record> Logger::debug(const Value& message, const DebugOptions& options,
                                            std::source_location where) {
    if (!options.force && !Debug::level) return std::nullopt;
    if (message.is_absent()) return debug(std::nullopt, options, where);
    if (message.is_string()) return debug(std::string_view(message.as_string()), options, where);
    if (message.is_scalar()) return debug(std::string_view(dump(message)), options, where);
    char address[32];
    std::snprintf(address, sizeof address, "(%p)",
                  message.is_list()  ? static_cast<const void*>(message.list_ptr())
                  : message.is_map() ? static_cast<const void*>(message.map_ptr())
                                     : static_cast<const void*>(message.object_ptr().get()));
    std::string text = message.is_list() ? "List" : message.is_map() ? "Map" : "Object";
    text += address;
    text += DEBUG_DUMP_AT;
    text += where.file_name();
    text += DEBUG_LINE;
    text += std::to_string(where.line());
    text += DEBUG_DUMP_LEAD;
    try {
        text += dump(message);
    } catch (...) {
        text.erase(text.find(DEBUG_DUMP_AT));
    }
    return _debug_record(std::move(text), options);
}

namespace {
// A copy in which the values of sensitive keys are the mask.
Value masked_copy(const Value& v, int depth) {
    if (depth > 512) return v;
    if (v.is_list()) {
        List out;
        out.reserve(v.as_list().size());
        for (const Value& item : v.as_list()) out.push_back(masked_copy(item, depth + 1));
        return Value(std::move(out));
    }
    if (v.is_map()) {
        Map out;
        for (const auto& [key, value] : v.as_map())
            out[key] = Carp::is_sensitive_key(key) ? Value(std::string(Carp::MASK)) : masked_copy(value, depth + 1);
        return Value(std::move(out));
    }
    return v;
}
}  // namespace

std::string Logger::dump(const Value& value) { return JSON::pretty_canonical_dump(masked_copy(value, 0)); }

void Logger::notify(std::string_view call, const Record& record) {
    std::string stamp = Time::Local::localtime2timestamp();
    mark_own_frames();
    std::string traced = Carp::safe_longmess(_escape_message(record.message));
    std::string log_text = stamp;
    log_text += NOTIFY_STAMP_END;
    log_text += record.service;
    log_text += NOTIFY_SERVICE_END;
    log_text += traced;
    if (!g_notification_sender && LoadModule::is_registered(NOTIFY_MODULE)) {
        try {
            LoadModule::load_zeno_module(NOTIFY_MODULE);
        } catch (...) {
            // A facility that fails to load is none: the warning below.
        }
    }
    if (NotificationSender send = g_notification_sender) {
        Notification n;
        n.notification_class = NOTIFICATION_CLASS;
        n.application = NOTIFICATION_CLASS;
        n.origin = record.service;
        n.call = call;
        n.attachments.push_back({std::string(ATTACHMENT_NAME), log_text});
        n.subject = record.subject;
        try {
            send(n);
        } catch (...) {
            // A notification that fails is passed over; the record is logged anyway.
        }
        return;
    }
    std::string warning;
    if (!record.subject.empty()) {
        warning = record.subject;
    } else {
        warning = std::string(NOTIFY_HEADING_LEAD) + std::string(call) + std::string(NOTIFY_HEADING_FROM) +
                  record.service + std::string(NOTIFY_HEADING_END) + log_text;
    }
    Carp::warn(warning);
}

bool Logger::cplog(std::string_view message, std::string_view level, std::string_view service, bool no_echo) {
    Record r;
    r.message = message;
    r.level = level;
    r.service = service;
    r.output = no_echo ? 0 : 1;
    r.backtrace = ENABLE_BACKTRACE ? *ENABLE_BACKTRACE : _get_backtrace_touchfile();
    return create()->logger(std::move(r));
}

bool Logger::is_sandbox() {
    static const bool answer = exists_under_root(SANDBOX_MARKER);
    return answer;
}

bool Logger::is_smoker() {
    static const bool answer = exists_under_root(SMOKER_MARKER);
    return answer;
}

std::string Logger::find_progname() {
    struct Found {
        pid_t pid = 0;
        std::string name;
    };
    static Found* found = new Found();
    pid_t me = current_pid();
    if (found->pid == me) return found->name;
    std::string name = invocation_name();
    // The executable's own name stands in when the argument area gives none.
    if (name.empty()) name = Hooks::program_name();
    name = _shorten_progname(std::move(name));
    found->pid = me;
    found->name = name;
    return name;
}

std::string Logger::_shorten_progname(std::string name) {
    // .../index.cgi -> index.cgi: what follows the last slash that has text
    // on both sides.
    if (name.find('/') != std::string::npos && name.size() >= 3) {
        std::size_t slash = name.rfind('/', name.size() - 2);
        if (slash != std::string::npos && slash >= 1) name.erase(0, slash + 1);
    }
    // index.cgi -> index: from the first point with text after it.
    if (std::size_t dot = name.find('.'); dot != std::string::npos && dot + 1 < name.size()) name.erase(dot);
    // "name args" -> name.
    if (std::size_t space = name.find(' '); space != std::string::npos) name.erase(space);
    return name;
}

bool Logger::redirect_stderr_to_error_log() {
    int fd = open_log(ConfigFiles::under_root(STD_LOG_FILE));
    if (fd < 0) return false;
    std::fflush(stderr);
    bool ok = ::dup2(fd, STDERR_FILENO) == STDERR_FILENO;
    ::close(fd);
    return ok;
}

}  // namespace Velora
