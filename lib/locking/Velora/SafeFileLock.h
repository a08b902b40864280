// Velora::SafeFileLock: the lock handle of one held (or about to be held) lock
// file beside a data file.
//
// It remembers the lock path, the data path it protects, the open handle of the
// lock file this process installed and that file's identity (device, inode and
// modification time to the nanosecond), which the release compares before it
// removes anything. It also owns the unlinker of the temporary lock name.
// Callers outside the lock code receive it inside a SafeFile::LockResult and
// hand it back to SafeFile::safeclose.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Velora/FHUtils/FileHandle.h"

namespace Velora {

namespace SafeFile::detail {
class _temp;
}

// The contents of a lock file: "<pid>\n<process name>\n".
struct LockFileRecord {
    std::string pid;    // first run of digits of the first line, or empty
    std::string name;   // second line, or UNKNOWN_FIELD
    std::string extra;  // the rest of the file (older writers), or UNKNOWN_FIELD
    std::size_t size = 0;  // bytes read
};

// Which file a path named at one moment: device, inode and modification time.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime {};
    static FileIdentity of(const struct stat& st) noexcept {
        return FileIdentity{st.st_dev, st.st_ino, st.st_mtim};
    }
    friend bool operator==(const FileIdentity& a, const FileIdentity& b) noexcept {
        return a.dev == b.dev && a.ino == b.ino && a.mtime.tv_sec == b.mtime.tv_sec &&
               a.mtime.tv_nsec == b.mtime.tv_nsec;
    }
};

class SafeFileLock {
public:
    static constexpr std::size_t MAX_LOCKFILE_SIZE = 8192;
    static constexpr char RECORD_SEPARATOR = '\n';
    // Default of a missing name or third field.
    static constexpr const char* UNKNOWN_FIELD = "unknown";
    static constexpr const char* NO_DATA_PATH_ERROR =
        "This lock handle was made from a lock path alone and does not know the data file it locks.";

    // A handle for a lock file. With a file handle, the record is written into
    // it first. The identity is read from the handle, else from the lock path.
    static std::shared_ptr<SafeFileLock> create(std::string lock_path, std::optional<int> fh,
                                                std::optional<std::string> locked_path);
    // A handle before the lock file exists: lock path and data path only.
    static std::shared_ptr<SafeFileLock> new_before_lock(std::string lock_path, std::string locked_path);

    ~SafeFileLock();
    SafeFileLock(const SafeFileLock&) = delete;
    SafeFileLock& operator=(const SafeFileLock&) = delete;

    // Stores the installed file's handle and identity and the unlinker of its
    // temporary name (a previous unlinker is dropped, removing its name).
    SafeFileLock& set_filehandle_and_unlinker_after_lock(int fh, std::unique_ptr<SafeFile::detail::_temp> unlinker);
    SafeFileLock& set_filehandle(int fh);
    // Removes the temporary name now.
    void drop_unlinker() noexcept;
    // Places in the lines of waiters (SafeFile/LockQueue) given up only at the
    // release, so that the waiters behind them sleep until then.
    void keep_lines_until_release(std::vector<FHUtils::FileHandle> lines) noexcept { lines_ = std::move(lines); }

    const std::string& get_path() const noexcept { return path_; }
    // Raises a plain error (NO_DATA_PATH_ERROR) when there is none.
    const std::string& get_path_to_file_being_locked() const;
    bool has_path_to_file_being_locked() const noexcept { return locked_path_.has_value(); }
    // -1 when there is none or it was closed.
    int get_filehandle() const noexcept { return fh_.fd(); }
    // A handle was stored (it may have been closed since).
    bool has_filehandle() const noexcept { return has_fh_; }
    std::optional<FileIdentity> get_identity() const noexcept { return identity_; }
    std::optional<ino_t> get_inode() const noexcept;
    std::optional<struct timespec> get_mtime() const noexcept;

    // Status of the open handle, else of the lock path (stat follows links, lstat does not).
    std::optional<struct stat> stat_ar() const;
    std::optional<struct stat> lstat_ar() const;

    // With a handle: closes it and returns whether that succeeded (the unlinker
    // stays). Without: drops the unlinker and returns false. Either way the
    // places in lines are given up.
    bool close() noexcept;

    // This process's record: "<pid>\n<process title>\n".
    static std::string lock_record();
    // Writes this process's record in one write; removes `path` and raises
    // IO::FileWriteError when that fails.
    static void write_lock_contents(int fh, const std::string& path);
    // The record of a lock file, or nothing when it does not exist; other
    // failures raise plain errors. `st`, when given, receives the status of the
    // file that was read.
    static std::optional<LockFileRecord> fetch_lock_contents_if_exists(const std::string& lock_path,
                                                                       struct stat* st = nullptr);
    // The record of the lock file open at `fd`: read from the start (pread,
    // the position stays) or from the position. Read failures raise plain
    // errors naming `lock_path`.
    static LockFileRecord read_lock_record(int fd, const std::string& lock_path, bool from_start);

private:
    SafeFileLock() = default;
    void refresh_identity();

    std::string path_;
    FHUtils::FileHandle fh_;  // the lock file, open from its creation
    bool has_fh_ = false;
    std::optional<std::string> locked_path_;
    std::optional<FileIdentity> identity_;
    std::unique_ptr<SafeFile::detail::_temp> unlinker_;
    std::vector<FHUtils::FileHandle> lines_;
};

}  // namespace Velora
