#include "Velora/Logger.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <map>
#include <vector>

#include "Velora/Carp.h"
#include "Velora/CarpReporter.h"
#include "Velora/ConfigFiles.h"
#include "Velora/Encoder/LogText.h"
#include "Velora/Errno.h"
#include "Velora/Exception.h"
#include "Velora/FileUtils/Open.h"
#include "Velora/Hooks.h"
#include "Velora/Imports.h"
#include "Velora/JSON.h"
#include "Velora/LoadModule.h"
#include "Velora/Sys/Io.h"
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

// The process id as the kernel has it now, as text.
struct PidText {
    char digits[24];
    std::size_t size;
    PidText() noexcept {
        auto r = std::to_chars(digits, digits + sizeof digits, static_cast<long long>(Sys::Pid::current()));
        size = static_cast<std::size_t>(r.ptr - digits);
    }
    operator std::string_view() const noexcept { return {digits, size}; }
};

// One field of a template; `escape` sends it through the log's escaping rule.
struct Field {
    std::string_view text;
    bool escape = false;
    Field() = default;
    Field(std::string_view t, bool e = false) : text(t), escape(e) {}
    Field(const char* t) : text(t) {}
    Field(const std::string& t) : text(t) {}
    Field(const PidText& t) : text(t) {}
};
Field escaped(std::string_view text) { return Field(text, true); }

// A template taken apart once, when the program is built: pieces of fixed
// text, each followed by a field number (0 after the last piece). [_N] is
// field N (from 1); every other byte stands as it is.
class Template {
public:
    static constexpr std::size_t MAX_FIELDS = 8;
    consteval Template(std::string_view text) {
        std::size_t from = 0;
        for (std::size_t open = text.find("[_"); open != std::string_view::npos; open = text.find("[_", from)) {
            std::size_t close = open + 2;
            int n = 0;
            while (close < text.size() && text[close] >= '0' && text[close] <= '9') n = n * 10 + (text[close++] - '0');
            if (close == open + 2 || close >= text.size() || text[close] != ']' || n == 0) throw "not a field";
            if (count_ == MAX_FIELDS) throw "too many fields";
            parts_[count_++] = {text.substr(from, open - from), n};
            from = close + 1;
        }
        parts_[count_++] = {text.substr(from), 0};
    }
    template <class Fields>
    void append(std::string& out, const Fields& fields) const;

private:
    struct Part {
        std::string_view text;
        int field = 0;
    };
    Part parts_[MAX_FIELDS + 1];
    std::size_t count_ = 0;
};

template <class Fields>
void Template::append(std::string& out, const Fields& fields) const {
    for (std::size_t i = 0; i < count_; ++i) {
        out.append(parts_[i].text);
        if (parts_[i].field == 0 || static_cast<std::size_t>(parts_[i].field) > fields.size()) continue;
        const Field& f = fields.begin()[parts_[i].field - 1];
        if (f.escape) Encoder::LogText::append_escaped(out, f.text);
        else out.append(f.text);
    }
}

void append_filled(std::string& out, const Template& tmpl, std::initializer_list<Field> fields) {
    tmpl.append(out, fields);
}

std::string filled(const Template& tmpl, std::initializer_list<Field> fields) {
    std::string out;
    tmpl.append(out, fields);
    return out;
}

constexpr Template T_LINE(Logger::LINE), T_LINE_WITH_PID(Logger::LINE_WITH_PID), T_PANIC_LINE(Logger::PANIC_LINE),
    T_ECHO(Logger::ECHO), T_ECHO_STAMP(Logger::ECHO_STAMP), T_RAISED_TEXT(Logger::RAISED_TEXT),
    T_DEBUG_NO_MESSAGE(Logger::DEBUG_NO_MESSAGE), T_DEBUG_DUMP(Logger::DEBUG_DUMP),
    T_NOTIFY_LOG_TEXT(Logger::NOTIFY_LOG_TEXT), T_NOTIFY_WARNING(Logger::NOTIFY_WARNING);

// One trailing line break of a message is not written.
std::string_view without_trailing_break(std::string_view message) {
    if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    return message;
}

// Descriptors whose last text was cut short and could not be ended: the next
// text written to one of them starts with the line end it owes.
std::vector<int>& owing_line_end() {
    static auto* fds = new std::vector<int>();
    return *fds;
}

// Closes a log the logger opened; what the descriptor owed goes with it.
void close_log(int fd) {
    auto& owing = owing_line_end();
    owing.erase(std::remove(owing.begin(), owing.end(), fd), owing.end());
    ::close(fd);
}

// A fact about this machine, decided once per process: a child decides again.
struct MachineFact {
    pid_t decided_in = 0;
    bool answer = false;
    bool get(std::string_view marker);
};

// The line's time stamp. The helper follows the zone file on calls for now;
// once a second is enough for records, and within the second the text made
// last serves while the helper's caches stand.
std::string_view record_stamp() {
    struct Kept {
        std::int64_t second = -1;
        std::uint64_t generation = 0;
        std::string text;
    };
    static Kept* kept = new Kept();
    auto now = static_cast<std::int64_t>(std::time(nullptr));
    if (now != kept->second) {
        kept->text = Time::Local::localtime2timestamp();
        kept->second = now;
        kept->generation = Time::Local::cache_generation();
    } else if (kept->generation != Time::Local::cache_generation()) {
        kept->text = Time::Local::localtime2timestamp(now);
        kept->generation = Time::Local::cache_generation();
    }
    return kept->text;
}

bool exists_under_root(std::string_view path) {
    ErrnoGuard keep;
    struct stat st;
    return ::stat(ConfigFiles::under_root(path).c_str(), &st) == 0;
}

bool MachineFact::get(std::string_view marker) {
    pid_t me = Sys::Pid::current();
    if (decided_in != me) {
        answer = exists_under_root(marker);
        decided_in = me;
    }
    return answer;
}

// Opens a log for appending without following a link, created with exactly
// 0600; anything but a regular file is refused. -1 when it does not open.
int open_log(const std::string& path) {
    ErrnoGuard keep;
    // Created with exactly 0600, whatever the process umask.
    mode_t old = ::umask(0);
    int fd = FileUtils::Open::open_regular(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
    ::umask(old);
    if (fd >= 0 && !Sys::Io::has_one_name(fd)) {
        ::close(fd);
        return -1;
    }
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

// The program's name, looked up on first need and again in a child made by
// fork. (A child made by a raw clone shares its parent's argv[0] and so
// its name.)
struct ProgramName {
    bool found = false;
    std::string name;
    static ProgramName& get() {
        static ProgramName* p = [] {
            auto* n = new ProgramName();
            ::pthread_atfork(nullptr, nullptr, [] { get().found = false; });
            return n;
        }();
        return *p;
    }
};

const std::string& program_name() {
    ProgramName& p = ProgramName::get();
    if (!p.found) {
        std::string name = invocation_name();
        // The executable's own name stands in when the argument area gives none.
        if (name.empty()) name = Hooks::program_name();
        p.name = Logger::_shorten_progname(std::move(name));
        p.found = true;
    }
    return p.name;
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
    if (owns_fd_ && fd_ >= 0) close_log(fd_);
}

bool Logger::set_fh(int fd) noexcept {
    if (owns_fd_ && fd_ >= 0 && fd_ != fd) close_log(fd_);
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
    if (owns_fd_ && fd_ >= 0) close_log(fd_);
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
    std::string owed;
    auto& owing = owing_line_end();
    if (!owing.empty()) {
        if (auto it = std::find(owing.begin(), owing.end(), fd); it != owing.end()) {
            owing.erase(it);
            owed.reserve(text.size() + 1);
            owed += LINE_END;
            owed += text;
            text = owed;
        }
    }
    // A record is one write: two could be parted by another process's record.
    ssize_t n = Sys::Io::write(fd, text.data(), text.size());
    if (n == static_cast<ssize_t>(text.size())) return true;
    // Cut short (a full disk): the fragment gets its line end, so the next
    // record starts a line of its own.
    if (n > 0 && text[static_cast<std::size_t>(n) - 1] != '\n' &&
        Sys::Io::write(fd, LINE_END.data(), LINE_END.size()) != static_cast<ssize_t>(LINE_END.size()))
        owing.push_back(fd);
    return false;
}

bool Logger::_stdin_is_tty() noexcept {
    ErrnoGuard keep;
    return ::isatty(STDIN_FILENO) == 1;
}

bool Logger::_stdout_is_tty() noexcept {
    ErrnoGuard keep;
    return ::isatty(STDOUT_FILENO) == 1;
}

bool Logger::_stdin_is_tty_cached() const noexcept {
    if (stdin_tty_ < 0) stdin_tty_ = _stdin_is_tty() ? 1 : 0;
    return stdin_tty_ == 1;
}

bool Logger::_stdout_is_tty_cached() const noexcept {
    if (stdout_tty_ < 0) stdout_tty_ = _stdout_is_tty() ? 1 : 0;
    return stdout_tty_ == 1;
}

bool Logger::_get_backtrace_touchfile() { return exists_under_root(TRACE_TOUCH_FILE); }

bool Logger::_is_subprocess_of_service_daemon() {
    ErrnoGuard keep;
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%ld/comm", static_cast<long>(::getppid()));
    int fd = Sys::Io::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    char name[64];
    ssize_t n = Sys::Io::read(fd, name, sizeof name);
    ::close(fd);
    if (n <= 0) return false;
    std::string_view got(name, static_cast<std::size_t>(n));
    if (got.back() == '\n') got.remove_suffix(1);
    return got == SERVICE_DAEMON_NAME;
}

std::string Logger::_escape_message(std::string_view message) {
    return Encoder::LogText::escaped(without_trailing_break(message));
}

bool Logger::_write_message(const Record& record, std::string_view text) { return _write_echo(record.output, text); }

bool Logger::_write_echo(int output, std::string_view text) {
    bool ok = true;
    switch (output) {
    case 3:
        if (!_write(STDOUT_FILENO, text)) ok = false;
        if (!_write(STDERR_FILENO, text)) ok = false;
        break;
    case 1:
        if (options_.use_stdout || _stdout_is_tty_cached())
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
    Entry e;
    e.message = message;
    e.traced = get_backtrace();
    return _log(e);
}

bool Logger::logger(std::string_view level, std::string_view message, int output) {
    Entry e;
    e.message = message;
    e.level = level;
    e.output = output;
    e.traced = get_backtrace();
    return _log(e);
}

bool Logger::logger(Record r) {
    Entry e;
    e.message = r.message;
    e.level = r.level;
    e.service = r.service;
    e.output = r.output;
    e.traced = r.backtrace ? *r.backtrace : get_backtrace();
    e.die = r.die;
    e.use_no_files = r.use_no_files;
    e.use_fullmsg = r.use_fullmsg;
    return _log(e);
}

bool Logger::_log(Entry e) {
    ErrnoGuard keep;
    if (e.message.empty() || e.message == "0") e.message = DEFAULT_MESSAGE;
    if (e.level == "0") e.level = {};
    if (DISABLE_OUTPUT) e.output = 0;
    const bool no_files = e.use_no_files || options_.use_no_files;
    const bool raw = e.level == RAW;
    const std::string_view message = without_trailing_break(e.message);
    bool status = true;
    auto service = [&]() -> std::string_view {
        if (e.service.empty()) e.service = program_name();
        return e.service;
    };

    // The line is built in the logger's own buffer, kept for the next record
    // unless a big one grew it; a record written while another is being built
    // (from a hook) gets one of its own.
    std::string own;
    std::string& line = writing_ ? own : line_;
    struct Writing {
        Logger& self;
        bool was;
        ~Writing() {
            self.writing_ = was;
            if (!was && self.line_.capacity() > 65536) std::string().swap(self.line_);
        }
    } writing{*this, writing_};
    writing_ = true;
    line.clear();

    std::string_view stamp;
    std::string trace;
    auto body = [&]() -> Field {
        if (e.traced && trace.empty()) trace = backtrace(Encoder::LogText::escaped(message));
        return e.traced ? Field(trace) : escaped(message);
    };
    if (raw) {
        line.assign(e.message);
    } else {
        stamp = record_stamp();
        if (options_.log_pid)
            append_filled(line, T_LINE_WITH_PID, {stamp, escaped(e.level), escaped(service()), PidText(), body()});
        else
            append_filled(line, T_LINE, {stamp, escaped(e.level), escaped(service()), {}, body()});
        if (!e.traced) line += LINE_END;
    }

    if (!no_files) {
        if (ALWAYS_OUTPUT_TO_STDERR && fd_ != STDERR_FILENO) set_fh(STDERR_FILENO);
        if (fd_ < 0) _open_logfile();
        if (!_write(fd_, line)) status = false;
        if (is_panic_level(e.level)) {
            int fd = open_log(ConfigFiles::under_root(PANIC_LOG_FILE));
            if (fd >= 0) {
                if (stamp.empty()) stamp = record_stamp();
                std::string panic_line = filled(T_PANIC_LINE, {stamp, escaped(e.level), escaped(service()), body()});
                if (!e.traced) panic_line += LINE_END;
                (void)_write(fd, panic_line);
                close_log(fd);
            }
        }
    }

    if (e.output != 0) {
        std::string echo;
        if (e.use_fullmsg) {
            echo = line;
        } else {
            if (options_.timestamp_prefix) {
                if (stamp.empty()) stamp = record_stamp();
                append_filled(echo, T_ECHO_STAMP, {stamp});
            }
            append_filled(echo, T_ECHO, {escaped(e.level), escaped(service()), escaped(message)});
        }
        if (!_write_echo(e.output, echo)) status = false;
    }

    if (e.level == DIE || e.level == PANIC || e.die)
        throw PlainError(filled(T_RAISED_TEXT, {e.level, PidText(), message}));
    return status;
}

int Logger::_echo_for_terminal() const noexcept { return _stdin_is_tty_cached() ? 2 : 0; }

bool Logger::invalid(std::string_view message) {
    Record r;
    r.message = message;
    r.level = INVALID;
    r.service = find_progname();
    r.backtrace = get_backtrace();
    if (is_sandbox()) {
        if (!exists_under_root(NO_NOTIFY_MARKER)) notify(INVALID, r);
        r.output = _stdin_is_tty_cached() ? 2 : 1;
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
    r.output = _stdin_is_tty_cached() ? 2 : 1;
    r.die = true;
    logger(std::move(r));
}

bool Logger::info(std::string_view message) {
    Entry e;
    e.message = message;
    e.level = INFO;
    e.output = options_.open_now ? 0 : 1;
    return _log(e);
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
    Entry e;
    e.message = message;
    e.level = RAW;
    return _log(e);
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
    return _debug_record(filled(T_DEBUG_NO_MESSAGE, {where.file_name(), std::to_string(where.line())}), options);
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
    return _debug_record(
        filled(T_DEBUG_DUMP, {text_form(message), where.file_name(), std::to_string(where.line()), dump(message)}),
        options);
}

namespace {
// A copy in which the values of sensitive keys are the mask, objects their
// JSON form; deeper than the encoder goes (or holding itself) it raises.
Value masked_copy(const Value& v, std::size_t depth) {
    if (!v.is_list() && !v.is_map() && !v.is_object()) return v;
    if (depth >= JSON::MAX_DEPTH) throw PlainError("too deep to dump");
    if (v.is_object()) return masked_copy(v.object_ptr()->to_json(), depth + 1);
    if (v.is_list()) {
        List out;
        out.reserve(v.as_list().size());
        for (const Value& item : v.as_list()) out.push_back(masked_copy(item, depth + 1));
        return Value(std::move(out));
    }
    Map out;
    for (const auto& [key, value] : v.as_map())
        out[key] = Carp::is_sensitive_key(key) ? Value(std::string(Carp::MASK)) : masked_copy(value, depth + 1);
    return Value(std::move(out));
}
}  // namespace

std::string Logger::text_form(const Value& value) {
    if (value.is_scalar()) return value.to_string();
    char address[48];
    std::snprintf(address, sizeof address, "%s(%p)",
                  value.is_list()  ? "List"
                  : value.is_map() ? "Map"
                                   : "Object",
                  value.is_list()  ? static_cast<const void*>(value.list_ptr())
                  : value.is_map() ? static_cast<const void*>(value.map_ptr())
                                   : static_cast<const void*>(value.object_ptr().get()));
    return address;
}

std::string Logger::dump(const Value& value) {
    try {
        return JSON::pretty_canonical_dump(masked_copy(value, 0));
    } catch (...) {
        // What cannot be encoded is shown by its text form: logging it never fails.
        return text_form(value);
    }
}

void Logger::notify(std::string_view call, const Record& record) {
    std::string stamp = Time::Local::localtime2timestamp();
    mark_own_frames();
    std::string traced = Carp::safe_longmess(_escape_message(record.message));
    std::string log_text = filled(T_NOTIFY_LOG_TEXT, {stamp, escaped(record.service), traced});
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
    Carp::warn(!record.subject.empty() ? record.subject
                                       : filled(T_NOTIFY_WARNING, {escaped(call), escaped(record.service), log_text}));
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
    static MachineFact* fact = new MachineFact();
    return fact->get(SANDBOX_MARKER);
}

bool Logger::is_smoker() {
    static MachineFact* fact = new MachineFact();
    return fact->get(SMOKER_MARKER);
}

std::string Logger::find_progname() { return program_name(); }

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
