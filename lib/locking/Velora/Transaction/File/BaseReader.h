// Velora::Transaction::File::BaseReader: the read-only loader of a data file,
// and the parent of the read-write transaction (Base).
//
// A reader reads its file once, without any lock, and relies on the atomic
// replacement of writers to see whole files. It knows no file format: a
// subclass supplies `_init_data`, which loads from the open handle `fh_`.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Velora/FHUtils/FileHandle.h"
#include "Velora/Value.h"

namespace Velora::Transaction::File {

// The options of a transaction.
struct TransactionOptions {
    std::string path;                                  // required
    mode_t permissions = 0600;                         // 0 also means 0600
    std::optional<std::pair<uid_t, gid_t>> ownership;  // owner the file must have
    int lock_waittime = 0;                             // 0: DEFAULT_TRANSACTION_LOCK_WAIT_TIME
    std::optional<int> sysopen_flags;                  // combined with O_RDWR; absent: O_CREAT
    bool restore_original_permissions = false;         // keep the file's own bits and owner
};

inline constexpr std::string_view NO_PATH_ERROR = "No path.";

class BaseReader {
public:
    virtual ~BaseReader() = default;
    BaseReader(const BaseReader&) = delete;
    BaseReader& operator=(const BaseReader&) = delete;

    // The data: the decoded file, or absent for a missing or empty file.
    Value& get_data();
    // The modification time of the file when it was read (absent for a missing file).
    std::optional<struct timespec> get_original_mtime() const noexcept { return original_mtime_; }
    // Whether the file's modification time differs now from when it was read.
    bool path_is_newer() const;

    // The class name, for messages.
    virtual std::string class_name() const = 0;

protected:
    BaseReader() = default;

    // The read-only load: reads the file once through `_init_data` (a missing
    // file gives absent data); subclass constructors call it.
    void _read_once(const TransactionOptions& opts);

    // Loads the data from `fh_` (at its current position); the base only raises.
    virtual Value _init_data(const TransactionOptions& opts);
    // `_init_data` with any error turned into the load error naming the path.
    Value _init_data_with_catch(const TransactionOptions& opts);

    Value data_;
    bool did_init_data_ = false;
    FHUtils::FileHandle fh_;
    TransactionOptions opts_;
    std::optional<struct timespec> original_mtime_;
};

}  // namespace Velora::Transaction::File
