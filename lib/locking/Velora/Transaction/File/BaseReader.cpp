/*
 * Loads a file's data at most once successfully, either eagerly through _read_once, which opens,
 * decodes and closes the file, or on the first get_data call. Both paths run the virtual
 * _init_data inside a wrapper that adds the path to errors, and did_init_data_ keeps later calls
 * from loading again.
 */
#include "Velora/Transaction/File/BaseReader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Velora/Errno.h"
#include "Velora/Errors/System.h"
#include "Velora/Exception.h"
#include "Velora/Sys/Io.h"

namespace Velora::Transaction::File {

constexpr std::string_view LOAD_ERROR_TEMPLATE =
    "The system could not load the data of the file “[_1]” for its transaction: [_2]";

Value& BaseReader::get_data() {
    if (!did_init_data_) {
        // The flag is set only after the load returns, so a load that throws is tried again on the
        // next call.
        data_ = _init_data_with_catch(opts_);
        did_init_data_ = true;
    }
    return data_;
}

bool BaseReader::path_is_newer() const {
    ErrnoGuard guard;
    struct stat st {};
    // When stat fails, a file that was read counts as changed, while one absent at the read and
    // still absent does not.
    if (::stat(opts_.path.c_str(), &st) != 0) return original_mtime_.has_value();
    if (!original_mtime_) return true;
    // Any difference counts, so an older timestamp also gives true.
    return st.st_mtim.tv_sec != original_mtime_->tv_sec || st.st_mtim.tv_nsec != original_mtime_->tv_nsec;
}

Value BaseReader::_init_data(const TransactionOptions&) {
    throw PlainError("The format class " + class_name() + " must supply the loader of its data.");
}

Value BaseReader::_init_data_with_catch(const TransactionOptions& opts) {
    try {
        return _init_data(opts);
    } catch (...) {
        throw Exception::create(Exception::BASE_TYPE, LOAD_ERROR_TEMPLATE,
                                List{Value(opts.path), Value(Exception::current_error_string())});
    }
}

void BaseReader::_read_once(const TransactionOptions& opts) {
    if (opts.path.empty()) throw PlainError(std::string(NO_PATH_ERROR));
    opts_ = opts;
    ErrnoGuard guard;
    // A FIFO or device in the file's place is refused, never waited on.
    int fd = Sys::Io::open_regular_for_read(opts.path);
    if (fd < 0) {
        int err = errno;
        if (err != ENOENT) {
            Map params = Exception::with_system_error({{"path", Value(opts.path)}, {"mode", Value("<")}}, err);
            params.set("error", Value(Sys::Io::error_text(err)));
            throw Exception::create(Errors::IO_FILE_OPEN, params);
        }
        data_ = Value();
        did_init_data_ = true;
        return;
    }
    struct stat st {};
    // Taken from the descriptor, so the time belongs to the file being read even if the path is
    // replaced meanwhile.
    if (::fstat(fd, &st) == 0) original_mtime_ = st.st_mtim;
    fh_ = FHUtils::FileHandle(fd, opts.path);
    try {
        data_ = _init_data_with_catch(opts);
    } catch (...) {
        fh_.close();
        throw;
    }
    fh_.close();
    did_init_data_ = true;
}

}  // namespace Velora::Transaction::File
