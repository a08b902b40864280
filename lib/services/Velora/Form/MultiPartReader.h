// Velora::Form::MultiPartReader: the buffered reader through which the form
// walks a multipart body.
//
// `bound` is the delimiter line as the body spells it ("--" and the boundary).
// Only CR LF + bound followed by "--", CR LF, a blank or the end of the body
// ends a part's data; the piece that `read_part` hands on then still ends with
// that CR LF. While a delimiter could still be completed or decided by the
// next read, the last bytes of the buffer are kept back (in a line too, where
// a delimiter inside the line would end it), so nothing handed on depends on
// where reads fall. What follows the closing delimiter (bound followed by
// "--") is the epilogue: it is not parsed, and is read only through
// `read_epilogue`.
//
// Every read of the stream asks for at most `read_buffer_size` bytes and is
// armed by the process alarm (`read_timeout` seconds, or what is left to
// `end_time` when that is sooner, never less than 1 second). Within a part's
// data one read may ask for less, so that later reads end just past 64 KiB
// blocks of the part and its pieces are whole blocks; the buffer then holds
// one read and the few bytes kept back.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Velora::Form {

class MultiPartReader {
public:
    // The messages of the construction failures.
    static constexpr std::string_view NO_READ_BUFFER_SIZE = "No read_buffer_size.";
    static constexpr std::string_view NO_BOUNDARY =
        "A multipart reader needs a boundary, and none (or \"0\") was given.";
    static constexpr std::string_view NO_STREAM =
        "A multipart reader needs an input stream to read the body from and none was given.";
    // The default separator of `readline`.
    static constexpr std::string_view LINE_SEPARATOR = "\n";
    // No line is returned longer than this unless a caller asks otherwise.
    static constexpr std::size_t MAX_LINE = std::size_t(1) << 16;

    struct Options {
        std::string formdata;                         // bytes already read from the stream
        int fh = -1;                                  // the input stream
        std::string bound;
        std::int64_t content_length = 0;
        std::optional<std::size_t> read_buffer_size;  // required
        std::optional<unsigned> read_timeout;         // default: Velora::Form::read_timeout
        std::time_t end_time = 0;                     // the caller's deadline, 0 for none
    };

    // Raises a plain error without `read_buffer_size`; logs a panic record and
    // raises for an unusable boundary (see `usable_boundary`) or no stream.
    explicit MultiPartReader(Options options);

    // A boundary the reader takes: not empty and not "0".
    static bool usable_boundary(std::string_view bound) noexcept { return !bound.empty() && bound != "0"; }

    // Announced bytes left to read, or bytes in the buffer; false after the
    // closing delimiter.
    bool has_bytes_left() const noexcept;
    // The stream ended or failed while announced bytes were still missing.
    bool early_eof() const noexcept { return early_eof_; }
    // The last piece of `read_part` ended the part without its delimiter (the
    // body ran out first).
    bool unterminated() const noexcept { return unterminated_; }
    // The closing delimiter has been taken.
    bool closed() const noexcept { return closed_; }

    // The next line, up to and including the separator; the rest of the body
    // when the separator never comes. `max` bytes at most: a longer line comes
    // back cut, with `line_complete()` false. With `stop_at_boundary`, a
    // delimiter met before the separator ends the line there (left in the
    // buffer), also with `line_complete()` false.
    std::string readline(std::string_view separator = LINE_SEPARATOR, std::size_t max = MAX_LINE,
                         bool stop_at_boundary = false);
    // A part's header block: through the blank line that ends it (the blank
    // line alone for a part without headers); stops at a delimiter like
    // `readline` with `stop_at_boundary`.
    std::string read_header_block(std::size_t max);
    // Whether the last `readline` ended at its separator.
    bool line_complete() const noexcept { return line_complete_; }
    // The next piece of the current part's data; it stays valid until the
    // reader is used again.
    std::string_view read_part();
    // Switches to the next part and returns the delimiter line.
    std::string next_part();
    // After the closing delimiter: the next piece of the epilogue (what is
    // buffered, then reads of the rest of the announced body); empty at its end.
    std::string read_epilogue();

    // Fields the form parser reads and sets directly.
    bool inheaders = false;
    bool end_of_part = true;
    std::size_t read_buffer_size;
    unsigned read_timeout;

    // Facts of the last read, for diagnostics.
    ssize_t bytes_read() const noexcept { return bytes_read_; }
    std::int64_t bytes_left_to_read() const noexcept { return bytes_left_to_read_; }
    const std::string& bound() const noexcept { return bound_; }

private:
    // One read of the stream under the alarm, of at most `most` bytes; false
    // when it returned nothing or failed.
    bool timed_read(std::size_t most = std::size_t(-1));
    // Room for `more` bytes after the buffered ones.
    void reserve(std::size_t more);
    std::string_view buffered() const noexcept { return std::string_view(data_.get() + start_, end_ - start_); }
    // Hands on the first n buffered bytes (all there are when fewer).
    std::string_view take_view(std::size_t n) noexcept;
    std::string take(std::size_t n);
    // Where a delimiter starts in the buffer (npos: none); `pending` is set when
    // one may start at the returned position but the bytes that decide it have
    // not arrived yet.
    std::size_t find_delimiter(std::size_t from, bool& pending) const noexcept;

    // Pieces of a part's data end on multiples of this many bytes of the part
    // while more is coming: written so, a file gets whole large pages.
    static constexpr std::size_t PIECE_ALIGNMENT = 65536;

    // The buffer: bytes [start_, end_) of data_ are read and not yet handed on.
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    std::uint64_t part_offset_ = 0;  // bytes of the current part's data handed on
    int fh_;
    std::string bound_;
    std::string delimiter_;  // CR LF + bound
    std::int64_t content_length_;
    std::int64_t bytes_left_to_read_;
    std::time_t end_time_;
    bool early_eof_ = false;
    bool unterminated_ = false;
    bool closed_ = false;
    bool line_complete_ = false;
    ssize_t bytes_read_ = 0;
    std::time_t current_time_ = 0;
};

}  // namespace Velora::Form
