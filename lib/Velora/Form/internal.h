// Internals shared by the form parser, its multipart reader and its uploads.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Velora/Form.h"
#include "Velora/Value.h"

namespace Velora::Form {
class MultiPartReader;
}

namespace Velora::Form::detail {

// Writes all of the bytes to the descriptor; false (errno set) when it cannot.
bool write_all(int fd, std::string_view bytes) noexcept;

// The integer a configuration or environment text starts with (leading
// blanks, a sign, digits; a fraction is cut off); 0 when it starts with none;
// nothing when the digits do not fit 64 bits.
std::optional<std::int64_t> leading_integer(std::string_view text) noexcept;

// Step 4 of parseform: the walk of a multipart body. The reader starts with
// `first_chunk` (bytes already read) and reads the rest of the `length`
// announced from `fd`; `bound` is the delimiter line ("--" and the boundary),
// and `preamble` says that other bytes come before the first one.
void parse_multipart(Map& form, ParsedForm& result, const ParseOptions& options, std::string first_chunk, int fd,
                     std::string bound, bool preamble, std::int64_t length, std::time_t deadline);

// The counter to try next, per (base, extension), for the names of uploads:
// every counter below it gives a name in use. Valid while no upload entry is
// removed from the form.
using UploadNameCounters = std::map<std::pair<std::string, std::string>, std::uint64_t>;
// Velora::Form::Uploads::unique_upload_name, starting each search at its counter.
std::string unique_upload_name(const Map& form, const std::string& file_name, UploadNameCounters& next);

// The state of one parse's uploads (see Velora/Form/Uploads.h).
class UploadSession {
public:
    UploadSession(bool accepted, std::int64_t content_length, const std::string& home_hint);
    ~UploadSession();
    UploadSession(const UploadSession&) = delete;
    UploadSession& operator=(const UploadSession&) = delete;

    bool accepted() const noexcept { return accepted_; }
    // A file part starts after its header block; `count` is the byte count
    // after that block.
    void start_file(Map& form, const std::string& file_name, const std::string& field_name, std::int64_t count);
    // One piece of the current file (its closing CR LF already dropped);
    // `count` includes the whole piece as the reader handed it on.
    void piece(Map& form, std::string_view data, std::int64_t count, MultiPartReader& reader);
    // The file part met its delimiter.
    void end_file(Map& form, std::int64_t file_size);
    // The file part ended without its delimiter.
    void incomplete_file(Map& form);
    // A value part ended; it may name the progress file.
    void value_field(Map& form, const std::string& name);
    // After the last part.
    void finish(Map& form);
    // A failure outside any upload (the part is refused) goes to _ERRORS_.
    void part_refused(Map& form, const std::string& message);

    // Whether a file part is open (started and neither ended nor abandoned).
    bool file_open() const noexcept { return fd_ >= 0; }

private:
    void abandon(Map& form, const std::string& info, const std::string& message, std::string_view tracker_record);
    void close_file() noexcept;
    void track(std::string_view text) noexcept;
    void progress_update(MultiPartReader& reader);
    void close_tracker() noexcept;
    const std::string& home();

    bool accepted_;
    std::int64_t content_length_;
    std::string home_hint_;
    std::optional<std::string> home_;
    // Limits, once computed.
    bool limits_known_ = false;
    std::int64_t must_leave_ = 0;
    std::optional<std::int64_t> max_upload_;  // nothing: no maximum
    std::optional<std::int64_t> space_left_;
    // The current upload.
    std::string upload_name_;
    UploadNameCounters name_counters_;
    std::string temp_path_;
    int fd_ = -1;
    std::int64_t data_start_ = 0;
    std::int64_t bytes_uploaded_ = 0;
    bool abandoned_ = false;
    // Progress tracking.
    bool tracking_ = false;
    int tracker_fd_ = -1;
    std::int64_t last_count_ = 0;
    std::int64_t last_update_count_ = 0;
    double last_update_time_ = 0;
};

}  // namespace Velora::Form::detail
