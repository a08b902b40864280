/*
 * Turns the environment's query string and the request body into one ordered map, which is stored
 * process-wide and returned. A first chunk of the body is read to look for a boundary line; with a
 * usable one, the chunk and the descriptor go to a walk that alternates between headers, data and
 * boundary lines, otherwise the rest is read and joined to the query string. The walk and the
 * multipart reader share the reader's inheaders and end_of_part flags, which decide the next step.
 * One timer spans all body reads, so the caller's alarm is given back before the query string is
 * parsed.
 */
#include "Velora/Form.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <unordered_map>

#include "Velora/Encoder/Tiny.h"
#include "Velora/Errno.h"
#include "Velora/Exception.h"
#include "Velora/Form/MultiPartReader.h"
#include "Velora/Form/Uploads.h"
#include "Form/internal.h"
#include "Velora/HTTP/QueryString/Legacy.h"
#include "Velora/Locale.h"
#include "Velora/Sys/Io.h"
#include "Velora/VLDATA.h"

namespace Velora::Form {

unsigned read_timeout = 360;
// The boundary line must lie within this first read to be found. At 0 the first read holds
// nothing, so the body takes the URL-encoded path.
std::size_t read_buffer_size = 65536;
bool file_uploads_allowed = true;

// A deadline of 0 means that the caller had no alarm. With a time-out of 360, a deadline 100
// seconds ahead gives 100, one 500 seconds ahead gives 360, and one already passed gives 1,
// because alarm(0) would cancel the alarm.
unsigned read_alarm(unsigned timeout, std::time_t deadline, std::time_t now) noexcept {
    if (deadline == 0) return timeout;
    std::time_t left = deadline - now;
    if (left <= 0) return 1;
    return left < static_cast<std::time_t>(timeout) ? static_cast<unsigned>(left) : timeout;
}

namespace detail {

// Parses the number at the start of the text and ignores what follows: " 12abc" gives 12, and text
// without digits gives 0. Only a number outside the 64-bit signed range gives nothing.
std::optional<std::int64_t> leading_integer(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    std::uint64_t n = 0;
    // The magnitude may reach 2^63 for a negative number but only 2^63 - 1 for a positive one.
    const std::uint64_t top = negative ? std::uint64_t(1) << 63 : std::numeric_limits<std::int64_t>::max();
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        unsigned digit = static_cast<unsigned>(text[i] - '0');
        // Tests before multiplying, so n * 10 + digit never exceeds top. With a top of 127, n = 12
        // and digit 8, (127 - 8) / 10 is 11, so 128 is refused.
        if (n > (top - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    // The magnitude 2^63 has no positive signed counterpart, so the minimum is returned directly
    // instead of being negated.
    if (negative) return n == (std::uint64_t(1) << 63) ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(n);
    return static_cast<std::int64_t>(n);
}

}  // namespace detail

std::optional<std::string> header_parameter(std::string_view block, std::string_view param, bool nonempty) {
    std::string needle = std::string(param) + "=\"";
    for (std::size_t at = block.find(needle); at != std::string_view::npos; at = block.find(needle, at + 1)) {
        char before = at == 0 ? '\n' : block[at - 1];
        // Searching for name=" also hits the tail of filename=", where the character before is
        // "e"; such a hit is passed over and the search goes on.
        if (before != '\n' && before != ' ' && before != '\t' && before != ';') continue;
        std::size_t from = at + needle.size();
        std::size_t end = block.find_first_of("\"\r\n", from);
        // The closing quote must stand on the same line; a value cut by CR or LF, or by the end of
        // the block, does not count.
        if (end == std::string_view::npos || block[end] != '"') continue;
        if (nonempty && end == from) continue;
        return std::string(block.substr(from, end - from));
    }
    return std::nullopt;
}

namespace {

// Messages of refused parts (in _ERRORS_).
constexpr std::string_view PHRASE_HEADERS_TOO_LONG =
    "A part of the form was ignored: its headers were longer than [_1] bytes.";
constexpr std::string_view PHRASE_HEADERS_UNENDED =
    "A part of the form was ignored: its headers did not end with a blank line.";
constexpr std::string_view PHRASE_BOUNDARY_TOO_LONG =
    "A part of the form was ignored: its boundary line was longer than [_1] bytes.";
constexpr std::string_view PHRASE_FORM_FAILED = "The form could not be read in full: [_1]";
// The separator that joins the query string and a URL-encoded body.
constexpr std::string_view QUERY_JOIN = "&";
// Where a part's header block ends.
constexpr std::string_view HEADER_END = "\r\n\r\n";

std::string env(const char* name) {
    // getenv gives null for an unset variable, and a string must not be built from null; unset and
    // empty thus look the same to the callers.
    const char* v = std::getenv(name);
    return v ? v : "";
}


bool reserved_name(std::string_view name) {
    return name.starts_with(Uploads::FILE_PREFIX) || name == Uploads::ERRORS_KEY;
}

// Arms the process alarm for the reads of the body and gives the caller's
// alarm back at the end: what is left of it, 1 second once it has run out,
// none when there was none.
class ReadTimer {
public:
    ReadTimer() {
        // alarm() returns the seconds left of the alarm it replaces. If the caller had 20 left and
        // the time-out is 360, the deadline is 20 seconds ahead and the alarm is lowered to 20; if
        // 500 were left, the 360 stands and the deadline serves to restore the rest.
        unsigned left = ::alarm(read_timeout);
        if (left > 0) {
            deadline_ = std::time(nullptr) + static_cast<std::time_t>(left);
            if (left < read_timeout) ::alarm(left);
        }
    }
    ~ReadTimer() {
        if (deadline_ == 0) {
            ::alarm(0);
            return;
        }
        std::time_t now = std::time(nullptr);
        ::alarm(deadline_ > now ? static_cast<unsigned>(deadline_ - now) : 1);
    }
    void arm() const { ::alarm(read_alarm(read_timeout, deadline_, std::time(nullptr))); }
    std::time_t deadline() const noexcept { return deadline_; }
    ReadTimer(const ReadTimer&) = delete;
    ReadTimer& operator=(const ReadTimer&) = delete;

private:
    // Absolute time at which the caller's alarm was due, or 0 when none was set; kept absolute so
    // that time spent reading is deducted on restoring.
    std::time_t deadline_ = 0;
};

// Reads until `want` bytes are held, the input ends or a read fails; the
// buffer grows only as bytes arrive.
void read_into(int fd, std::string& body, std::size_t want, const ReadTimer* timer) {
    char buf[65536];
    while (want > 0) {
        if (timer) timer->arm();
        ssize_t n = Sys::Io::read(fd, buf, want < sizeof buf ? want : sizeof buf);
        // End of input and a failed read both just stop the loop: the body may be shorter than
        // announced, and the caller works with the bytes held.
        if (n <= 0) return;
        body.append(buf, static_cast<std::size_t>(n));
        want -= static_cast<std::size_t>(n);
    }
}

// The first non-empty line of the chunk that ends in CR LF, without its CR LF.
std::optional<std::string> first_crlf_line(std::string_view chunk) {
    std::size_t from = 0;
    for (std::size_t nl = chunk.find('\n'); nl != std::string_view::npos; nl = chunk.find('\n', from)) {
        std::string_view line = chunk.substr(from, nl - from);
        // At least one character must stand before the CR, so a bare CR LF is skipped, as is a
        // line ending in LF alone. Text after the last LF is not considered.
        if (line.size() > 1 && line.back() == '\r') return std::string(line.substr(0, line.size() - 1));
        from = nl + 1;
    }
    return std::nullopt;
}

// "--" and the boundary that CONTENT_TYPE names, if any.
std::optional<std::string> content_type_delimiter() {
    std::string type = env("CONTENT_TYPE");
    // The parameter name is matched without regard to case in this copy, while the value is cut
    // from the original, since boundaries are case-sensitive. ASCII lowering keeps the length, so
    // offsets fit both strings.
    std::string lower = type;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (std::size_t at = lower.find("boundary="); at != std::string::npos; at = lower.find("boundary=", at + 1)) {
        char before = at == 0 ? ';' : lower[at - 1];
        if (before != ';' && before != ' ' && before != '\t') continue;
        // 9 is the length of "boundary=".
        std::size_t from = at + 9;
        std::string b;
        // A quoted boundary may hold blanks and semicolons; an unquoted one ends at the first of
        // them.
        if (from < type.size() && type[from] == '"') {
            std::size_t end = type.find('"', from + 1);
            if (end == std::string::npos) return std::nullopt;
            b = type.substr(from + 1, end - from - 1);
        } else {
            std::size_t end = type.find_first_of("; \t", from);
            b = type.substr(from, end == std::string::npos ? std::string::npos : end - from);
        }
        if (b.empty()) return std::nullopt;
        return "--" + b;
    }
    return std::nullopt;
}

// The first of name, name-0, name-1, ... not yet in the form. `next` keeps,
// per name, the number after the last one given: a field's entry is never
// removed while the form is built, so the numbers below it stay taken.
std::string unique_field_name(const Map& form, const std::string& name,
                              std::unordered_map<std::string, std::uint64_t>& next) {
    if (!form.contains(name)) return name;
    // Three fields named a become a, a-0 and a-1. If the request also sent its own a-0 earlier,
    // that number is passed over. Remembering the next number spares a rescan from 0 for each
    // repeat.
    for (std::uint64_t& n = next[name];; ++n) {
        std::string candidate = name + "-" + std::to_string(n);
        if (!form.contains(candidate)) {
            ++n;
            return candidate;
        }
    }
}

bool uploads_accepted() {
    return file_uploads_allowed && VLDATA.get("DEMO").text_or_empty() != DEMO_VALUE;
}

// The walk of a multipart body.
class MultipartWalk {
public:
    MultipartWalk(Map& form, ParsedForm& result, const ParseOptions& options)
        : form_(form), result_(result), options_(options) {}

    void run(std::string first_chunk, int fd, std::string bound, bool preamble, std::int64_t length,
             std::time_t deadline) {
        MultiPartReader::Options o;
        o.formdata = std::move(first_chunk);
        o.fh = fd;
        o.bound = std::move(bound);
        // The full announced length, first chunk included: the reader itself subtracts the bytes
        // it gets in formdata.
        o.content_length = length;
        o.read_buffer_size = read_buffer_size;
        o.read_timeout = read_timeout;
        // The reader arms the alarm before its own reads and needs the caller's deadline for that;
        // 0 means there is none.
        o.end_time = deadline;
        MultiPartReader reader(std::move(o));
        detail::UploadSession uploads(uploads_accepted(), length, {});
        try {
            walk(reader, uploads, preamble);
        } catch (const std::exception& e) {
            // A failure in mid-walk first closes off the file being received, then adds the reason
            // to the form's errors. Fields already parsed stay, and finish() below runs in either
            // case.
            if (part_ == Kind::File) uploads.incomplete_file(form_);
            uploads.part_refused(form_, Locale::lh()
                                            .makephrase(PHRASE_FORM_FAILED, {Value(Exception::get_string_no_id(e))})
                                            .to_string());
        }
        uploads.finish(form_);
    }

private:
    enum class Kind { None, File, Field, Ignored };

    // Must see every consumed byte exactly once and in order: count_ is the offset in the body
    // from which file sizes are computed, and the raw copies are built here.
    void taken(std::string_view bytes) {
        count_ += static_cast<std::int64_t>(bytes.size());
        if (options_.raw_copy) Sys::Io::write_all(*options_.raw_copy, bytes);
        if (options_.keep_raw) result_.raw += bytes;
    }

    void refuse(MultiPartReader& reader, detail::UploadSession& uploads, std::string_view phrase, std::size_t cap) {
        uploads.part_refused(form_,
                             Locale::lh().makephrase(phrase, {Value(static_cast<std::int64_t>(cap))}).to_string());
        // What is left of the part is skipped up to the next delimiter.
        part_ = Kind::Ignored;
        reader.inheaders = false;
        reader.end_of_part = false;
    }

    static bool has_long_line(std::string_view block) {
        for (std::size_t from = 0; from < block.size();) {
            std::size_t nl = block.find('\n', from);
            std::size_t end = nl == std::string_view::npos ? block.size() : nl + 1;
            // The length compared includes the line's LF.
            if (end - from > MAX_HEADER_LINE) return true;
            from = end;
        }
        return false;
    }

    void headers(MultiPartReader& reader, detail::UploadSession& uploads) {
        std::string block = reader.read_header_block(MAX_HEADER_BLOCK);
        taken(block);
        reader.inheaders = false;
        if (!reader.line_complete()) {
            // An unfinished block that fills the cap was cut by it; a shorter one ran into a
            // delimiter or the end of the body. The second phrase has no placeholder, so its 0 is
            // not shown.
            if (block.size() >= MAX_HEADER_BLOCK) refuse(reader, uploads, PHRASE_HEADERS_TOO_LONG, MAX_HEADER_BLOCK);
            else refuse(reader, uploads, PHRASE_HEADERS_UNENDED, 0);
            return;
        }
        if (has_long_line(block)) return refuse(reader, uploads, PHRASE_HEADERS_TOO_LONG, MAX_HEADER_LINE);
        // The default for a part with no usable name, a reserved name or an upload that is not
        // accepted: its data is still read and counted, but not stored.
        part_ = Kind::Ignored;
        // An empty filename does not make a file part; such a part falls through to the name and
        // is kept as an ordinary field.
        if (auto file_name = header_parameter(block, "filename", true)) {
            if (!uploads.accepted()) return;
            std::string field = header_parameter(block, "name", false).value_or("");
            uploads.start_file(form_, *file_name, field, count_);
            part_ = Kind::File;
            // The headers are already counted, so this is the offset of the file's first data
            // byte.
            file_start_ = count_;
        } else if (auto name = header_parameter(block, "name", true)) {
            std::string unique = unique_field_name(form_, *name, next_number_);
            if (reserved_name(unique)) return;
            part_ = Kind::Field;
            field_ = std::move(unique);
        }
    }

    void boundary(MultiPartReader& reader, detail::UploadSession& uploads) {
        // Taken before the boundary line is counted. The 2 is the CR LF ahead of the delimiter,
        // which data() counted but did not store: a start of 200 and a count of 1202 give 1000
        // bytes.
        std::int64_t file_size = count_ - (part_ == Kind::File ? file_start_ : 0) - 2;
        bool terminated = !reader.unterminated();
        std::string line = reader.next_part();
        taken(line);
        bool delimiter = line.starts_with(reader.bound());
        if (part_ == Kind::File) {
            // A file is complete only when a real delimiter follows its data; a body that simply
            // stops leaves it incomplete.
            if (terminated && delimiter) uploads.end_file(form_, file_size);
            else uploads.incomplete_file(form_);
        } else if (part_ == Kind::Field && terminated && delimiter) {
            uploads.value_field(form_, field_);
        }
        part_ = Kind::None;
        // The boundary line was cut at its cap and more follows. Without the refusal, the rest of
        // that line would be taken for the next part's headers.
        if (!reader.line_complete() && !reader.closed() && reader.has_bytes_left())
            refuse(reader, uploads, PHRASE_BOUNDARY_TOO_LONG, MultiPartReader::MAX_LINE);
    }

    void data(MultiPartReader& reader, detail::UploadSession& uploads) {
        // A view into the reader's buffer, so it must be used up before the reader is asked for
        // more.
        std::string_view bytes = reader.read_part();
        taken(bytes);
        // The CR LF before a delimiter belongs to the delimiter.
        if (reader.end_of_part && !reader.unterminated() && bytes.size() >= 2) bytes.remove_suffix(2);
        if (part_ == Kind::File) {
            uploads.piece(form_, bytes, count_, reader);
        } else if (part_ == Kind::Field) {
            // A field may arrive in several pieces. The first creates the entry even when empty,
            // so an empty field is present in the form and a later field of that name gets a
            // number.
            if (Value* v = form_.find(field_)) v->as_string().append(bytes);
            else form_.set(field_, Value(bytes));
        }
    }

    void walk(MultiPartReader& reader, detail::UploadSession& uploads, bool preamble) {
        if (preamble) {
            // Bytes before the first delimiter are skipped like an ignored part.
            part_ = Kind::Ignored;
            reader.inheaders = false;
            reader.end_of_part = false;
        }
        // next_part() raises inheaders and clears end_of_part, headers() lowers inheaders, and
        // read_part() raises end_of_part with a part's last piece. This gives the cycle boundary,
        // headers, data; the closing delimiter ends the loop.
        while (reader.has_bytes_left()) {
            if (reader.inheaders) headers(reader, uploads);
            else if (reader.end_of_part) boundary(reader, uploads);
            else data(reader, uploads);
        }
        // A file part the body left open never completed.
        if (part_ == Kind::File) uploads.incomplete_file(form_);
        // Every byte of the body read goes to the copies, the epilogue too.
        if (options_.raw_copy || options_.keep_raw)
            for (std::string rest = reader.read_epilogue(); !rest.empty(); rest = reader.read_epilogue()) taken(rest);
    }

    Map& form_;
    ParsedForm& result_;
    const ParseOptions& options_;
    Kind part_ = Kind::None;
    std::string field_;
    std::unordered_map<std::string, std::uint64_t> next_number_;  // of repeated field names
    std::int64_t count_ = 0;
    std::int64_t file_start_ = 0;
};

}  // namespace

void detail::parse_multipart(Map& form, ParsedForm& result, const ParseOptions& options, std::string first_chunk,
                             int fd, std::string bound, bool preamble, std::int64_t length, std::time_t deadline) {
    MultipartWalk(form, result, options).run(std::move(first_chunk), fd, std::move(bound), preamble, length, deadline);
}

std::vector<std::pair<std::string, Value>> ParsedForm::pairs() const {
    std::vector<std::pair<std::string, Value>> out;
    if (form.is_map())
        for (const auto& [name, value] : form.as_map()) out.emplace_back(name, value);
    return out;
}

Value& Parsed_Form_hr() {
    // One value for the whole process, handed out by reference; each parseform call overwrites it.
    static Value form;
    return form;
}

std::vector<std::pair<std::string, Value>> html_encode_form(const Value& form) {
    std::vector<std::pair<std::string, Value>> out;
    if (!form.is_map()) return out;
    for (const auto& [name, value] : form.as_map()) {
        std::string escaped = Encoder::Tiny::safe_html_encode_str(Value(name)).to_string();
        out.emplace_back(std::move(escaped), value.is_list() ? value : Encoder::Tiny::safe_html_encode_str(value));
    }
    return out;
}

ParsedForm parseform(const ParseOptions& options) {
    ErrnoGuard keep;
    ParsedForm result;
    Map form;
    std::string body;
    bool multipart = false;
    // A length that does not fit 64 bits announces no body.
    std::int64_t length = detail::leading_integer(env("CONTENT_LENGTH")).value_or(0);
    // The input cannot be read twice, so later calls see only the query string. The flag is set
    // before reading, so a failed read is not tried again.
    static bool body_read = false;
    if (length > 1 && !body_read) {
        body_read = true;
        // Lives to the end of this block, where its destructor restores the caller's alarm.
        ReadTimer timer;
        int fd = options.input.value_or(STDIN_FILENO);
        // Clamps the length where size_t is narrower than 64 bits.
        std::size_t total = static_cast<std::uint64_t>(length) < std::numeric_limits<std::size_t>::max()
                                ? static_cast<std::size_t>(length)
                                : std::numeric_limits<std::size_t>::max();
        timer.arm();
        // Without a timer the alarm armed just above covers this whole first chunk, however many
        // reads it takes.
        read_into(fd, body, total < read_buffer_size ? total : read_buffer_size, nullptr);
        std::optional<std::string> bound = first_crlf_line(body);
        bool preamble = false;
        if (bound) {
            auto declared = content_type_delimiter();
            // The boundary declared in CONTENT_TYPE wins over the first line found, which may be
            // preamble text. If the body does not begin with the chosen one, the walk skips ahead
            // to it.
            if (declared && *declared != *bound) bound = declared;
            preamble = !body.starts_with(*bound);
        }
        // A boundary the reader would refuse leaves the body to the URL-encoded path.
        multipart = bound && MultiPartReader::usable_boundary(*bound);
        if (multipart) {
            try {
                detail::parse_multipart(form, result, options, std::move(body), fd, *bound, preamble, length,
                                        timer.deadline());
            } catch (const std::exception&) {
                // Form input never raises; what was parsed stays.
            }
            body.clear();
        } else {
            // The first chunk is already in body, so only the remainder is read, this time with
            // the alarm renewed before each read.
            if (body.size() < total) read_into(fd, body, total - body.size(), &timer);
            if (options.raw_copy) Sys::Io::write_all(*options.raw_copy, body);
            if (options.keep_raw) result.raw = body;
        }
    }
    std::string joined;
    std::string query = env("QUERY_STRING");
    if (Value(query).truthy()) joined = query;
    // A multipart body is already in the form and must not be parsed again. For other bodies, a
    // query of "a=1" and a body of "b=2" become "a=1&b=2".
    if (!multipart && Value(body).truthy()) joined += (joined.empty() ? "" : std::string(QUERY_JOIN)) + body;
    if (!joined.empty()) {
        Map parsed = HTTP::QueryString::Legacy::legacy_parse_query_string_sr(joined);
        for (const auto& [name, value] : parsed)
            if (!reserved_name(name)) form.set(name, value);
    }
    // Escaping comes last, so the reserved-name checks and the numbering of repeated fields work
    // on the names as sent.
    if (options.html_encode) {
        Map escaped;
        for (auto& [name, value] : html_encode_form(Value(form))) escaped.set(std::move(name), std::move(value));
        form = std::move(escaped);
    }
    Parsed_Form_hr() = Value(std::move(form));
    result.form = Parsed_Form_hr();
    return result;
}

Value parseform() { return parseform(ParseOptions{}).form; }

}  // namespace Velora::Form
