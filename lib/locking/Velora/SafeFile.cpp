#include "Velora/SafeFile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "SafeFile/internal.h"
#include "Velora/ConfigFiles.h"
#include "Velora/Errno.h"
#include "Velora/FileUtils/Open.h"
#include "Velora/Hash.h"
#include "Velora/Hooks.h"
#include "Velora/TimeHiRes.h"
#include "Velora/Rand/Get.h"
#include "Velora/Sys/Io.h"

namespace Velora::SafeFile {

constexpr std::string_view TIMEOUT_TEMPLATE =
    "The system could not lock the file “[_1]” after it waited [_2] seconds.";

int LOCK_WAIT_TIME = 0;
double MAX_FLOCK_WAIT = 60;
double TIME_BETWEEN_FLOCK_CHECKS = 0.05;
bool SKIP_DOTLOCK_WHEN_NO_PERMS = false;
bool SKIP_WARN_ON_OPEN_FAIL = false;
bool LINE_UP_WAITERS = true;

namespace {

void log_warn(const std::string& msg) { Hooks::log("warn", msg); }

std::string reversed(std::string s) {
    std::reverse(s.begin(), s.end());
    return s;
}

std::string base_name(const std::string& path) {
    auto pos = path.rfind('/');
    return pos == std::string::npos ? path : path.substr(pos + 1);
}



// Process title: argv[0] until set; setting it rewrites the argument area that
// ps shows, restoring the original bytes when set back.
struct TitleState {
    std::string title;
    char* area = nullptr;
    std::size_t area_len = 0;
    std::string original_area;
    bool probed = false;
};

TitleState& title_state() {
    static TitleState st;
    if (st.title.empty()) st.title = program_invocation_name ? program_invocation_name : "velora";
    return st;
}

void probe_title_area(TitleState& st) {
    if (st.probed) return;
    st.probed = true;
    ErrnoGuard guard;
    FILE* f = std::fopen("/proc/self/stat", "re");
    if (!f) return;
    char buf[4096];
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    char* p = std::strrchr(buf, ')');
    if (!p) return;
    // Fields after the command name start with field 3; arg_start and arg_end are 48 and 49.
    unsigned long long start = 0, end = 0;
    int field = 2;
    for (char* tok = std::strtok(p + 1, " "); tok; tok = std::strtok(nullptr, " ")) {
        ++field;
        if (field == 48) start = std::strtoull(tok, nullptr, 10);
        if (field == 49) {
            end = std::strtoull(tok, nullptr, 10);
            break;
        }
    }
    char* area = reinterpret_cast<char*>(static_cast<std::uintptr_t>(start));
    if (!start || end <= start + 1 || area != program_invocation_name) return;
    st.area = area;
    st.area_len = static_cast<std::size_t>(end - start);
    st.original_area.assign(area, st.area_len);
}

}  // namespace

namespace detail {

std::string ts_text(const struct timespec& ts) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%lld.%09ld", static_cast<long long>(ts.tv_sec), ts.tv_nsec);
    return buf;
}

double monotonic_seconds() noexcept {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

const std::string& process_title() { return title_state().title; }

void set_process_title(const std::string& title) {
    TitleState& st = title_state();
    probe_title_area(st);
    st.title = title;
    if (!st.area) return;
    if (title == std::string(st.original_area.c_str())) {
        std::memcpy(st.area, st.original_area.data(), st.area_len);
        return;
    }
    std::size_t n = std::min(title.size(), st.area_len - 1);
    std::memcpy(st.area, title.data(), n);
    std::memset(st.area + n, 0, st.area_len - n);
}

namespace {
int g_verbose = 0;  // 0 undecided, 1 on, -1 off
}

bool verbose_diagnostics() {
    if (g_verbose == 0) {
        ErrnoGuard guard;
        std::string marker = ConfigFiles::under_root(VERBOSE_LOCKS_MARKER);
        g_verbose = ::access(marker.c_str(), F_OK) == 0 ? 1 : -1;
    }
    return g_verbose > 0;
}

void reset_verbose_diagnostics() { g_verbose = 0; }

// ---- names -------------------------------------------------------------------

bool _path_is_refused(std::string_view path) {
    return path.empty() || path.find_first_of(FORBIDDEN_PATH_CHARS) != std::string_view::npos;
}

namespace {
// The bytes of LOCK_NAME_CHARS by value: a look-up per byte of a path, where
// a search for a set of characters searches the set for every byte.
constexpr std::array<bool, 256> LOCK_NAME_BYTES = [] {
    std::array<bool, 256> t{};
    for (char c : LOCK_NAME_CHARS) t[static_cast<unsigned char>(c)] = true;
    return t;
}();
bool is_lock_name_byte(char c) { return LOCK_NAME_BYTES[static_cast<unsigned char>(c)]; }
}  // namespace

std::string _calculate_lockfile(const std::string& path) {
    std::string lock;
    if (std::any_of(path.begin(), path.end(), is_lock_name_byte)) {
        lock.assign(std::find_if_not(path.begin(), path.end(), is_lock_name_byte), path.end());
    } else {
        lock = path;
    }
    lock += LOCK_SUFFIX;
    if (lock.size() <= MAX_LOCK_FILE_LENGTH) return lock;
    std::string base = base_name(lock);
    if (base.size() <= MAX_LOCK_FILE_LENGTH) return lock;
    std::string hashed = Hash::get_fastest_hash(base) + std::string(HASHED_LOCK_SUFFIX);
    if (base == lock) return hashed;
    return lock.substr(0, lock.size() - base.size() - 1) + "/" + hashed;
}

std::string _getdir(const std::string& path) {
    // Everything before the last component (after trailing slashes, an empty
    // one), with each run of slashes written as one.
    std::size_t end = path.find_last_of('/');
    if (end != std::string::npos && end + 1 == path.size()) end = path.find_last_not_of('/');
    if (end != std::string::npos) end = path.find_last_not_of('/', end);
    if (end == std::string::npos) return !path.empty() && path[0] == '/' ? "/" : ".";
    ++end;  // path[end - 1] is the last byte kept, never a slash
    std::string out;
    out.reserve(end);
    for (std::size_t k = 0; k < end;) {
        std::size_t slash = path.find('/', k);
        if (slash >= end) slash = end - 1;
        out.append(path, k, slash + 1 - k);
        k = path.find_first_not_of('/', slash + 1);
    }
    return out;
}

namespace {

// The digits of a random number in [0, 1) after its "0.": a 64-bit draw
// below the largest multiple of 10^15 it can hold, written as 15 digits.
// Eight raw bytes per name, from a pool of a few names: a pool of mapped
// digits would draw and map thousands of bytes for the one or two names a
// request makes.
std::string random_fraction_digits() {
    constexpr std::uint64_t SPAN = 1'000'000'000'000'000ULL;
    constexpr std::uint64_t FIRST_DROPPED = UINT64_MAX - UINT64_MAX % SPAN;
    constexpr std::size_t NAMES_PER_BATCH = 4;
    static const Value bytes_per_draw(8);
    static const Value raw{std::string(Rand::Get::RAW_BYTES)};
    std::uint64_t v;
    do {
        const std::string b = Rand::Get::getranddata(bytes_per_draw, raw, NAMES_PER_BATCH * 8 / 16);
        std::memcpy(&v, b.data(), sizeof v);
    } while (v >= FIRST_DROPPED);
    v %= SPAN;
    std::string out(15, '0');
    for (std::size_t i = out.size(); v; v /= 10) out[--i] = static_cast<char>('0' + v % 10);
    return out;
}

}  // namespace

std::string _temp_name(const std::string& path) {
    std::string tail = "-" + random_fraction_digits() + "-" +
                       reversed(std::to_string(static_cast<long long>(::time(nullptr)))) + "-" +
                       reversed(std::to_string(this_pid()));
    std::string name = path + tail;
    std::string base = base_name(name);
    if (base.size() < 255) return name;
    // A long base name keeps its hash, so the name stays within the file
    // system's limit and in the same directory.
    std::string dir_len_base = base_name(path);
    std::string dir = path.substr(0, path.size() - dir_len_base.size());
    return dir + Hash::get_fastest_hash(dir_len_base) + tail;
}

namespace {

// The process id a temporary name of `prefix` carries ("<prefix>-<15 digits>-
// <reversed time>-<reversed pid>"), or 0 when the name is not one.
long temp_name_pid(std::string_view name, std::string_view prefix) {
    if (name.size() <= prefix.size() + 1 || name.substr(0, prefix.size()) != prefix || name[prefix.size()] != '-')
        return 0;
    std::string_view rest = name.substr(prefix.size() + 1);
    std::string_view groups[3];
    for (int g = 0; g < 3; ++g) {
        std::size_t dash = g < 2 ? rest.find('-') : rest.size();
        if (dash == std::string_view::npos || dash == 0) return 0;
        groups[g] = rest.substr(0, dash);
        for (char c : groups[g])
            if (c < '0' || c > '9') return 0;
        rest = g < 2 ? rest.substr(dash + 1) : std::string_view();
    }
    if (groups[0].size() != 15 || groups[2].size() > 9) return 0;
    return std::strtol(reversed(std::string(groups[2])).c_str(), nullptr, 10);
}

}  // namespace

void _remove_dead_temp_names(const std::string& path) {
    ErrnoGuard guard;
    const std::string dir = _getdir(path);
    std::vector<std::string> prefixes;
    for (const std::string& owner : {path, _calculate_lockfile(path)}) {
        if (_getdir(owner) != dir) continue;
        std::string base = base_name(owner);
        prefixes.push_back(base);
        prefixes.push_back(Hash::get_fastest_hash(base));
    }
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (const struct dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        for (const auto& prefix : prefixes) {
            const long pid = temp_name_pid(name, prefix);
            if (pid <= 0) continue;
            struct stat st {};
            if (!_pid_is_alive(pid) && ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(st.st_mode))
                ::unlinkat(::dirfd(d), e->d_name, 0);
            break;
        }
    }
    ::closedir(d);
}

// ---- creating and installing ---------------------------------------------------

_temp::_temp(std::string path, bool quiet) : path_(std::move(path)), quiet_(quiet), pid_(this_pid()) {}

_temp::~_temp() {
    ErrnoGuard guard;
    if (::unlink(path_.c_str()) != 0) {
        int err = errno;
        if (!quiet_ && err != ENOENT && pid_ == ::getpid())
            Hooks::warn("unlink(" + path_ + "): " + errno_text(err));
    }
}

std::pair<int, int> _create_lockfile(const std::string& path) {
    int fd = Sys::Io::open(path, CREATE_FCNTL_VALUE | O_CLOEXEC, LOCK_FILE_PERMS);
    if (fd < 0) return {0, errno};
    return {1, fd};
}

TempLockFile _write_temp_lock_file(const std::string& lock_path, bool skip_when_no_perms) {
    TempLockFile out;
    out.path = _temp_name(lock_path);
    auto [ok, v] = _create_lockfile(out.path);
    if (!ok) {
        out.error = v;
        if (v == EPERM || v == EACCES) {
            std::string dir = _getdir(lock_path);
            ErrnoGuard guard;
            if (::faccessat(AT_FDCWD, dir.c_str(), W_OK, AT_EACCESS) != 0) {
                if (skip_when_no_perms) {
                    out.status = NO_PERM_TO_WRITE_TO_DOTLOCK_DIR;
                    return out;
                }
                log_warn("The lock file could not be created: " + out.path +
                         " (no write access to " + dir + "; error number " + std::to_string(v) + ")");
            }
        }
        out.status = 0;
        return out;
    }
    SafeFileLock::write_lock_contents(v, out.path);  // closes the descriptor when it fails
    out.status = 1;
    out.fd = FHUtils::FileHandle(v, out.path);
    return out;
}

bool _try_to_install_lockfile(const std::string& temp_path, const std::string& lock_path) {
    ErrnoGuard guard;
    if (::link(temp_path.c_str(), lock_path.c_str()) == 0) return true;
    int err = errno;
    if (err == EEXIST) return false;
    throw Exception::create(LINK_ERROR_TYPE,
                            Exception::with_system_error({{"oldpath", Value(temp_path)}, {"newpath", Value(lock_path)}}, err));
}

// ---- waiting -----------------------------------------------------------------

int _calculate_waittime_for_file(const std::string& path, int wait_time) {
    if (wait_time) return wait_time;
    ErrnoGuard guard;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return DEFAULT_LOCK_WAIT_TIME;
    long long t = static_cast<long long>(st.st_size) / 10000;
    return static_cast<int>(std::clamp<long long>(t, DEFAULT_LOCK_WAIT_TIME, MAX_LOCK_WAIT_TIME));
}

bool _is_valid_pid(std::string_view value) {
    if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) return false;
    // Process id 0 names no process (signal 0 to it would test our own group).
    return value.find_first_not_of('0') != std::string_view::npos;
}

bool _pid_is_alive(long pid) {
    if (pid <= 0) return false;
    ErrnoGuard guard;
    if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
    if (errno != EPERM) return false;
    // Another user's process: it exists while its /proc entry does.
    struct stat st {};
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0;
}

Exception::Error _timeout_exception(const std::string& path, double seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", seconds);
    return Exception::create(TIMEOUT_TYPE, TIMEOUT_TEMPLATE, List{Value(path), Value(std::string(buf))});
}

void _die_if_file_is_flocked_cuz_already_waited_a_while(const std::string& path, long waited) {
    ErrnoGuard guard;
    FHUtils::FileHandle fh(Sys::Io::open(path, O_WRONLY | O_NONBLOCK | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644),
                           path);
    if (!fh.is_open()) return;
    if (::flock(fh.fd(), LOCK_EX | LOCK_NB) == 0) {
        if (::flock(fh.fd(), UNLOCK_FCNTL_VALUE) != 0) {
            int err = errno;
            throw PlainError("Failed to release “" + path + "” after testing its advisory lock: " + errno_text(err));
        }
        return;
    }
    int err = errno;
    fh.close();
    if (err == EWOULDBLOCK) throw _timeout_exception(path, static_cast<double>(waited));
    throw Exception::create(FLOCK_ERROR_TYPE,
                            Exception::with_system_error({{"path", Value(path)}, {"operation", Value(LOCK_EX | LOCK_NB)}}, err));
}

bool _overwrite_lockfile_if_inode_mtime_matches(const std::string& temp_path, const std::string& lock_path,
                                                const std::optional<FileIdentity>& expected) {
    ErrnoGuard guard;
    // Breakers of one stale file queue on its advisory lock and re-check the
    // path under it, so exactly one of them replaces it.
    FHUtils::FileHandle stale(Sys::Io::open(lock_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC), lock_path);
    if (!stale.is_open() && errno == ENOENT) return _try_to_install_lockfile(temp_path, lock_path);
    const int sfd = stale.fd();
    if (sfd >= 0) {
        struct stat held {};
        if (::fstat(sfd, &held) != 0 || !expected || !(FileIdentity::of(held) == *expected)) return false;
        while (::flock(sfd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    struct stat st {};
    if (::lstat(lock_path.c_str(), &st) != 0) {
        int err = errno;
        if (err != ENOENT) throw PlainError("lstat(" + lock_path + "): " + errno_text(err));
        return _try_to_install_lockfile(temp_path, lock_path);
    }
    if (!expected || !(FileIdentity::of(st) == *expected)) return false;

    // Exchange rather than rename over: should another process have installed
    // a lock in the meantime, the file taken out shows it and goes back.
    if (::renameat2(AT_FDCWD, temp_path.c_str(), AT_FDCWD, lock_path.c_str(), RENAME_EXCHANGE) == 0) {
        struct stat out {};
        if (::lstat(temp_path.c_str(), &out) == 0 && FileIdentity::of(out) == *expected) {
            // What was taken out may be a directory planted there: an empty one goes too.
            if (S_ISDIR(out.st_mode)) ::rmdir(temp_path.c_str());
            else ::unlink(temp_path.c_str());
            return true;
        }
        ::renameat2(AT_FDCWD, temp_path.c_str(), AT_FDCWD, lock_path.c_str(), RENAME_EXCHANGE);
        return false;
    }
    int err = errno;
    if (err == ENOENT) return _try_to_install_lockfile(temp_path, lock_path);
    if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
        if (::rename(temp_path.c_str(), lock_path.c_str()) == 0) return true;
        err = errno;
    }
    throw Exception::create(RENAME_ERROR_TYPE,
                            Exception::with_system_error({{"path", Value(temp_path)}, {"destination", Value(lock_path)}}, err));
}

LockResult _safelock(const std::string& path, const LockOptions& options) {
    if (_path_is_refused(path)) {
        log_warn("Refused to lock a bad path.");
        return LockResult::refused();
    }
    verbose_diagnostics();
    const std::string lock_path = _calculate_lockfile(path);
    auto lock = SafeFileLock::new_before_lock(lock_path, path);
    int attempts = 0;
    int last_error = 0;
    WaitResult r{WaitResult::Kind::Failed, 0};
    while (++attempts < MAX_LOCK_CREATE_ATTEMPTS) {
        r = _lock_wait(path, *lock, lock_path, options);
        if (r.kind == WaitResult::Kind::Locked || r.kind == WaitResult::Kind::Skipped) break;
        if (r.kind == WaitResult::Kind::DoubleLock) return LockResult::double_lock();
        last_error = r.value;
    }
    if (r.kind == WaitResult::Kind::Skipped) return LockResult::skipped();
    if (r.kind == WaitResult::Kind::Locked) return LockResult::locked(std::move(lock));
    log_warn("Failed to obtain the lock “" + lock_path + "” in " + std::to_string(attempts) + " tries.");
    throw Exception::create(LOCK_FAILURE_TYPE, Exception::with_system_error({{"path", Value(lock_path)}}, last_error));
}

// ---- open modes --------------------------------------------------------------

bool _is_textual_open_mode(std::string_view mode) {
    for (auto m : OPEN_MODES)
        if (m == mode) return true;
    return false;
}

bool _is_write_open_mode(std::string_view mode) {
    return mode.find_first_of(WRITE_MODE_CHARS) != std::string_view::npos;
}

bool _is_write_open_flags(int flags) { return (flags & (O_WRONLY | O_RDWR)) != 0; }

int _sanitize_open_flags(long flags) {
    constexpr long keep = O_RDONLY | O_WRONLY | O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_TRUNC | O_NONBLOCK;
    return static_cast<int>(flags & keep);
}

std::optional<int> _sanitize_open_mode(std::string_view digits) {
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    long v = std::strtol(std::string(digits).c_str(), nullptr, 10);
    return _sanitize_open_flags(v);
}

std::optional<Exception::Error> _do_flock_or_return_exception(int fh, bool write, const std::string& path,
                                                              const LockOptions& options) {
    ErrnoGuard guard;
    const int op = (write ? LOCK_EX : LOCK_SH) | LOCK_NB;
    const double max_wait = options.max_flock_wait;
    const bool whole_seconds = max_wait == std::floor(max_wait);
    double start = -1;
    while (true) {
        if (::flock(fh, op) == 0) return std::nullopt;
        int err = errno;
        if (err != EINTR && err != EWOULDBLOCK)
            return Exception::create(FLOCK_ERROR_TYPE, Exception::with_system_error({{"path", Value(path)}, {"operation", Value(op)}}, err));
        double now = whole_seconds ? static_cast<double>(::time(nullptr)) : TimeHiRes::time();
        if (start < 0) {
            start = now;
            continue;
        }
        if (now - start > max_wait) return _timeout_exception(path, max_wait);
        TimeHiRes::sleep(options.time_between_flock_checks);
    }
}

}  // namespace detail

using namespace detail;

// ---- lock file only -------------------------------------------------------------

std::shared_ptr<SafeFileLock> safelock(const std::string& path, const LockOptions& options) {
    LockResult r = _safelock(path, options);
    return r.is_locked() ? r.lock() : nullptr;
}

namespace {
LockOptions skip_lock_file_if_not_root() {
    LockOptions options;
    options.skip_lock_file_when_no_perms = ::geteuid() != 0;
    return options;
}
}  // namespace

std::shared_ptr<SafeFileLock> safelock_skip_dotlock_if_not_root(const std::string& path) {
    return safelock(path, skip_lock_file_if_not_root());
}

bool safeunlock(const LockResult& lock) {
    if (lock.is_skipped()) return true;
    if (lock.is_locked()) return safeunlock(lock.lock());
    return safeunlock(std::shared_ptr<SafeFileLock>());
}

bool safeunlock(std::string_view lock_path) {
    if (lock_path == SKIPPED_LOCK_TEXT) return true;
    return safeunlock(SafeFileLock::create(std::string(lock_path), std::nullopt, std::nullopt));
}

bool safeunlock(const std::shared_ptr<SafeFileLock>& lock) {
    ErrnoOnFailure result;
    if (!lock) {
        log_warn("safeunlock: no lock was given.");
        return result.fail(EINVAL);
    }
    const std::string& path = lock->get_path();
    const auto recorded = lock->get_identity();
    struct stat cur {};
    const bool present = ::lstat(path.c_str(), &cur) == 0;
    const int lstat_error = errno;

    if (lock->has_filehandle() && lock->get_filehandle() < 0) return true;  // released before
    if (!present) {
        log_warn("Unlock: " + lock->get_path_to_file_being_locked() + " was not locked (its lock file is gone).");
        lock->close();
        return result.fail(lstat_error);
    }
    if (recorded && !path.empty() && FileIdentity::of(cur) == *recorded) {
        if (::unlink(path.c_str()) != 0) {
            int err = errno;
            std::string groups;
            gid_t list[64];
            int n = ::getgroups(64, list);
            for (int i = 0; i < n; ++i) groups += (i ? " " : "") + std::to_string(list[i]);
            log_warn("Could not remove the lock file " + path + " as user " + std::to_string(::geteuid()) + " (" +
                     groups + "): " + errno_text(err) + ".");
            lock->close();
            return result.fail(err);
        }
        // A handle made from a lock path has nothing to close; the removal is the release.
        bool had_fh = lock->has_filehandle();
        errno = 0;
        bool closed = lock->close();
        if (had_fh && !closed) return result.fail(errno ? errno : EBADF);
        return true;
    }

    lock->close();
    auto rec = SafeFileLock::fetch_lock_contents_if_exists(path);
    if (rec && rec->pid == std::to_string(::getpid())) {
        ::unlink(path.c_str());
        return true;
    }
    if (rec && !rec->pid.empty()) {
        auto rid = recorded;
        log_warn("[" + std::to_string(::getpid()) + "] The lock file “" + path +
                 "” was taken over by process " + rec->pid + " (" + rec->name + ") with inode " +
                 std::to_string(cur.st_ino) + " and modification time " + ts_text(cur.st_mtim) +
                 "; this process " + std::to_string(::getpid()) + " (" + process_title() +
                 ") had installed inode " + std::to_string(rid ? rid->ino : 0) + " modified " +
                 (rid ? ts_text(rid->mtime) : std::string("0")) + ". The lock file was left in place.");
    }
    // The path holds another process's lock, not ours.
    return result.fail(EBUSY);
}

// ---- locked open and close ---------------------------------------------------

namespace {

using Opener = std::function<bool(FHUtils::FileHandle&)>;

// The common open: lock file, data file, advisory lock; `truncate` cuts the
// file only once the advisory lock is held.
LockResult _safe_open(FHUtils::FileHandle& fh, bool mode_ok, bool write, bool truncate, const std::string& path,
                      const Opener& opener, const char* method, const LockOptions& options) {
    if (!mode_ok || !opener || _path_is_refused(path)) {
        log_warn(std::string(method) + ": refused to open a bad mode or path.");
        return LockResult::refused();
    }
    LockResult lock = _safelock(path, options);
    if (!lock) {
        log_warn("The system could not get the lock file for " + path + ": " + errno_text(errno));
        return lock;
    }
    if (!opener(fh)) {
        int err = errno;
        safeunlock(lock);
        errno = err;
        return LockResult::refused();
    }
    auto fail = [&](Exception::Error e) -> LockResult {
        ErrnoGuard guard;
        fh.close();
        safeunlock(lock);
        throw e;
    };
    if (auto err = _do_flock_or_return_exception(fh.fd(), write, path, options)) return fail(*err);
    if (truncate && ::ftruncate(fh.fd(), 0) != 0) {
        int err = errno;
        return fail(Errors::system_call_error("ftruncate", err, {{"path", Value(path)}}));
    }
    return lock;
}

int textual_mode_flags(std::string_view mode) {
    if (mode == "<") return O_RDONLY;
    if (mode == ">") return O_WRONLY | O_CREAT | O_TRUNC;
    if (mode == ">>") return O_WRONLY | O_CREAT | O_APPEND;
    if (mode == "+<") return O_RDWR;
    if (mode == "+>") return O_RDWR | O_CREAT | O_TRUNC;
    return O_RDWR | O_CREAT | O_APPEND;  // "+>>"
}

Opener textual_opener(std::string mode, const std::string& path) {
    return [mode, path](FHUtils::FileHandle& fh) {
        int flags = textual_mode_flags(mode) & ~O_TRUNC;
        int fd = FileUtils::Open::is_changing_open(flags) ? FileUtils::Open::open_regular(path, flags, 0666)
                                                          : Sys::Io::open(path, flags | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fh = FHUtils::FileHandle(fd, path);
            return true;
        }
        int err = errno;
        log_warn("open(" + mode + ", " + path + "): " + errno_text(err));
        errno = err;
        return false;
    };
}

// Splits a leading mode off a path: "^([<>+|]+|)(.*)".
std::pair<std::string, std::string> split_mode(std::string_view text) {
    std::size_t n = text.find_first_not_of("<>+|");
    if (n == std::string_view::npos) n = text.size();
    std::string mode(text.substr(0, n));
    std::string path(text.substr(n));
    if (mode.empty() && !path.empty()) mode = DEFAULT_OPEN_MODE;
    return {mode, path};
}

LockResult safesysopen_impl(FHUtils::FileHandle& fh, const std::string& path, std::optional<int> flags,
                            std::optional<mode_t> perms, bool warn_on_fail, const LockOptions& options) {
    mode_t open_perms = 0666;
    std::optional<mode_t> old_umask;
    if (perms) {
        open_perms = *perms & 0777;
        old_umask = ::umask(open_perms ^ 07777);
    }
    const int f = flags.value_or(0);
    Opener opener = [&, f, open_perms](FHUtils::FileHandle& out) {
        // A data file opened to change it is never reached through a link.
        int fd = FileUtils::Open::is_changing_open(f) ? FileUtils::Open::open_regular(path, f & ~O_TRUNC, open_perms)
                                                      : Sys::Io::open(path, (f & ~O_TRUNC) | O_CLOEXEC, open_perms);
        if (fd >= 0) {
            out = FHUtils::FileHandle(fd, path);
            return true;
        }
        int err = errno;
        if (warn_on_fail) {
            char p[16];
            std::snprintf(p, sizeof p, "%04o", open_perms);
            log_warn("open(" + path + ", " + std::to_string(f) + ", " + p + "): " + errno_text(err));
        }
        errno = err;
        return false;
    };
    try {
        LockResult r = _safe_open(fh, flags.has_value(), flags && _is_write_open_flags(*flags),
                                  flags && (*flags & O_TRUNC), path, opener, "safesysopen", options);
        if (old_umask) ::umask(*old_umask);
        return r;
    } catch (...) {
        if (old_umask) ::umask(*old_umask);
        throw;
    }
}

}  // namespace

LockResult safeopen(FHUtils::FileHandle& fh, std::string_view mode, const std::string& path,
                    const LockOptions& options) {
    if (path.empty()) return LockResult::refused();
    const bool ok = _is_textual_open_mode(mode);
    const std::string m(mode);
    return _safe_open(fh, ok, ok && _is_write_open_mode(m), ok && (textual_mode_flags(m) & O_TRUNC), path,
                      textual_opener(m, path), "safeopen", options);
}

LockResult safeopen(FHUtils::FileHandle& fh, std::string_view mode_and_path) {
    auto [mode, path] = split_mode(mode_and_path);
    return safeopen(fh, mode, path);
}

LockResult safeopen_skip_dotlock_if_not_root(FHUtils::FileHandle& fh, std::string_view mode, const std::string& path) {
    return safeopen(fh, mode, path, skip_lock_file_if_not_root());
}

namespace {
std::optional<int> sanitized(long flags) {
    std::optional<int> f;
    if (flags >= 0) f = _sanitize_open_flags(flags);
    return f;
}
}  // namespace

LockResult safesysopen(FHUtils::FileHandle& fh, const std::string& path, long flags, std::optional<mode_t> perms,
                       const LockOptions& options) {
    return safesysopen_impl(fh, path, sanitized(flags), perms, !SKIP_WARN_ON_OPEN_FAIL, options);
}

LockResult safesysopen(FHUtils::FileHandle& fh, const std::string& path, std::string_view flags, std::optional<mode_t> perms,
                       const LockOptions& options) {
    return safesysopen_impl(fh, path, _sanitize_open_mode(flags), perms, !SKIP_WARN_ON_OPEN_FAIL, options);
}

LockResult safesysopen_no_warn_on_fail(FHUtils::FileHandle& fh, const std::string& path, long flags, std::optional<mode_t> perms,
                                       const LockOptions& options) {
    return safesysopen_impl(fh, path, sanitized(flags), perms, false, options);
}

LockResult safesysopen_skip_dotlock_if_not_root(FHUtils::FileHandle& fh, const std::string& path, long flags,
                                                std::optional<mode_t> perms) {
    return safesysopen(fh, path, flags, perms, skip_lock_file_if_not_root());
}

bool safereopen(FHUtils::FileHandle& fh, std::string_view mode, const std::string& path, const LockOptions& options) {
    if (!fh.is_open()) throw PlainError("safereopen needs an open handle.");
    const bool ok = _is_textual_open_mode(mode) && !_path_is_refused(path);
    if (!ok) {
        log_warn("safereopen: refused a bad mode or path.");
        return false;
    }
    const std::string m(mode);
    fh.close();
    if (!textual_opener(m, path)(fh)) return false;
    if (auto err = _do_flock_or_return_exception(fh.fd(), _is_write_open_mode(m), path, options)) throw *err;
    if ((textual_mode_flags(m) & O_TRUNC) && ::ftruncate(fh.fd(), 0) != 0) {
        int err = errno;
        Errors::raise_system_call("ftruncate", err, {{"path", Value(path)}});
    }
    return true;
}

bool safeclose(FHUtils::FileHandle& fh, const LockResult& lock, const std::function<void()>& callback) {
    int err = 0;
    return detail::_safeclose(fh, lock, callback, err);
}

namespace detail {
bool _safeclose(FHUtils::FileHandle& fh, const LockResult& lock, const std::function<void()>& callback,
                int& close_errno) {
    std::exception_ptr callback_error;
    if (callback) {
        try {
            callback();
        } catch (...) {
            // The locks are released all the same; the error goes on afterwards.
            callback_error = std::current_exception();
        }
    }
    ErrnoOnFailure result;
    if (fh.is_open()) {
        if (::flock(fh.fd(), UNLOCK_FCNTL_VALUE) != 0) {
            int err = errno;
            log_warn("Failed to unlock the file " +
                     (lock.lock() ? lock.lock()->get_path() : std::string("(no lock file)")) +
                     " (advisory lock): " + errno_text(err));
        }
        if (fh.close() != 0) result.fail(close_errno = errno);
    }
    if (!safeunlock(lock)) {
        // The release's own error, when the close went well.
        if (!close_errno) close_errno = errno;
        result.fail(errno);
    }
    if (callback_error) std::rethrow_exception(callback_error);
    return result.ok();
}
}  // namespace detail

bool is_locked(const std::string& path) {
    auto rec = SafeFileLock::fetch_lock_contents_if_exists(_calculate_lockfile(path));
    return rec && _is_valid_pid(rec->pid) && _pid_is_alive(std::strtol(rec->pid.c_str(), nullptr, 10));
}

}  // namespace Velora::SafeFile
