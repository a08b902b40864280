/*
 * Stores the file parts of a multipart body in temporary files, enters them in the form and looks
 * them up there afterwards. An UploadSession carries one body: start_file opens a file, piece
 * checks the limits and writes, end_file closes, and finish settles whatever the walk left open.
 * An upload is a pair of form entries, file_entry with the path and key_entry with the field name,
 * and the lookups need both. A file refused once it is open goes through abandon, which removes it
 * with its pair and records an error. The session can also write a progress file, opened by
 * value_field.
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
#include "Velora/Sys/Io.h"
#include "Velora/TimeHiRes.h"
#include "Velora/UTF8/Strict.h"
#include "Velora/Umask.h"

namespace Velora {
std::string homedir;
std::string user;
}  // namespace Velora

namespace Velora::Form::Uploads {

namespace {

using namespace detail::texts;

// The rate's format (bytes per second).
constexpr const char* RATE_FORMAT = "%.2f";
// The open mode the error of a temporary file that cannot be made names.
constexpr std::string_view TMP_OPEN_MODE = ">";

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
    // Dividing first avoids the overflow: with MIB at 1048576, a figure of 8796093022207 still
    // multiplies, while 8796093022208 would reach 2^63 and is saturated.
    return *mib > INT64_TOP / MIB ? INT64_TOP : *mib * MIB;
}

// Takes an optional minus, digits and an optional fraction of at least one digit: "-3" and "12.5"
// pass; "", ".5", "5." and "1e3" do not. Testing the whole text first keeps strtold from accepting
// a mere prefix or a word such as "inf".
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
        // ERANGE means the buffer was too small for the entry. It doubles until it reaches 1 MiB,
        // six doublings from 16384; after that the lookup counts as finding no entry.
        if (rc == ERANGE && buf.size() < (std::size_t(1) << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc != 0 || !found) return {};
        // The strings are copied out here because pw points into buf, which ends with the
        // function.
        return {pw.pw_name ? pw.pw_name : "", pw.pw_dir ? pw.pw_dir : ""};
    }
}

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

std::string filled(std::string_view tmpl, const List& args) { return Exception::interpolate(tmpl, args); }

// A text for the progress file: what XML cannot carry (control characters,
// bytes outside UTF-8, U+FFFE and U+FFFF) becomes U+FFFD, the markup
// characters are escaped.
std::string xml(std::string_view text) {
    // Each pass copies the valid run before the first bad byte, replaces that one byte and resumes
    // behind it, so "a\xFFb" keeps both letters around one U+FFFD. Escaping comes last, on text
    // that is valid UTF-8 by then.
    constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
    std::string clean;
    while (!text.empty()) {
        std::size_t bad = UTF8::Strict::invalid_offset(text);
        std::string_view good = text.substr(0, bad);
        for (std::size_t i = 0; i < good.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(good[i]);
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                clean += REPLACEMENT;
            } else if (c == 0xEF && good.substr(i, 2) == "\xEF\xBF" && i + 2 < good.size() &&
                       (good[i + 2] == '\xBE' || good[i + 2] == '\xBF')) {
                clean += REPLACEMENT;
                i += 2;
            } else {
                clean += static_cast<char>(c);
            }
        }
        if (bad == std::string_view::npos) break;
        clean += REPLACEMENT;
        text.remove_prefix(bad + 1);
    }
    return Encoder::Tiny::safe_xml_encode_str(clean);
}

std::string system_error_text(int err) { return std::strerror(err); }

void log_info_with_user(const std::string& message) {
    Logger::create()->info(filled(INFO_WITH_USER, {Value(user_name()), Value(message)}));
}

const Map& as_form(const Value& form) {
    static const Map empty;
    return form.is_map() ? form.as_map() : empty;
}

std::string file_entry(std::string_view upload) { return std::string(FILE_PREFIX) + std::string(upload); }
std::string key_entry(std::string_view upload) { return file_entry(upload) + std::string(KEY_SUFFIX); }

}  // namespace

// An absent or empty setting gives the default and NO_LIMIT gives 0. A figure above the ceiling
// falls back to the default instead of being cut to the ceiling.
std::int64_t must_leave_bytes(const Map& conf) {
    const Value& v = conf.get(MUST_LEAVE_KEY);
    std::string text = v.to_string();
    if (v.is_absent() || text.empty()) return DEFAULT_MUST_LEAVE;
    if (text == NO_LIMIT) return 0;
    std::int64_t bytes = mib_to_bytes(text);
    return bytes > MUST_LEAVE_CEILING ? DEFAULT_MUST_LEAVE : bytes;
}

// An empty optional means no limit. A figure of 0, which negative figures become too, is a real
// limit: the first byte of a file exceeds it.
std::optional<std::int64_t> max_upload_bytes(const Map& conf) {
    const Value& v = conf.get(MAX_BYTES_KEY);
    std::string text = v.to_string();
    if (v.is_absent() || text.empty()) return DEFAULT_MAX_UPLOAD;
    if (text == NO_LIMIT) return std::nullopt;
    return mib_to_bytes(text);
}

// Takes position 0 as the not-enabled marker, 1 as the limit and 2 as the free MiB. The marker, a
// missing or non-decimal free figure and a limit of 0 all count as unlimited, expressed as
// MAX_FILE_SIZE. A negative figure is kept, so that an account over its quota fails the must-leave
// test in piece.
std::int64_t space_left_from_quota(const List& quota) {
    if (!quota.empty() && quota[0].to_string() == Quota::QUOTA_NOT_ENABLED_STRING) return Form::MAX_FILE_SIZE;
    std::string free_mib = quota.size() > 2 ? quota[2].to_string() : std::string();
    if (!is_decimal(free_mib)) return Form::MAX_FILE_SIZE;
    long double space = std::strtold(free_mib.c_str(), nullptr) * MIB;
    bool no_limit = quota.size() < 2 || quota[1].to_double() == 0;
    if (space > Form::MAX_FILE_SIZE || no_limit) return Form::MAX_FILE_SIZE;
    if (space < SPACE_FLOOR) return SPACE_FLOOR;
    return static_cast<std::int64_t>(space);
}

std::int64_t _calc_space_left(uid_t euid) {
    if (euid == 0) return Form::MAX_FILE_SIZE;
    try {
        return space_left_from_quota(Quota::quota());
    } catch (const std::exception& e) {
        Logger::create()->warn("The disk quota could not be read: " + Exception::get_string_no_id(e));
        return Form::MAX_FILE_SIZE;
    }
}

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
    if (base.empty()) throw PlainError(std::string(NO_HOME));
    std::string dir = base + std::string(TMP_DIR);
    if (!is_directory(dir)) make_directory(dir, 0755);  // a failure shows in the file's creation
    // Velora::Rand finds a free name; only a name taken before the file is made
    // is tried again: any other failure would fail again.
    std::string name;
    int err = EEXIST;
    for (int attempt = 1; attempt < Rand::MAX_TMPFILE_CREATE_ATTEMPTS && err == EEXIST; ++attempt) {
        name = Rand::get_tmp_file_by_name(base + std::string(TMP_TEMPLATE), TMP_SUFFIX, Rand::TYPE_FILE,
                                          Rand::SKIP_OPEN)
                   .name();
        int fd;
        {
            Umask exact(0);
            // SKIP_OPEN yields only a name, so O_EXCL decides who gets it: if something, even a
            // dangling link, took the name meanwhile, the open fails with EEXIST and the loop
            // picks another.
            fd = Sys::Io::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            err = errno;
        }
        if (fd >= 0) return Rand::TmpFile(std::move(name), fd);
    }
    if (err == EEXIST)
        throw Exception::create(Rand::TEMP_CREATE_ERROR, Exception::with_system_error({{"path", Value(name)}}, err));
    throw Exception::create(Errors::IO_FILE_OPEN,
                            Exception::with_system_error({{"path", Value(name)}, {"mode", Value(TMP_OPEN_MODE)}}, err));
}

std::string unique_upload_name(const Map& form, const std::string& file_name) {
    detail::UploadNameCounters fresh;
    return detail::unique_upload_name(form, file_name, fresh);
}

std::string _add_form_error(Map& form, const std::string& message) {
    Value* errors = form.find(ERRORS_KEY);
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

// Recognises a key_entry name and returns the upload name between prefix and suffix. The length
// test comes first so that the two cannot overlap in a short name, and the matching file_entry
// must exist as well.
std::optional<std::string> _get_file_name(const Map& form, std::string_view entry_name) {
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
    // IxHash::Modify is shared state, so it is switched only for this walk, and the destructor
    // puts it back on every way out, exceptions included.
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

// Searches by value, since the key entry holds the field name. The first match in the form's
// iteration order wins, so for a field with several files only that one is found;
// get_uploaded_files_ar lists them all.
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

// The caller owns the returned descriptor and must close it. An unknown field, an empty path and a
// failed open all give nothing.
std::optional<int> open_uploaded_file(std::string_view field_name, const Value& form) {
    if (field_name.empty()) return std::nullopt;
    auto path = get_uploaded_file_temp_path(field_name, form);
    if (!path || path->empty()) return std::nullopt;
    ErrnoGuard keep;
    int fd = Sys::Io::open_regular_for_read(*path);
    if (fd < 0) return std::nullopt;
    return fd;
}
std::optional<int> open_uploaded_file(std::string_view field_name) {
    return open_uploaded_file(field_name, Parsed_Form_hr());
}

std::string getranddata(const Value& length, const Value& alphabet) { return Rand::getranddata(length, alphabet); }

// Steps the rate down to a read size; a rate of 200000 gives 131070. The upper two bounds are
// exclusive and the lower ones inclusive, so exactly 2097120 gives 1048560, while exactly 524280
// gives 524280.
std::size_t read_size_for_rate(double rate) noexcept {
    if (rate > 2097120) return 2097120;
    if (rate > 1048560) return 1048560;
    if (rate >= 524280) return 524280;
    if (rate >= 262140) return 262140;
    if (rate >= 131070) return 131070;
    return 65535;
}

unsigned read_timeout_for_rate(double rate) noexcept { return rate > 131070 ? 720 : 360; }

}  // namespace Velora::Form::Uploads

namespace Velora::Form::detail {

using namespace Velora::Form::Uploads;

// Puts a counter before the last extension when the name is taken. With a dot as
// EXTENSION_SEPARATOR, "a.tar.gz" splits into "a.tar" and ".gz", and numbering starts at 2. `next`
// remembers, per base and extension, where the last search stopped, so many equal names do not
// rescan the numbers; it must be cleared when a name is freed.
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
    // A name without a second piece stays whole: "notes." keeps its dot, while "a.txt." loses the
    // trailing one, since base and extension are then rebuilt from the pieces.
    std::string base = file_name;
    std::string extension;
    if (pieces.size() >= 2) {
        extension = std::string(1, EXTENSION_SEPARATOR) + pieces.back();
        base = pieces[0];
        for (std::size_t i = 1; i + 1 < pieces.size(); ++i) base += EXTENSION_SEPARATOR + pieces[i];
    }
    // Every candidate is tested, "0" and the empty name too.
    auto taken = [&form](const std::string& candidate) {
        // Either entry blocks the name, because start_file sets both and would otherwise overwrite
        // a field already there.
        return form.contains(file_entry(candidate)) || form.contains(key_entry(candidate));
    };
    std::string candidate = base + extension;
    if (!taken(candidate)) return candidate;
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
    last_update_time_ = static_cast<double>(now.seconds) + static_cast<double>(now.microseconds) / 1e6;
}

UploadSession::~UploadSession() {
    // A file still open here never completed: it is not left behind.
    if (fd_ >= 0) {
        close_file();
        ::unlink(temp_path_.c_str());
    }
    close_tracker();
}

const std::string& UploadSession::home() {
    if (!home_) home_ = home_directory(home_hint_);
    return *home_;
}

void UploadSession::close_file() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void UploadSession::track(std::string_view text) noexcept {
    // The result of the write is dropped: a progress file that cannot be written does not stop the
    // upload.
    if (tracker_fd_ >= 0) Sys::Io::write_all(tracker_fd_, text);
}

void UploadSession::close_tracker() noexcept {
    if (tracker_fd_ >= 0) ::close(tracker_fd_);
    tracker_fd_ = -1;
}

// Clearing the flag before writing makes a file's record end at most once, whichever of end_file,
// incomplete_file or finish comes first.
void UploadSession::end_file_record(std::string_view record) {
    if (!file_record_open_) return;
    file_record_open_ = false;
    track(record);
}

void UploadSession::part_refused(Map& form, const std::string& message) { _add_form_error(form, message); }

// Resets the per-file state before anything can fail, so a failed start leaves abandoned_ set and
// zero bytes: piece then ignores the data and end_file deducts nothing. The previous file must be
// closed by then, because fd_ is overwritten.
void UploadSession::start_file(Map& form, const std::string& file_name, const std::string& field_name,
                               std::int64_t count) {
    abandoned_ = false;
    upload_name_.clear();
    temp_path_.clear();
    bytes_uploaded_ = 0;
    data_start_ = count;
    Rand::TmpFile tmp;
    try {
        tmp = gettmpfile(home());
    } catch (const std::exception& e) {
        // The log names the path; the message only the file and the system's error.
        log_info_with_user(filled(INFO_TMP_FAILED, {Value(file_name), Value(Exception::get_string_no_id(e))}));
        std::string why = e.what();
        if (const auto* error = dynamic_cast<const Exception::Error*>(&e); error && error->get("error").is_string())
            why = error->get("error").to_string();
        _add_form_error(form, localized(PHRASE_TMP_FAILED, {Value(file_name), Value(why)}));
        abandoned_ = true;
        return;
    }
    temp_path_ = SV::untaint(Value(tmp.name())).to_string();
    fd_ = tmp.release();
    upload_name_ = detail::unique_upload_name(form, file_name, name_counters_);
    form.set(key_entry(upload_name_), Value(field_name));
    form.set(file_entry(upload_name_), Value(temp_path_));
    if (tracking_ && tracker_fd_ >= 0) {
        track(filled(TRACK_FILE, {Value(xml(upload_name_)), Value(xml(temp_path_))}));
        file_record_open_ = true;
    }
    if (!limits_known_) {
        Map conf = Config::LoadVlConf::current();
        must_leave_ = must_leave_bytes(conf);
        max_upload_ = max_upload_bytes(conf);
        limits_known_ = true;
    }
    // The remaining space carries over between files through end_file's deduction: with 100 left
    // and 40 stored, the next file starts from 60 without a new quota lookup. Only an unset or
    // exactly zero figure is looked up afresh.
    if (!space_left_ || *space_left_ == 0) space_left_ = _calc_space_left(::geteuid());
}

void UploadSession::abandon(Map& form, const std::string& info, const std::string& message,
                            std::string_view tracker_record) {
    log_info_with_user(info);
    // After a failed close in end_file, fd_ is already -1, so the form entry is what shows that
    // there is still a file to remove.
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
    // Zero keeps end_file from deducting a file that was given up.
    bytes_uploaded_ = 0;
    if (tracking_) track(tracker_record);
}

void UploadSession::abandon_incomplete(Map& form) {
    // Without an open file, or after an earlier refusal, there is nothing to report, so callers
    // need not check and one file does not collect a second error.
    if (fd_ < 0 || abandoned_) return;
    abandon(form, filled(INFO_INCOMPLETE, {Value(upload_name_)}), localized(PHRASE_INCOMPLETE, {Value(upload_name_)}),
            TRACK_INCOMPLETE);
}

// The checks come before the write and the byte count already includes this piece, so a piece that
// breaks a limit is not stored. `count` is a running figure shared with start_file; subtracting
// data_start_ gives the file's own bytes.
void UploadSession::piece(Map& form, std::string_view data, std::int64_t count, MultiPartReader& reader) {
    if (abandoned_ || !accepted_ || fd_ < 0) return;
    bytes_uploaded_ = count - data_start_;
    const std::int64_t space = space_left_.value_or(Form::MAX_FILE_SIZE);
    // With a space of 1000 and must_leave_ at 300, 700 bytes pass and 701 abandon the file. long
    // double keeps the difference from overflowing 64 bits.
    if (static_cast<long double>(space) - bytes_uploaded_ < must_leave_) {
        Value name(upload_name_), must(must_leave_), left(space);
        abandon(form, filled(INFO_QUOTA, {name, must, left}), localized(PHRASE_QUOTA, {name, left, must}),
                filled(TRACK_QUOTA, {Value(xml(upload_name_)), must, left}));
        return;
    }
    if (max_upload_ && bytes_uploaded_ > *max_upload_) {
        abandon(form, filled(INFO_TOO_LARGE, {Value(upload_name_)}), localized(PHRASE_TOO_LARGE, {Value(upload_name_)}),
                TRACK_TOO_LARGE);
        return;
    }
    if (reader.early_eof() || reader.unterminated()) {
        abandon_incomplete(form);
        return;
    }
    if (!Sys::Io::write_all(fd_, data)) {
        write_failed(form, errno);
        return;
    }
    if (tracking_) {
        last_count_ = count;
        progress_update(reader);
    }
}

void UploadSession::write_failed(Map& form, int err) {
    std::string why = system_error_text(err);
    abandon(form, filled(INFO_WRITE_FAILED, {Value(upload_name_), Value(why)}),
            localized(PHRASE_WRITE_FAILED, {Value(upload_name_), Value(why)}), TRACK_FAILED);
}

// Measures the rate since the previous update and sets the reader's read size and timeout by it.
// 200000 bytes over 0.9999 seconds give 200000.00, hence reads of 131070 bytes and a timeout of
// 720 seconds. The added 0.0001 also prevents a division by zero when the clock has not moved.
void UploadSession::progress_update(MultiPartReader& reader) {
    auto now = TimeHiRes::gettimeofday();
    double t = static_cast<double>(now.seconds) + static_cast<double>(now.microseconds) / 1e6;
    double rate_value = static_cast<double>(last_count_ - last_update_count_) / (t - last_update_time_ + 0.0001);
    char rate[64];
    std::snprintf(rate, sizeof rate, RATE_FORMAT, rate_value);
    double rate_shown = std::strtod(rate, nullptr);
    reader.read_buffer_size = read_size_for_rate(rate_shown);
    reader.read_timeout = read_timeout_for_rate(rate_shown);
    // While the previous count is zero no record is written, though the reader is already tuned.
    if (last_update_count_ != 0) track(filled(TRACK_PROGRESS, {Value(bytes_uploaded_), Value(rate)}));
    last_update_count_ = last_count_;
    last_update_time_ = t;
}

void UploadSession::end_file(Map& form, std::int64_t file_size) {
    if (!accepted_) return;
    if (fd_ >= 0) {
        ErrnoGuard keep;
        int fd = fd_;
        // Cleared before the close so that abandon, reached through write_failed, does not close
        // the same number again. The result of close matters because some file systems report a
        // write error only there.
        fd_ = -1;
        if (::close(fd) != 0) write_failed(form, errno);
    }
    if (space_left_) *space_left_ -= bytes_uploaded_;
    // Whatever became of the file, its record ends here, and so does the progress file.
    if (file_record_open_) {
        end_file_record(filled(TRACK_COMPLETE, {Value(file_size)}));
        track(TRACK_CLOSE);
        close_tracker();
    }
}

// The order matters: the record of the refusal belongs inside the file's record, which is ended
// second. The progress file stays open for finish.
void UploadSession::incomplete_file(Map& form) {
    abandon_incomplete(form);
    end_file_record(TRACK_END_OF_BODY);
}

// Acts only on PROGRESS_FIELD, and not for root or a body that is not accepted. The field must
// already be in the form, as its value is read and replaced there.
void UploadSession::value_field(Map& form, const std::string& name) {
    if (name != PROGRESS_FIELD || ::geteuid() == 0 || !accepted_) return;
    const std::string& base = home();
    if (base.empty()) return;
    std::string dir = base + std::string(TRACKER_DIR);
    if (!is_directory(dir) && !make_directory(dir, 0700)) Logger::create()->warn(filled(WARN_TRACKER_DIR, {Value(dir)}));
    Value* field = form.find(name);
    if (!field) return;
    std::string id = field->to_string();
    std::string stripped;
    for (char c : id)
        if (c != '/') stripped += c;
    *field = Value(stripped);
    // Stays set even when the open below fails: track then does nothing, yet progress_update still
    // tunes the reader.
    tracking_ = true;
    // A progress file named before this one is closed complete.
    if (tracker_fd_ >= 0) track(TRACK_CLOSE);
    close_tracker();
    if (stripped.find('\0') != std::string::npos) return;  // no such file name: nothing is tracked
    std::string path = base + std::string(TRACKER_PREFIX) + stripped + std::string(TRACKER_SUFFIX);
    ErrnoGuard keep;
    int fd;
    {
        Umask exact(0);
        // O_NONBLOCK keeps an existing FIFO from blocking the open, and the fstat below then turns
        // away whatever is not a regular file. O_TRUNC discards earlier records under the same id.
        fd = Sys::Io::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    }
    if (fd < 0) return;
    struct stat st;
    // The mode given to open applies only to a file it creates, so fchmod sets it on an existing
    // one as well.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fchmod(fd, 0600) != 0) {
        ::close(fd);
        return;
    }
    tracker_fd_ = fd;
    track(filled(TRACK_START, {Value(content_length_)}));
}

void UploadSession::finish(Map& form) {
    // Only reached with a file part still open when the walk unwound.
    if (fd_ >= 0 || file_record_open_) incomplete_file(form);
    // Still open here when no file record was ended by end_file, for example in a body with the
    // progress field but no file.
    if (tracking_ && tracker_fd_ >= 0) {
        track(TRACK_CLOSE);
        close_tracker();
    }
}

}  // namespace Velora::Form::detail
