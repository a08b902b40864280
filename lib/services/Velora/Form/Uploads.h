// Velora::Form::Uploads: file parts of a multipart body, streamed into
// temporary files in the account's home directory, and the functions through
// which callers find and open them.
//
// An accepted upload U leaves two entries in the form: "file-U" (the temporary
// file's path) and "file-U-key" (the form field that carried it). Uploads that
// break a limit (free space that must stay under the quota, the largest upload,
// a complete body), or whose file cannot be made or written, leave no file and
// no entries, only a message in the form's _ERRORS_ list.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Velora/Rand.h"
#include "Velora/Value.h"

namespace Velora {
// Account facts the surrounding product may set for the request.
extern std::string homedir;
extern std::string user;
}  // namespace Velora

namespace Velora::Form::Uploads {

// Entry names.
inline constexpr std::string_view FILE_PREFIX = "file-";
inline constexpr std::string_view KEY_SUFFIX = "-key";
inline constexpr std::string_view ERRORS_KEY = "_ERRORS_";

// The configuration keys of the limits (values in MiB) and their keyword for "no limit".
inline constexpr std::string_view MUST_LEAVE_KEY = "file_upload_must_leave_bytes";
inline constexpr std::string_view MAX_BYTES_KEY = "file_upload_max_bytes";
inline constexpr std::string_view NO_LIMIT = "unlimited";
inline constexpr std::int64_t MIB = 1048576;
inline constexpr std::int64_t DEFAULT_MUST_LEAVE = 5242880;
inline constexpr std::int64_t MUST_LEAVE_CEILING = 10737418240;
inline constexpr std::int64_t DEFAULT_MAX_UPLOAD = 99999999999999;

// Where temporary files go: HOME + TMP_DIR, named from HOME + TMP_TEMPLATE.
inline constexpr std::string_view TMP_DIR = "/tmp";
inline constexpr std::string_view TMP_TEMPLATE = "/tmp/velora-form-upl";
inline constexpr std::string_view TMP_SUFFIX = ".upload";

// Upload names: base, then base + COUNTER_SEPARATOR + 2, 3, ... before the extension.
inline constexpr char EXTENSION_SEPARATOR = '.';
inline constexpr char COUNTER_SEPARATOR = '-';

// The value field that names a progress file, and where that file lives:
// HOME + TRACKER_DIR, named HOME + TRACKER_PREFIX + value + TRACKER_SUFFIX.
inline constexpr std::string_view PROGRESS_FIELD = "upload_progress_id";
inline constexpr std::string_view TRACKER_DIR = "/.upload";
inline constexpr std::string_view TRACKER_PREFIX = "/.upload/progress-";
inline constexpr std::string_view TRACKER_SUFFIX = ".xml";

// The last record of a progress file.
inline constexpr std::string_view TRACK_CLOSE = "</upload_log>\n";

// Keys of the records of get_uploaded_files_ar.
inline constexpr std::string_view RECORD_NAME = "filename";
inline constexpr std::string_view RECORD_FIELD = "formname";
inline constexpr std::string_view RECORD_PATH = "tempfile";

// The limits of the configuration map: (must_leave, max_upload); a max_upload
// of nothing means no maximum. Figures in MiB saturate; a negative one counts as 0.
std::int64_t must_leave_bytes(const Map& conf);
std::optional<std::int64_t> max_upload_bytes(const Map& conf);

// The space left under the quota for the effective user `euid`.
std::int64_t _calc_space_left(uid_t euid);
// The same figure from a quota list.
std::int64_t space_left_from_quota(const List& quota);

// The account's home directory (`given` when Velora::homedir is not set) and
// its user name, for log lines.
std::string home_directory(const std::string& given = {});
std::string user_name();

// Makes HOME/tmp (mode 0755) when missing and an exclusive temporary file in it.
Rand::TmpFile gettmpfile(const std::string& home = {});

// The name under which an upload is recorded: the file name, or with a
// counter before its extension when that name is taken in the form.
std::string unique_upload_name(const Map& form, const std::string& file_name);

// Appends the message to the form's _ERRORS_ list and returns it.
std::string _add_form_error(Value& form, const std::string& message);
std::string _add_form_error(Map& form, const std::string& message);

// Callers' side; the form defaults to the last parsed one.
List get_errors(const Value& form);
List get_errors();
bool has_uploaded_files(const Value& form);
bool has_uploaded_files();
// X when the entry name is "file-X-key" and the form holds "file-X".
std::optional<std::string> _get_file_name(const Map& form, std::string_view entry_name);
List get_uploaded_files_ar(const Value& form);
List get_uploaded_files_ar();
// (upload name, temporary path) of the first upload carried by the field.
std::optional<std::pair<std::string, std::string>> get_upload_name_and_path(std::string_view field_name,
                                                                            const Value& form);
std::optional<std::pair<std::string, std::string>> get_upload_name_and_path(std::string_view field_name);
std::optional<std::string> get_uploaded_file_temp_path(std::string_view field_name, const Value& form);
std::optional<std::string> get_uploaded_file_temp_path(std::string_view field_name);
// A read-only descriptor of the uploaded file (the caller closes it).
std::optional<int> open_uploaded_file(std::string_view field_name, const Value& form);
std::optional<int> open_uploaded_file(std::string_view field_name);

std::string getranddata(const Value& length = {}, const Value& alphabet = {});

}  // namespace Velora::Form::Uploads

namespace Velora::Form::Uploads {
// The reader's read size and per-read time-out for a measured rate (bytes a second).
std::size_t read_size_for_rate(double rate) noexcept;
unsigned read_timeout_for_rate(double rate) noexcept;
}  // namespace Velora::Form::Uploads
