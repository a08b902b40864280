/*
 * Stores the files of a multipart form in temporary files and answers questions about them
 * afterwards. UploadSession takes each file through start_file, piece for every chunk and
 * end_file; a problem on the way goes to abandon, which removes the file and leaves a message in
 * the form. An accepted upload is a pair of form entries, one with the temporary path and one with
 * the field name, and the lookup functions rely on that pair. value_field starts a progress record
 * for the files that come after it, and finish closes what is still open at the end of the body.
 */
#include "Velora/Form/Uploads.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "Velora/Config/LoadVlConf.h"
#include "Velora/Encoder/Tiny.h"
#include "Velora/Errno.h"
#include "Velora/Exception.h"
#include "Velora/Form.h"
#include "Velora/Form/MultiPartReader.h"
#include "internal.h"
#include "Velora/IxHash.h"
#include "Velora/Locale.h"
#include "Velora/Logger.h"
#include "Velora/Quota.h"
#include "Velora/SV.h"
#include "Velora/TimeHiRes.h"
#include "Velora/Umask.h"

namespace Velora {
// When not empty, this and user take precedence over the password database in home_directory and
// user_name.
std::string homedir;
std::string user;
}  // namespace Velora

namespace Velora::Form::Uploads {

namespace {

// Progress records (an XML document written as the upload goes).
constexpr std::string_view TRACK_START = "<upload length=\"";
constexpr std::string_view TRACK_START_END = "\">\n";
constexpr std::string_view TRACK_FILE = "  <file name=\"";
constexpr std::string_view TRACK_FILE_PATH = "\" tmpfile=\"";
constexpr std::string_view TRACK_FILE_END = "\">\n";
constexpr std::string_view TRACK_PROGRESS = "    <progress bytes=\"";
constexpr std::string_view TRACK_PROGRESS_RATE = "\" bps=\"";
constexpr std::string_view TRACK_PROGRESS_END = "\"/>\n";
constexpr std::string_view TRACK_QUOTA = "    <error type=\"quota\">The upload stopped: the disk quota left for \"";
constexpr std::string_view TRACK_QUOTA_MUST = "\" would fall below the space that must stay free (";
constexpr std::string_view TRACK_QUOTA_LEFT = " bytes); space left: ";
constexpr std::string_view TRACK_QUOTA_END = " bytes</error>\n";
constexpr std::string_view TRACK_TOO_LARGE =
    "    <error type=\"size\">The upload stopped: the file is larger than allowed.</error>\n";
constexpr std::string_view TRACK_INCOMPLETE =
    "    <error type=\"incomplete\">The upload stopped: the request ended early.</error>\n";
constexpr std::string_view TRACK_FAILED =
    "    <error type=\"write\">The upload stopped: the file could not be written.</error>\n";
constexpr std::string_view TRACK_COMPLETE = "    <complete size=\"";
constexpr std::string_view TRACK_COMPLETE_END = "\"/>\n  </file>\n";
constexpr std::string_view TRACK_END_OF_BODY = "    <error type=\"incomplete\">The body ended inside the file.</error>\n  </file>\n";
// The rate's format (bytes per second).
constexpr const char* RATE_FORMAT = "%.2f";

// Log lines: INFO_LEAD + user + INFO_SEP + message.
constexpr std::string_view INFO_LEAD = "User ";
constexpr std::string_view INFO_SEP = ": ";
constexpr std::string_view INFO_QUOTA = "Upload of ";
constexpr std::string_view INFO_QUOTA_MUST = " stopped: it would leave less free space than the must-leave figure of ";
constexpr std::string_view INFO_QUOTA_LEFT = " bytes; space left before it: ";
constexpr std::string_view INFO_TOO_LARGE = " is larger than the largest upload allowed";
constexpr std::string_view INFO_INCOMPLETE = " ended before the whole file arrived";
constexpr std::string_view INFO_WRITE_FAILED = " could not be written to its temporary file: ";
constexpr std::string_view INFO_TMP_FAILED = "A temporary file for an upload could not be made: ";
constexpr std::string_view WARN_TRACKER_DIR = "Could not create the upload progress directory ";
constexpr std::string_view WARN_TRACKER_DIR_END = ".";

// Localized messages in _ERRORS_.
constexpr std::string_view PHRASE_QUOTA =
    "The file “[_1]” was not uploaded: only [_2] bytes of your disk quota were left, and [_3] bytes must always stay free.";
constexpr std::string_view PHRASE_TOO_LARGE = "The file “[_1]” was not uploaded: it is larger than allowed.";
constexpr std::string_view PHRASE_INCOMPLETE =
    "The file “[_1]” was not uploaded: the request ended before the whole file arrived.";
constexpr std::string_view PHRASE_WRITE_FAILED = "The file “[_1]” was not uploaded: it could not be saved ([_2]).";
constexpr std::string_view PHRASE_TMP_FAILED = "A file was not uploaded: no temporary file could be made for it ([_1]).";
// Raised by add_form_error for a form that is not a map.
constexpr std::string_view NOT_A_FORM = "The form must be a map here.";

constexpr std::int64_t INT64_TOP = std::numeric_limits<std::int64_t>::max();
// The lowest space figure kept: far below any must-leave figure, far from overflow.
constexpr std::int64_t SPACE_FLOOR = -(std::int64_t(1) << 62);

// A figure in MiB as bytes: the integer the text starts with, saturated; a
// negative figure counts as 0.
std::int64_t mib_to_bytes(std::string_view text) {
    auto mib = detail::leading_integer(text);
    if (!mib) {
        // Past 64 bits: the sign decides.
        std::size_t first = text.find_first_not_of(" \t\r\n");
        return first != std::string_view::npos && text[first] == '-' ? 0 : INT64_TOP;
    }
    if (*mib <= 0) return 0;
    // Dividing the limit first finds the overflow before the multiplication could cause it.
    return *mib > INT64_TOP / MIB ? INT64_TOP : *mib * MIB;
}

// Accepts "-12" and "3.5" and refuses "", "-", ".5", "5." and "1e3", so strtold later sees nothing
// but plain figures.
bool is_decimal(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && s[i] == '-') ++i;
    std::size_t digits = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == digits) return false;
    if (i == s.size()) return true;
    if (s[i] != '.') return false;
    std::size_t frac = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > frac && i == s.size();
}

// The effective user's password entry: (name, home), empty when there is none.
std::pair<std::string, std::string> effective_passwd_entry() {
    ErrnoGuard keep;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    for (;;) {
        int rc = ::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found);
        // ERANGE means that the buffer is too small. It doubles until it has reached 1 MiB; after
        // that the lookup counts as no entry.
        if (rc == ERANGE && buf.size() < (std::size_t(1) << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc != 0 || !found) return {};
        // The fields of pw point into buf, so they are copied into strings before buf goes away.
        return {pw.pw_name ? pw.pw_name : "", pw.pw_dir ? pw.pw_dir : ""};
    }
}

// stat follows symbolic links, so a link to a directory counts as one.
bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir with exactly the mode; false (errno set) on failure.
bool make_directory(const std::string& path, mode_t mode) {
    Umask exact(0);
    return ::mkdir(path.c_str(), mode) == 0;
}

std::string localized(std::string_view phrase, const List& args) {
    return Locale::lh().makephrase(phrase, args).to_string();
}

std::string system_error_text(int err) { return std::strerror(err); }

void log_info_with_user(const std::string& message) {
    Logger::create()->info(std::string(INFO_LEAD) + user_name() + std::string(INFO_SEP) + message);
}

// A value that is not a map reads as an empty form, which lets the lookup functions return nothing
// instead of raising. The static map keeps the returned reference valid.
const Map& as_form(const Value& form) {
    static const Map empty;
    return form.is_map() ? form.as_map() : empty;
}

// The entry under this name holds the temporary path; the one under key_entry's name holds the
// form field the file came from.
std::string file_entry(std::string_view upload) { return std::string(FILE_PREFIX) + std::string(upload); }
std::string key_entry(std::string_view upload) { return file_entry(upload) + std::string(KEY_SUFFIX); }

}  // namespace

std::int64_t must_leave_bytes(const Map& conf) {
    const Value& v = conf.get(MUST_LEAVE_KEY);
    std::string text = v.to_string();
    if (v.is_absent() || text.empty()) return DEFAULT_MUST_LEAVE;
    if (text == NO_LIMIT) return 0;
    std::int64_t bytes = mib_to_bytes(text);
    // A figure above the ceiling gives the default, not the ceiling.
    return bytes > MUST_LEAVE_CEILING ? DEFAULT_MUST_LEAVE : bytes;
}

// Only nullopt means no limit. A result of 0 is a real limit that the first byte of a file already
// exceeds.
std::optional<std::int64_t> max_upload_bytes(const Map& conf) {
    const Value& v = conf.get(MAX_BYTES_KEY);
    std::string text = v.to_string();
    if (v.is_absent() || text.empty()) return DEFAULT_MAX_UPLOAD;
    if (text == NO_LIMIT) return std::nullopt;
    return mib_to_bytes(text);
}

// Takes the limit from quota[1] and the free MiB from quota[2]. Quotas not enabled, a limit of 0
// or a free figure that is not a plain decimal all count as MAX_FILE_SIZE. A negative figure is
// kept, so an account over its quota stays over it.
std::int64_t space_left_from_quota(const List& quota) {
    if (!quota.empty() && quota[0].to_string() == Quota::QUOTA_NOT_ENABLED_STRING) return Form::MAX_FILE_SIZE;
    std::string free_mib = quota.size() > 2 ? quota[2].to_string() : std::string();
    if (!is_decimal(free_mib)) return Form::MAX_FILE_SIZE;
    long double space = std::strtold(free_mib.c_str(), nullptr) * MIB;
    bool no_limit = quota.size() < 2 || quota[1].to_double() == 0;
    // The range is checked while the figure is still a long double, because converting one that
    // does not fit into an integer is undefined.
    if (space > Form::MAX_FILE_SIZE || no_limit) return Form::MAX_FILE_SIZE;
    if (space < SPACE_FLOOR) return SPACE_FLOOR;
    return static_cast<std::int64_t>(space);
}

// Root is not held to a quota, and a quota that cannot be read is logged and does not stop the
// upload.
std::int64_t _calc_space_left(uid_t euid) {
    if (euid == 0) return Form::MAX_FILE_SIZE;
    try {
        return space_left_from_quota(Quota::quota());
    } catch (const std::exception& e) {
        Logger::create()->warn("The disk quota could not be read: " + Exception::get_string_no_id(e));
        return Form::MAX_FILE_SIZE;
    }
}

// The global homedir comes first, then the caller's value, then the password entry; the result is
// empty when none of them has one.
std::string home_directory(const std::string& given) {
    if (!Velora::homedir.empty()) return Velora::homedir;
    if (!given.empty()) return given;
    return effective_passwd_entry().second;
}

std::string user_name() {
    if (!Velora::user.empty()) return Velora::user;
    return effective_passwd_entry().first;
}

Rand::TmpFile gettmpfile(const std::string& home) {
    ErrnoGuard keep;
    std::string base = home.empty() ? home_directory() : home;
    // An empty base would leave the bare TMP_DIR as the path, so it is refused here.
    if (base.empty()) throw PlainError("The account has no home directory for uploaded files.");
    std::string dir = base + std::string(TMP_DIR);
    if (!is_directory(dir)) make_directory(dir, 0755);  // a failure shows in the file's creation
    return Rand::get_tmp_file_by_name(base + std::string(TMP_TEMPLATE), TMP_SUFFIX);
}

std::string unique_upload_name(const Map& form, const std::string& file_name) {
    // Counters that live for this call only make the numbering start at 2 each time; UploadSession
    // keeps its own between files.
    detail::UploadNameCounters fresh;
    return detail::unique_upload_name(form, file_name, fresh);
}

std::string _add_form_error(Map& form, const std::string& message) {
    Value* errors = form.find(ERRORS_KEY);
    // A value of another kind under this key is replaced by an empty list, so push below always
    // has a list. The pointer is then fetched again, as the first one may be null.
    if (!errors || !errors->is_list()) {
        form.set(std::string(ERRORS_KEY), Value(List{}));
        errors = form.find(ERRORS_KEY);
    }
    errors->push(Value(message));
    return message;
}

std::string _add_form_error(Value& form, const std::string& message) {
    if (!form.is_map()) throw PlainError(std::string(NOT_A_FORM));
    return _add_form_error(form.as_map(), message);
}

List get_errors(const Value& form) {
    const Value& errors = as_form(form).get(ERRORS_KEY);
    return errors.is_list() ? errors.as_list() : List{};
}
List get_errors() { return get_errors(Parsed_Form_hr()); }

// Recovers the upload's name from the name of its field entry. A name of the right shape without a
// matching file entry is not an upload, so an ordinary field that happens to look like one is
// passed over.
std::optional<std::string> _get_file_name(const Map& form, std::string_view entry_name) {
    // The length test comes first: it keeps prefix and suffix from overlapping and the length
    // passed to substr below from wrapping around.
    if (entry_name.size() < FILE_PREFIX.size() + KEY_SUFFIX.size() || entry_name.substr(0, FILE_PREFIX.size()) != FILE_PREFIX ||
        entry_name.substr(entry_name.size() - KEY_SUFFIX.size()) != KEY_SUFFIX)
        return std::nullopt;
    std::string upload(entry_name.substr(FILE_PREFIX.size(), entry_name.size() - FILE_PREFIX.size() - KEY_SUFFIX.size()));
    if (!form.contains(file_entry(upload))) return std::nullopt;
    return upload;
}

bool has_uploaded_files(const Value& form) {
    const Map& map = as_form(form);
    for (const auto& entry : map)
        if (_get_file_name(map, entry.first)) return true;
    return false;
}
bool has_uploaded_files() { return has_uploaded_files(Parsed_Form_hr()); }

List get_uploaded_files_ar(const Value& form) {
    // IxHash::Modify is global state, so the destructor puts the old setting back on every way
    // out, an exception included.
    struct ModifyOff {
        std::string saved = IxHash::Modify;
        ModifyOff() { IxHash::Modify = std::string(IxHash::NO_MODIFY); }
        ~ModifyOff() { IxHash::Modify = saved; }
    } plain_reads;
    const Map& map = as_form(form);
    List records;
    for (const auto& [name, value] : map) {
        auto upload = _get_file_name(map, name);
        if (!upload) continue;
        Map record;
        record.set(std::string(RECORD_NAME), Value(*upload));
        record.set(std::string(RECORD_FIELD), value);
        record.set(std::string(RECORD_PATH), map.get(file_entry(*upload)));
        records.push_back(Value(std::move(record)));
    }
    return records;
}
List get_uploaded_files_ar() { return get_uploaded_files_ar(Parsed_Form_hr()); }

// The first match in the form's order wins; further files sent under the same field name are
// reached through get_uploaded_files_ar.
std::optional<std::pair<std::string, std::string>> get_upload_name_and_path(std::string_view field_name,
                                                                            const Value& form) {
    const Map& map = as_form(form);
    for (const auto& [name, value] : map) {
        if (!value.is_string() || value.as_string() != field_name) continue;
        if (auto upload = _get_file_name(map, name)) return std::make_pair(*upload, map.get(file_entry(*upload)).to_string());
    }
    return std::nullopt;
}
std::optional<std::pair<std::string, std::string>> get_upload_name_and_path(std::string_view field_name) {
    return get_upload_name_and_path(field_name, Parsed_Form_hr());
}

std::optional<std::string> get_uploaded_file_temp_path(std::string_view field_name, const Value& form) {
    auto found = get_upload_name_and_path(field_name, form);
    if (!found) return std::nullopt;
    return found->second;
}
std::optional<std::string> get_uploaded_file_temp_path(std::string_view field_name) {
    return get_uploaded_file_temp_path(field_name, Parsed_Form_hr());
}

// The caller owns the returned descriptor and has to close it. An empty field name, an unknown
// field, an empty path and a failed open all give nullopt, and errno does not tell them apart.
std::optional<int> open_uploaded_file(std::string_view field_name, const Value& form) {
    if (field_name.empty()) return std::nullopt;
    auto path = get_uploaded_file_temp_path(field_name, form);
    if (!path || path->empty()) return std::nullopt;
    ErrnoGuard keep;
    int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return fd;
}
std::optional<int> open_uploaded_file(std::string_view field_name) {
    return open_uploaded_file(field_name, Parsed_Form_hr());
}

std::string getranddata(const Value& length, const Value& alphabet) { return Rand::getranddata(length, alphabet); }

// Picks the read size for a rate in bytes per second: 300000 gives 262140. The two top steps need
// a rate above their figure, so exactly 1048560 still gives 524280.
std::size_t read_size_for_rate(double rate) noexcept {
    if (rate > 2097120) return 2097120;
    if (rate > 1048560) return 1048560;
    if (rate >= 524280) return 524280;
    if (rate >= 262140) return 262140;
    if (rate >= 131070) return 131070;
    return 65535;
}

// At exactly 131070 the read size has already gone up a step, but the timeout is still 360
// seconds.
unsigned read_timeout_for_rate(double rate) noexcept { return rate > 131070 ? 720 : 360; }

}  // namespace Velora::Form::Uploads

namespace Velora::Form::detail {

using namespace Velora::Form::Uploads;

// Tries the name as given, then numbered ones with the counter placed before the extension. With a
// dot as the separator "a.tar.gz" splits into the base "a.tar" and the extension ".gz", so the
// number goes between those two.
std::string unique_upload_name(const Map& form, const std::string& file_name, UploadNameCounters& next) {
    std::vector<std::string> pieces;
    std::size_t from = 0;
    for (;;) {
        std::size_t dot = file_name.find(EXTENSION_SEPARATOR, from);
        pieces.push_back(file_name.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
        if (dot == std::string::npos) break;
        from = dot + 1;
    }
    while (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
    // Trailing empty pieces are gone by now: "name." has one piece left and keeps its dot as the
    // base, while "a.b." has two and becomes "a.b".
    std::string base = file_name;
    std::string extension;
    if (pieces.size() >= 2) {
        extension = std::string(1, EXTENSION_SEPARATOR) + pieces.back();
        base = pieces[0];
        for (std::size_t i = 1; i + 1 < pieces.size(); ++i) base += EXTENSION_SEPARATOR + pieces[i];
    }
    // Every candidate is tested, "0" and the empty name too.
    auto taken = [&form](const std::string& candidate) {
        // Either key may already be in use by an ordinary field, and setting the new entries would
        // overwrite it.
        return form.contains(file_entry(candidate)) || form.contains(key_entry(candidate));
    };
    std::string candidate = base + extension;
    if (!taken(candidate)) return candidate;
    // A reference into the map, so the count outlives this call. A new entry is 0 and is raised to
    // 2; after number 2 is given out the next file of that name starts at 3 and skips the names
    // known to be taken.
    std::uint64_t& n = next[{base, extension}];
    for (n = std::max<std::uint64_t>(n, 2);; ++n) {
        candidate = base + COUNTER_SEPARATOR + std::to_string(n) + extension;
        if (!taken(candidate)) {
            ++n;
            return candidate;
        }
    }
}

UploadSession::UploadSession(bool accepted, std::int64_t content_length, const std::string& home_hint)
    : accepted_(accepted), content_length_(content_length), home_hint_(home_hint) {
    auto now = TimeHiRes::gettimeofday();
    // The first rate is measured from the creation of the session.
    last_update_time_ = static_cast<double>(now.seconds) + static_cast<double>(now.microseconds) / 1e6;
}

UploadSession::~UploadSession() {
    // A file still open here never completed: it is not left behind.
    if (fd_ >= 0) {
        // end_file sets fd_ to -1, so completed files never get here and stay on disk for whoever
        // handles the form.
        close_file();
        ::unlink(temp_path_.c_str());
    }
    close_tracker();
}

const std::string& UploadSession::home() {
    // Looked up on first use and kept for the session, an empty result included.
    if (!home_) home_ = home_directory(home_hint_);
    return *home_;
}

void UploadSession::close_file() noexcept {
    if (fd_ >= 0) ::close(fd_);
    // The -1 makes a second call harmless and tells piece and end_file that no file is open.
    fd_ = -1;
}

void UploadSession::track(std::string_view text) noexcept {
    // The result of the write is ignored: a progress record that cannot be written does not stop
    // the upload.
    if (tracker_fd_ >= 0) write_all(tracker_fd_, text);
}

void UploadSession::close_tracker() noexcept {
    if (tracker_fd_ >= 0) ::close(tracker_fd_);
    tracker_fd_ = -1;
}

void UploadSession::part_refused(Map& form, const std::string& message) { _add_form_error(form, message); }

// Opens the temporary file and enters the upload in the form. On failure the form gets a message
// and abandoned_ is set, so the pieces that follow are dropped.
void UploadSession::start_file(Map& form, const std::string& file_name, const std::string& field_name,
                               std::int64_t count) {
    abandoned_ = false;
    upload_name_.clear();
    temp_path_.clear();
    bytes_uploaded_ = 0;
    // piece subtracts this from its own running count: a start of 500 and a count of 1700 mean
    // 1200 bytes of this file.
    data_start_ = count;
    Rand::TmpFile tmp;
    try {
        tmp = gettmpfile(home());
    } catch (const std::exception& e) {
        std::string why = Exception::get_string_no_id(e);
        log_info_with_user(std::string(INFO_TMP_FAILED) + why);
        _add_form_error(form, localized(PHRASE_TMP_FAILED, {Value(why)}));
        abandoned_ = true;
        return;
    }
    temp_path_ = SV::untaint(Value(tmp.name())).to_string();
    // From here the session owns the descriptor, and abandon or the destructor has to remove the
    // file if it does not complete.
    fd_ = tmp.release();
    // The name is chosen before the two entries are set; afterwards they would make it look taken.
    upload_name_ = detail::unique_upload_name(form, file_name, name_counters_);
    form.set(key_entry(upload_name_), Value(field_name));
    form.set(file_entry(upload_name_), Value(temp_path_));
    if (tracking_) {
        track(std::string(TRACK_FILE) + Encoder::Tiny::safe_xml_encode_str(upload_name_) +
              std::string(TRACK_FILE_PATH) + temp_path_ + std::string(TRACK_FILE_END));
    }
    // The limits are read with the first file and stay the same for the rest of the session.
    if (!limits_known_) {
        Map conf = Config::LoadVlConf::current();
        must_leave_ = must_leave_bytes(conf);
        max_upload_ = max_upload_bytes(conf);
        limits_known_ = true;
    }
    // A known figure carries over from file to file, reduced by end_file; the quota is asked again
    // only when there is no figure or it is 0.
    if (!space_left_ || *space_left_ == 0) space_left_ = _calc_space_left(::geteuid());
}

// Gives up the current file: closes and unlinks it, adds the message to the form and erases both
// entries, so the lookups never find an upload whose file is gone. Afterwards fd_ is -1, which
// makes piece, end_file and finish pass the file over.
void UploadSession::abandon(Map& form, const std::string& info, const std::string& message,
                            std::string_view tracker_record) {
    log_info_with_user(info);
    // end_file calls this with fd_ already at -1, so the form entry is the sign that there is
    // still something to undo.
    if (fd_ >= 0 || form.contains(file_entry(upload_name_))) {
        close_file();
        ErrnoGuard keep;
        if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
        _add_form_error(form, message);
        form.erase(file_entry(upload_name_));
        form.erase(key_entry(upload_name_));
        name_counters_.clear();  // the freed name may be the next candidate of any upload
    }
    abandoned_ = true;
    bytes_uploaded_ = 0;
    if (tracking_) track(tracker_record);
}

// Checks quota, size and completeness before writing, so a piece that breaks a limit never reaches
// the disk. count already includes this piece.
void UploadSession::piece(Map& form, std::string_view data, std::int64_t count, MultiPartReader& reader) {
    if (abandoned_ || !accepted_ || fd_ < 0) return;
    bytes_uploaded_ = count - data_start_;
    const std::int64_t space = space_left_.value_or(Form::MAX_FILE_SIZE);
    // The subtraction in long double cannot overflow. With 1000 bytes of space and 300 to leave,
    // 700 uploaded bytes pass and 701 stop the file.
    if (static_cast<long double>(space) - bytes_uploaded_ < must_leave_) {
        std::string must = std::to_string(must_leave_), left = std::to_string(space);
        abandon(form,
                std::string(INFO_QUOTA) + upload_name_ + std::string(INFO_QUOTA_MUST) + must +
                    std::string(INFO_QUOTA_LEFT) + left,
                localized(PHRASE_QUOTA, {Value(upload_name_), Value(left), Value(must)}),
                std::string(TRACK_QUOTA) + Encoder::Tiny::safe_xml_encode_str(upload_name_) +
                    std::string(TRACK_QUOTA_MUST) + must + std::string(TRACK_QUOTA_LEFT) + left +
                    std::string(TRACK_QUOTA_END));
        return;
    }
    // A file of exactly the allowed size passes.
    if (max_upload_ && bytes_uploaded_ > *max_upload_) {
        abandon(form, upload_name_ + std::string(INFO_TOO_LARGE), localized(PHRASE_TOO_LARGE, {Value(upload_name_)}),
                TRACK_TOO_LARGE);
        return;
    }
    // Either sign means that the body broke off inside this file, so the whole file is dropped.
    if (reader.early_eof() || reader.unterminated()) {
        incomplete_file(form);
        return;
    }
    if (!write_all(fd_, data)) {
        // Taken before anything else runs, since the calls in abandon may change errno.
        std::string why = system_error_text(errno);
        abandon(form, upload_name_ + std::string(INFO_WRITE_FAILED) + why,
                localized(PHRASE_WRITE_FAILED, {Value(upload_name_), Value(why)}), TRACK_FAILED);
        return;
    }
    if (tracking_) {
        last_count_ = count;
        progress_update(reader);
    }
}

void UploadSession::progress_update(MultiPartReader& reader) {
    auto now = TimeHiRes::gettimeofday();
    double t = static_cast<double>(now.seconds) + static_cast<double>(now.microseconds) / 1e6;
    // Bytes since the last update over the seconds since then; the small addend keeps the divisor
    // from being 0 when both carry the same time. 200000 bytes in 0.5 seconds give about 399920,
    // hence a read size of 262140 and a timeout of 720.
    double rate_value = static_cast<double>(last_count_ - last_update_count_) / (t - last_update_time_ + 0.0001);
    char rate[64];
    std::snprintf(rate, sizeof rate, RATE_FORMAT, rate_value);
    // Reading the text back makes the choices below follow the rounded figure that the record
    // shows.
    double rate_shown = std::strtod(rate, nullptr);
    // timed_read uses both fields at its next call, so the reader adapts while the file is still
    // coming in.
    reader.read_buffer_size = read_size_for_rate(rate_shown);
    reader.read_timeout = read_timeout_for_rate(rate_shown);
    // A count of 0 means that there is no earlier update to compare with, so this call only sets
    // the starting point.
    if (last_update_count_ != 0) {
        track(std::string(TRACK_PROGRESS) + std::to_string(bytes_uploaded_) + std::string(TRACK_PROGRESS_RATE) + rate +
              std::string(TRACK_PROGRESS_END));
    }
    last_update_count_ = last_count_;
    last_update_time_ = t;
}

// Completes the file. One that was abandoned has fd_ at -1 and returns at once.
void UploadSession::end_file(Map& form, std::int64_t file_size) {
    if (!accepted_ || fd_ < 0) return;
    ErrnoGuard keep;
    int fd = fd_;
    // Cleared before the close, so that a failed close is not followed by a second one on the same
    // number, which might by then belong to another file.
    fd_ = -1;
    // Some file systems report a failed write only at close, so an error here still costs the
    // upload.
    if (::close(fd) != 0) {
        std::string why = system_error_text(errno);
        abandon(form, upload_name_ + std::string(INFO_WRITE_FAILED) + why,
                localized(PHRASE_WRITE_FAILED, {Value(upload_name_), Value(why)}), TRACK_FAILED);
        return;
    }
    if (tracking_) track(std::string(TRACK_COMPLETE) + std::to_string(file_size) + std::string(TRACK_COMPLETE_END));
    // The next file of the request is measured against what this one left, without asking for the
    // quota again.
    if (space_left_) *space_left_ -= bytes_uploaded_;
    if (tracking_) {
        track(TRACK_CLOSE);
        // The record ends with the first completed file. tracking_ stays true, so later files
        // still tune the reader while track writes nothing.
        close_tracker();
    }
}

void UploadSession::incomplete_file(Map& form) {
    if (fd_ < 0 || abandoned_) return;
    abandon(form, upload_name_ + std::string(INFO_INCOMPLETE), localized(PHRASE_INCOMPLETE, {Value(upload_name_)}),
            TRACK_INCOMPLETE);
}

// Starts the progress record when the progress field arrives. Its value must already be in the
// form, and files that came before it are not tracked.
void UploadSession::value_field(Map& form, const std::string& name) {
    if (name != PROGRESS_FIELD || ::geteuid() == 0 || !accepted_) return;
    const std::string& base = home();
    if (base.empty()) return;
    std::string dir = base + std::string(TRACKER_DIR);
    // A failure is only logged; the open below then fails as well and the upload goes on without a
    // record.
    if (!is_directory(dir) && !make_directory(dir, 0700))
        Logger::create()->warn(std::string(WARN_TRACKER_DIR) + dir + std::string(WARN_TRACKER_DIR_END));
    Value* field = form.find(name);
    if (!field) return;
    std::string id = field->to_string();
    // Without slashes the id cannot lead into another directory: "a/../b" becomes "a..b". The
    // shortened id goes back into the form, so that it matches the file's name.
    std::string stripped;
    for (char c : id)
        if (c != '/') stripped += c;
    *field = Value(stripped);
    // Set before the open, so the reader is tuned to the rate even when no record can be written.
    tracking_ = true;
    // A second progress field ends the record of the first.
    close_tracker();
    if (stripped.find('\0') != std::string::npos) return;  // no such file name: nothing is tracked
    std::string path = base + std::string(TRACKER_PREFIX) + stripped + std::string(TRACKER_SUFFIX);
    ErrnoGuard keep;
    int fd;
    {
        Umask exact(0);
        // O_NOFOLLOW refuses a symbolic link in the last place of the path, and O_NONBLOCK keeps
        // the open from waiting on a FIFO.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    }
    if (fd < 0) return;
    struct stat st;
    // The file may have existed before: anything but a regular file is refused, and fchmod is
    // needed because the mode given to open applies only to a new file.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fchmod(fd, 0600) != 0) {
        ::close(fd);
        return;
    }
    tracker_fd_ = fd;
    track(std::string(TRACK_START) + std::to_string(content_length_) + std::string(TRACK_START_END));
}

// To be called once the body has been read. A file still open is given up as incomplete, and its
// messages go into the record before the closing tag is written.
void UploadSession::finish(Map& form) {
    if (fd_ >= 0) {
        // Only reached when a file part was left open without its delimiter.
        track(TRACK_END_OF_BODY);
        incomplete_file(form);
    }
    // end_file has already closed the record if a file completed; this covers a request in which
    // none did.
    if (tracking_ && tracker_fd_ >= 0) {
        track(TRACK_CLOSE);
        close_tracker();
    }
}

}  // namespace Velora::Form::detail
