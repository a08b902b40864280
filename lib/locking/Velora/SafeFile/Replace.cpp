#include "Velora/SafeFile/Replace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <utility>
#include <vector>

#include "internal.h"
#include "Velora/Errno.h"
#include "Velora/Exception.h"
#include "Velora/SafeFile.h"
#include "Velora/Autodie.h"
#include "Velora/FileUtils/Open.h"
#include "Velora/Hooks.h"
#include "Velora/Sys/Io.h"

namespace Velora::SafeFile::Replace {

constexpr std::string_view WRITER_FAILED_ERROR =
    "The new contents could not be written; the file is unchanged.";

constexpr std::string_view NO_TARGET_ERROR = "The lock names no data file.";

constexpr std::string_view NOT_A_LOCK_ERROR =
    "The replacement needs the lock handle of the data file it replaces.";

constexpr std::string_view CONTENTION_TEXT =
    "The data file could not be locked exclusively for its replacement; it is still busy: ";

namespace {

// Whether this save looks for what killed writers left beside `target`: a
// process that saves one file many times in a row looks once a second. Under
// contention every waiter's temporary lock file lies in the directory too, and
// the look is part of the time the lock is held.
constexpr double SCAN_INTERVAL = 1.0;

// The looks are this process's own: a writer forked right after its parent's
// save looks for itself.
bool scan_due(const std::string& target) {
    static std::vector<std::pair<std::string, double>> last;  // few: the files of the moment
    static pid_t owner = 0;
    if (owner != detail::this_pid()) {
        last.clear();
        owner = detail::this_pid();
    }
    const double now = detail::monotonic_seconds();
    std::erase_if(last, [&](const auto& e) { return now - e.second >= SCAN_INTERVAL; });
    for (const auto& e : last)
        if (e.first == target) return false;
    last.emplace_back(target, now);
    return true;
}

// Closes and removes the new file, keeping errno.
void discard(FHUtils::FileHandle& new_fh, const std::string& new_path) noexcept {
    ErrnoGuard guard;
    new_fh.close();
    ::unlink(new_path.c_str());
}

}  // namespace

// After the rename the new name must reach the disk too.
void flush_directory_after(const std::string& target) noexcept {
    ErrnoGuard guard;
    if (Sys::Io::flush_directory_of(target)) return;
    const int err = errno;
    try {
        Hooks::warn("The directory “" + Sys::Io::directory_of(target) + "” could not be flushed after “" + target +
                    "” was replaced: " + errno_text(err));
    } catch (...) {
        // Out of memory for the warning: the flush's failure stays unsaid.
    }
}

FHUtils::FileHandle locked_atomic_replace_contents(FHUtils::HandleRef fh, const std::shared_ptr<SafeFileLock>& lock,
                                                   const Writer& writer, DirectoryFlush flush) {
    ErrnoGuard guard;
    if (::flock(fh.fd(), LOCK_EX | LOCK_NB) != 0)
        throw Exception::create_raw(CONTENTION_TYPE, std::string(CONTENTION_TEXT) + errno_text(errno));
    if (!lock) throw PlainError(std::string(NOT_A_LOCK_ERROR));
    const std::string target = lock->get_path_to_file_being_locked();
    if (target.empty()) throw PlainError(std::string(NO_TARGET_ERROR));

    struct stat st {};
    if (::fstat(fh.fd(), &st) != 0) {
        int err = errno;
        Errors::raise_system_call("fstat", err, {{"path", Value(target)}});
    }
    const mode_t perms = st.st_mode & 07777;
    // Under the lock, what killed writers left beside the file goes.
    if (scan_due(target)) detail::_remove_dead_temp_names(target);

    FHUtils::FileHandle new_fh;
    std::string new_path;
    int err = 0;
    for (int attempts = 0; ++attempts < MAX_CREATE_ATTEMPTS;) {
        new_path = detail::_temp_name(target);
        if (FileUtils::Open::sysopen_with_real_perms(new_fh, new_path, WRONLY_CREAT_EXCL | O_CLOEXEC, perms)) break;
        err = errno;
        if (err != EEXIST) break;
    }
    if (!new_fh.is_open()) throw Exception::create(CREATE_ERROR_TYPE, Exception::with_system_error({{"path", Value(new_path)}}, err));

    while (::flock(new_fh.fd(), LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        int e = errno;
        discard(new_fh, new_path);
        throw Exception::create(FLOCK_ERROR_TYPE,
                                Exception::with_system_error({{"path", Value(new_path)}, {"operation", Value(LOCK_EX)}}, e));
    }

    bool ok = false;
    try {
        ok = writer(new_fh, new_path, perms);
    } catch (...) {
        // A writer that raises leaves no new file behind either.
        discard(new_fh, new_path);
        throw;
    }
    if (!ok) {
        discard(new_fh, new_path);
        throw PlainError(std::string(WRITER_FAILED_ERROR));
    }
    // The new contents reach the disk before their name replaces the old file,
    // so a crash leaves the old file or the whole new one.
    if (Sys::Io::fdatasync(new_fh.fd()) != 0) {
        int e = errno;
        discard(new_fh, new_path);
        throw Exception::create(FLUSH_ERROR_TYPE, Exception::with_system_error({{"path", Value(new_path)}}, e));
    }
    if (::rename(new_path.c_str(), target.c_str()) != 0) {
        int e = errno;
        discard(new_fh, new_path);
        throw Exception::create(RENAME_ERROR_TYPE,
                                Exception::with_system_error({{"path", Value(new_path)}, {"destination", Value(target)}}, e));
    }
    if (flush == DirectoryFlush::Now) flush_directory_after(target);
    return new_fh;
}

FHUtils::FileHandle safe_replace_content(FHUtils::HandleRef fh, const std::shared_ptr<SafeFileLock>& lock,
                                         const std::vector<std::string>& contents) {
    return locked_atomic_replace_contents(fh, lock, [&](const FHUtils::FileHandle& new_fh, const std::string& new_path, mode_t) {
        std::size_t length = 0;
        for (const auto& c : contents) length += c.size();
        try {
            for (const auto& c : contents) Autodie::print(new_fh, c);
        } catch (const Exception::Error& e) {
            throw Exception::create(WRITE_ERROR_TYPE, {{"path", Value(new_path)},
                                                       {"length", Value(static_cast<std::int64_t>(length))},
                                                       {"error", e.get("error")},
                                                       {"errno", e.get("errno")}});
        }
        return true;
    });
}

}  // namespace Velora::SafeFile::Replace
