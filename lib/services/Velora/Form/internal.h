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

// The texts of uploads. [_1], [_2], ... take the values named beside them
// (Velora::Exception::interpolate); the PHRASE_ texts are localized. Texts
// put into the progress file are escaped for XML.
namespace texts {
// Progress records (see also Uploads::TRACK_CLOSE): [_1] the body length.
inline constexpr std::string_view TRACK_START = "<upload_log size=\"[_1]\">\n";
// [_1] the upload name, [_2] the temporary file's path.
inline constexpr std::string_view TRACK_FILE = "  <file name=\"[_1]\" tmpfile=\"[_2]\">\n";
// [_1] bytes so far, [_2] bytes per second.
inline constexpr std::string_view TRACK_PROGRESS = "    <progress bytes=\"[_1]\" bps=\"[_2]\"></progress>\n";
// [_1] the upload name, [_2] the bytes that must stay free, [_3] the space left.
inline constexpr std::string_view TRACK_QUOTA =
    "    <error type=\"quota\">The upload stopped: disk quota left after \"[_1]\" would go below the space that "
    "must stay free ([_2] bytes); the space left before: [_3] B</error>\n";
inline constexpr std::string_view TRACK_TOO_LARGE =
    "    <error type=\"size\">The upload stopped: this file is larger than allowed.</error>\n";
inline constexpr std::string_view TRACK_INCOMPLETE =
    "    <error type=\"incomplete\">The upload stopped: the request was short.</error>\n";
inline constexpr std::string_view TRACK_FAILED =
    "    <error type=\"write\">The upload stopped: the file could not be written.</error>\n";
// The end of a file part met at its delimiter, whatever became of the file: [_1] the part's data bytes.
inline constexpr std::string_view TRACK_COMPLETE = "    <complete filesize=\"[_1]\" ended=\"at a delimiter\"/>\n  </file>\n";
// The end of a file part that the body ended first.
inline constexpr std::string_view TRACK_END_OF_BODY = "    <incomplete reason=\"end of body\"/>\n  </file>\n";

// Log records: [_1] the user name, [_2] the message.
inline constexpr std::string_view INFO_WITH_USER = "User [_1]: [_2]";
// [_1] the upload name, [_2] the bytes that must stay free, [_3] the space left.
inline constexpr std::string_view INFO_QUOTA =
    "The upload of the file [_1] was stopped: the quota left would go below the [_2] bytes to keep free; space left: [_3]";
// [_1] the upload name.
inline constexpr std::string_view INFO_TOO_LARGE = "[_1] is larger than allowed uploads";
inline constexpr std::string_view INFO_INCOMPLETE = "[_1] ended before it was whole";
// [_1] the upload name, [_2] the system's error.
inline constexpr std::string_view INFO_WRITE_FAILED = "[_1] could not be written to its temporary file: [_2]";
// [_1] the file name, [_2] the error with the path.
inline constexpr std::string_view INFO_TMP_FAILED = "No temporary file could be made for the upload [_1]: [_2]";
// [_1] the directory.
inline constexpr std::string_view WARN_TRACKER_DIR = "Cannot make directory [_1].";

// Messages in _ERRORS_: [_1] the upload name; [_2] the space left, [_3] the bytes that must stay free.
inline constexpr std::string_view PHRASE_QUOTA =
    "The file “[_1]” was not uploaded: only [_2] bytes of your disk quota were left, while [_3] bytes of it "
    "must always remain free.";
inline constexpr std::string_view PHRASE_TOO_LARGE = "The file “[_1]” was not uploaded: it breaks the size limit.";
inline constexpr std::string_view PHRASE_INCOMPLETE =
    "The file “[_1]” was not uploaded: the request ended before the whole file arrived. Please send it again.";
// [_1] the upload name, [_2] the system's error.
inline constexpr std::string_view PHRASE_WRITE_FAILED = "The file “[_1]” was not uploaded: it could not be saved ([_2]).";
// [_1] the file name, [_2] the system's error (no path).
inline constexpr std::string_view PHRASE_TMP_FAILED =
    "The file “[_1]” was not uploaded: no temporary file could be made for it ([_2]).";

// Raised by gettmpfile without a home directory, and by _add_form_error for a form that is not a map.
inline constexpr std::string_view NO_HOME = "The account has no home directory for uploaded files.";
inline constexpr std::string_view NOT_A_FORM = "The form given must be a map.";
}  // namespace texts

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
    // The file part ended without its delimiter (the body ended first).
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
    // The body ran out before the current file arrived whole.
    void abandon_incomplete(Map& form);
    void write_failed(Map& form, int err);
    // Closes the progress file's record of the current upload, if one is open.
    void end_file_record(std::string_view record);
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
    bool file_record_open_ = false;  // the progress file holds the current upload's open record
    std::int64_t last_count_ = 0;
    std::int64_t last_update_count_ = 0;
    double last_update_time_ = 0;
};

}  // namespace Velora::Form::detail
