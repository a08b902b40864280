// Velora::Form: the CGI request's parameters (the ParsedForm).
//
// `parseform` reads the query string and, when CONTENT_LENGTH announces more
// than one byte, the body. A body whose first chunk holds a non-empty line
// ending in CR LF is multipart: it is walked part by part (Form/MultiPartReader.h)
// and file parts are streamed into temporary files (Form/Uploads.h). Any other
// body is read whole and parsed with the query string by the legacy
// query-string parser. Every read is armed by the process alarm; an alarm the
// caller had set is honoured and what is left of it restored.
//
// Repeated names come back as name, name-0, name-1, ...; names beginning with
// "file-" are reserved for uploads, and "_ERRORS_" for the list of upload
// failures: request fields of those names are dropped. Nothing is raised for a
// malformed request. The body is read once per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Velora/VLDATA.h"
#include "Velora/Value.h"

namespace Velora::Form {

// Seconds allowed for each read of the body.
extern unsigned read_timeout;
// Bytes of the first read, and the multipart reader's first read size.
extern std::size_t read_buffer_size;
// Uploads are accepted only when true.
extern bool file_uploads_allowed;
// The space figure when no quota limits uploads (2^41).
inline constexpr std::int64_t MAX_FILE_SIZE = std::int64_t(1) << 41;
// The value of VLDATA's DEMO entry that marks a demo account.
inline constexpr std::string_view DEMO_VALUE = "1";
// Caps on what one part may hold in memory before its data.
inline constexpr std::size_t MAX_HEADER_BLOCK = std::size_t(1) << 20;
inline constexpr std::size_t MAX_HEADER_LINE = std::size_t(1) << 16;

// What parseform takes; every field may be left as it is.
struct ParseOptions {
    // The descriptor the body is read from (standard input when absent).
    std::optional<int> input;
    // Every name and text value of the result HTML-escaped.
    bool html_encode = false;
    // A descriptor that receives a copy of every byte of the body read.
    std::optional<int> raw_copy;
    // The raw body kept in the result.
    bool keep_raw = false;
};

// The result: the form (an ordered map) and, when asked for, the raw body.
struct ParsedForm {
    Value form;
    std::string raw;
    // The name-value pairs in the form's order.
    std::vector<std::pair<std::string, Value>> pairs() const;
};

ParsedForm parseform(const ParseOptions& options);
// The form of the request (standard input, nothing escaped or kept).
Value parseform();

// The last parsed form.
Value& Parsed_Form_hr();

// Seconds to arm the alarm with before a read of the body: the time-out, or
// what is left to the deadline when that is sooner (1 second once it has
// passed: a spent deadline never disarms the alarm).
unsigned read_alarm(unsigned read_timeout, std::time_t deadline, std::time_t now) noexcept;

// The value of a quoted parameter (`param="value"`) of a part's header block,
// where `param` stands as a parameter of its own (at the start of a line or
// after a blank or ";"), never inside another (name= in filename=). Nothing
// when there is none, or when it is empty and `nonempty`.
std::optional<std::string> header_parameter(std::string_view block, std::string_view param, bool nonempty);

// The (escaped name, escaped value) pairs of a form in its order; a list value
// (such as _ERRORS_) passes unchanged.
std::vector<std::pair<std::string, Value>> html_encode_form(const Value& form);

}  // namespace Velora::Form
