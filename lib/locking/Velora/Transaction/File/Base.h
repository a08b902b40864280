// Velora::Transaction::File::Base: the read-write transaction of one data file.
//
// Opening takes the data file's lock file and exclusive advisory lock
// (a SafeFile::LockedFile) and opens it read-write, creating it when allowed;
// the data loads on first use; save_or_die writes it back, by default through
// an atomic replacement, optionally in place; closing releases the locks. A
// transaction dropped while open closes itself, but only in the process that
// opened it and never in the end-of-process phase. Format subclasses (the JSON
// transaction) supply the loader and the writer.
#pragma once

#include <sys/types.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Velora/Errors/Locking.h"
#include "Velora/Result.h"
#include "Velora/SafeFile.h"
#include "Velora/SafeFile/LockedFile.h"
#include "Velora/Transaction/File/BaseReader.h"

namespace Velora::Signal {
class Defer;
}

namespace Velora::Transaction::File {

inline constexpr int DEFAULT_TRANSACTION_LOCK_WAIT_TIME = 300;
inline constexpr int MINIMUM_LOCK_WAITTIME = 30;

inline constexpr Exception::Type OPEN_ERROR_TYPE = Errors::IO_FILE_OPEN;  // shared with Velora::Autodie
inline constexpr Exception::Type NOT_OPEN_TYPE = Errors::IO_ERROR;
inline constexpr Exception::Type COLLECTION_TYPE = Errors::COLLECTION;
// The one deferred signal that is delivered again after an in-place save.
inline constexpr std::string_view REDELIVERED_SIGNAL = "TERM";

struct SaveOptions {
    // Non-zero without validate_cr: rewrite in place from this offset.
    off_t offset = 0;
    // Called with the new file's path after a durable write; false discards it.
    std::function<bool(const std::string& new_path)> validate_cr;
    bool signals_already_deferred = false;
    // Access and modification time of the new file (seconds since the epoch).
    std::optional<double> mtime;
    // The new file's modification time is raised to at least this.
    std::optional<double> minimum_mtime;
    // save_and_close: called between save and close with the save's error (or none).
    std::function<void(const std::exception_ptr&)> do_between;
};

class Base : public BaseReader {
public:
    ~Base() override;

    const std::string& get_path() const noexcept { return path_; }
    const FHUtils::FileHandle& get_fh() const noexcept { return fh_; }
    // Modification time of the open file.
    struct timespec get_mtime() const;

    // Replaces the data (and marks it loaded).
    void set_data(Value data);

    // Saves in the subclass's format; raises on failure.
    virtual bool save_or_die(const SaveOptions& opts = {}) = 0;
    // Releases the file; true (a closed transaction returns at once).
    bool close_or_die();
    // Saves, runs do_between, closes; raises the save error, the close error or both.
    bool save_and_close_or_die(const SaveOptions& opts = {});

    // Two-part forms that never raise.
    Result<bool> save(const SaveOptions& opts = {});
    Result<bool> close();
    Result<bool> abort() { return close(); }
    Result<bool> save_and_close(const SaveOptions& opts = {});

    bool is_open() const noexcept { return fh_.is_open(); }

protected:
    Base();

    // The writer of a format: writes the data to fh_ at its position.
    using WriteFn = std::function<bool(Base& txn, off_t offset)>;

    // Opens the file under its locks; false when it does not exist and may not
    // be created. Raises the open error otherwise.
    bool _open(const TransactionOptions& opts);
    bool _save_or_die(const SaveOptions& opts, const WriteFn& write_cr);

private:
    void _set_permissions(int fd, mode_t perms, const std::optional<std::pair<uid_t, gid_t>>& ownership,
                          std::optional<mode_t> current = std::nullopt);
    void _reset_deferred_signals();

    // Points fh_ (a borrowed view) at the handle locked_ holds.
    void _view_locked_handle();
    // What a durable save inside save_and_close leaves until the locks are
    // released: the directory's flush and the close of the replaced file.
    void _finish_after_release() noexcept;

    std::string path_;
    // The open data file and its locks; fh_ borrows its descriptor.
    SafeFile::LockedFile locked_;
    pid_t original_pid_ = 0;
    uid_t original_euid_ = 0;
    std::optional<std::pair<uid_t, gid_t>> ownership_;
    mode_t permissions_ = 0600;
    bool restore_original_permissions_ = false;
    mode_t original_permissions_ = 0600;
    std::optional<std::pair<uid_t, gid_t>> original_ownership_;
    std::unique_ptr<Signal::Defer> defer_;
    bool defer_after_release_ = false;
    std::string flush_after_release_;  // the replaced path, its directory not flushed yet
    FHUtils::FileHandle replaced_;     // the replaced file, not closed yet
};

}  // namespace Velora::Transaction::File
