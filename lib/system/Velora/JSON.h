// Velora::JSON: the one JSON reader and writer of the system.
//
// Values map as: null <-> absent, true/false <-> bool, integral numbers in the
// 64-bit range <-> int64, other numbers <-> double, strings <-> byte strings
// (non-ASCII bytes are written unchanged, never as escapes), arrays <-> List,
// objects <-> Map in document order. A repeated object key keeps the position
// of its first occurrence and the value of its last. A ValueObject is written
// as what its to_json() returns. Bare scalars are complete documents both ways.
//
// Layouts: compact (no white space); pretty (one member per line, three more
// spaces per level, " : " between key and value, a final newline); canonical
// (keys sorted by byte comparison) with either. Nesting is bounded at
// MAX_DEPTH levels both ways, and a number that is not finite is refused.
//
// Every decoding failure raises one typed error, PARSE_ERROR_TYPE, with the
// decoder's message, the caller's path and the input (after the escape
// rewrite) as parameters; its text shows the message, path and position only.
// (`true` and `false` are C++ keywords: the two boolean values are
// true_value() and false_value().)
#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Velora/Errors/System.h"
#include "Velora/FHUtils/FileHandle.h"
#include "Velora/Value.h"

namespace Velora::JSON {

inline constexpr int DECODE_UTF8 = 1;
inline constexpr int NO_DECODE_UTF8 = 0;
inline constexpr int LOAD_RELAXED = 1;
inline constexpr int LOAD_STRICT = 0;
inline constexpr std::size_t MAX_LOAD_LENGTH = 65535;
inline constexpr std::size_t MAX_LOAD_LENGTH_UNLIMITED = 0;
inline constexpr std::size_t MAX_PRIV_LOAD_LENGTH = 4194304;
inline constexpr std::size_t MAX_DEPTH = 512;

// The parse error and its parameters.
inline constexpr Exception::Type PARSE_ERROR_TYPE = Errors::JSON_PARSE;
inline constexpr std::string_view PARSE_ERROR_MESSAGE = "error";
inline constexpr std::string_view PARSE_ERROR_PATH = "path";
inline constexpr std::string_view PARSE_ERROR_INPUT = "dataref";
inline constexpr std::string_view PARSE_ERROR_POSITION = "position";  // "line L, column C (byte B)"
// Its text: [_1] the message, [_2] the path, [_3] the position.
inline constexpr std::string_view PARSE_ERROR_TEMPLATE = "Invalid JSON in “[_2]” at [_3]: [_1]";

// SafeDump replaces every solidus when the text holds one of these.
inline constexpr std::string_view SAFE_DUMP_CHECK_SET = "/";
inline constexpr std::string_view SOLIDUS_REPLACEMENT = "\\/";
// The text that to_bool reads as false.
inline constexpr std::string_view FALSE_TEXT = "false";
// Lead of the errors of looks_like_json on a stream.
inline constexpr std::string_view SNIFF_ERROR_PREFIX = "JSON sniffing: ";

// A file argument: an open stream (a handle or a bare descriptor) or a path.
// A handle's own path names it in errors.
class File {
public:
    File() = default;
    File(int fd) : fd_(fd) {}
    File(const FHUtils::FileHandle& fh);
    File(std::string path) : path_(std::move(path)) {}
    File(const char* path) : path_(path ? path : "") {}
    File(std::string_view path) : path_(path) {}

    bool is_stream() const noexcept { return fd_ >= 0; }
    // A handle given closed: neither a stream nor a path to open.
    bool is_closed_handle() const noexcept { return closed_handle_; }
    int fd() const noexcept { return fd_; }
    // The path of a named file (for a handle: the path it was opened from).
    const std::string& path() const noexcept { return path_; }
    // How the file is named in errors.
    std::string describe() const;

private:
    int fd_ = -1;
    std::string path_;
    bool closed_handle_ = false;
};

// ---- writers ----
std::string Dump(const Value& v);
std::string pretty_dump(const Value& v);
std::string canonical_dump(const Value& v);
std::string pretty_canonical_dump(const Value& v);
std::string SafeDump(const Value& v);

// File writers: 1 when the whole text was written, 0 when the file gives no
// stream (no descriptor, empty path, open failure) or the write fails.
// Encoding errors raise, before any file is opened or truncated.
int DumpFile(const File& file, const Value& v);
int DumpFilePretty(const File& file, const Value& v);
int DumpFileCanonical(const File& file, const Value& v);
int DumpFilePrettyCanonical(const File& file, const Value& v);

// ---- readers ----
// The std::string& forms rewrite the caller's text (its Unicode escapes) in
// place; the string_view forms work on a copy when a rewrite is needed. The
// Value forms accept an absent text, which raises the parse error. An empty
// path means none was given.
Value Load(std::string& text, std::string_view path = {});
Value Load(std::string_view text, std::string_view path = {});
Value LoadRelaxed(std::string& text, std::string_view path = {});
Value LoadRelaxed(std::string_view text, std::string_view path = {});
// Strings are bytes here, so these read as Load / LoadRelaxed do.
Value LoadNoSetUTF8(std::string& text, std::string_view path = {});
Value LoadNoSetUTF8(std::string_view text, std::string_view path = {});
Value LoadNoSetUTF8Relaxed(std::string& text, std::string_view path = {});
Value LoadNoSetUTF8Relaxed(std::string_view text, std::string_view path = {});

namespace detail {
Value load_value(const Value& text, std::string_view path, bool relaxed);
// Load / LoadRelaxed of a text the caller gives up (a file's buffer): on
// failure the text itself becomes the error's input, never a copy of it.
Value load_owned(std::string&& text, std::string_view path, bool relaxed);
}
template <std::same_as<Value> V>
Value Load(const V& text, std::string_view path = {}) {
    return detail::load_value(text, path, false);
}
template <std::same_as<Value> V>
Value LoadRelaxed(const V& text, std::string_view path = {}) {
    return detail::load_value(text, path, true);
}

// Checks a text as Load reads it, building no value: the same texts pass,
// and a faulty one raises the same parse error.
void Check(std::string_view text, std::string_view path = {});

// In the text's top-level object, its member `container` (an object): for
// each of the texts `wanted`, the first member whose value is an object whose
// member `field` is that text; their keys and values as Load gives them, in
// document order, each listed once. The whole text is checked as Load checks
// it (a faulty text raises the same parse error). Nothing, when the answer
// needs the whole document: the top-level value is not an object;
// `container` is missing, repeated or no object; two of its members share a
// key; a member has `field` more than once; the text has \u escapes (Load
// rewrites them in the whole text first).
std::optional<std::vector<std::pair<std::string, Value>>> select_members(std::string_view text,
                                                                         std::string_view path,
                                                                         std::string_view container,
                                                                         std::string_view field,
                                                                         std::span<const std::string_view> wanted);

// File readers. A stream is read up to the byte limit (SafeLoadFile:
// MAX_LOAD_LENGTH; LoadFileNoSetUTF8: the given one, 0 for none); a stream
// with more bytes than the limit fails as truncated. Named files are read
// whole. With DECODE_UTF8 (always for LoadFileNoSetUTF8) the bytes must be
// strict UTF-8. Errors name `path`, or the file when no path is given.
Value LoadFile(const File& file, std::string_view path = {}, int decode_utf8 = NO_DECODE_UTF8);
Value SafeLoadFile(const File& file, std::string_view path = {}, int decode_utf8 = NO_DECODE_UTF8);
Value LoadFileRelaxed(const File& file, std::string_view path = {}, int decode_utf8 = NO_DECODE_UTF8);
Value LoadFileNoSetUTF8(const File& file, std::size_t limit = MAX_LOAD_LENGTH_UNLIMITED,
                        std::string_view path = {});

// ---- other functions ----
// 1 when the text, after leading white space, starts with [ { " or a digit.
int looks_like_json(std::string_view text) noexcept;
// The same test on a stream, which is left where it was.
int looks_like_json(int fd);

Value true_value() noexcept;
Value false_value() noexcept;
// False for FALSE_TEXT, else the truth rule.
Value to_bool(const Value& v);

namespace detail {
// The encoder factory of the writers: options "pretty" and "canonical", each on with 1.
struct EncoderOptions {
    bool pretty = false;
    bool canonical = false;
};
EncoderOptions _encoder_options(const Map& options);
std::string _encode(const Value& v, EncoderOptions options);
// The decoder: relaxed adds trailing commas, # comments and literal tabs.
Value _decode(std::string_view text, std::string_view path, bool relaxed);
}  // namespace detail

}  // namespace Velora::JSON
