/*
 * Splits a multipart body, read from a descriptor, into boundary lines, headers and pieces of
 * data. Unread bytes sit in formdata_ from start_ on: timed_read appends to them, take hands them
 * out, and find_delimiter decides where a part ends. read_part, readline and read_header_block
 * loop over these three until they have something to return. Once next_part has seen the closing
 * boundary, has_bytes_left turns false and read_epilogue hands out the rest.
 */
#include "Velora/Form/MultiPartReader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Velora/Errno.h"
#include "Velora/Exception.h"
#include "Velora/Form.h"
#include "internal.h"
#include "Velora/Logger.h"
#include "Velora/Sys/Io.h"

namespace Velora::Form {

namespace {

// A panic record; the logger raises after writing it.
[[noreturn]] void panic(std::string_view message) { Logger::create()->panic(message); }

bool is_blank(char c) noexcept { return c == ' ' || c == '\t'; }

// The first occurrence of `needle` (which starts with CR) at or after `from`:
// CRs are found by memchr and the rest compared, which beats a general
// substring search on upload data, where a CR is rare.
std::size_t find_bytes(std::string_view hay, std::string_view needle, std::size_t from) noexcept {
    const char* end = hay.data() + hay.size();
    const char* at = hay.data() + std::min(from, hay.size());
    while (static_cast<std::size_t>(end - at) >= needle.size()) {
        // The search stops where a whole needle no longer fits, so the memcmp below cannot run
        // past the end of the buffer.
        const void* cr = std::memchr(at, needle[0], static_cast<std::size_t>(end - at) - needle.size() + 1);
        if (!cr) break;
        const char* c = static_cast<const char*>(cr);
        if (std::memcmp(c + 1, needle.data() + 1, needle.size() - 1) == 0)
            return static_cast<std::size_t>(c - hay.data());
        at = c + 1;
    }
    return std::string_view::npos;
}

}  // namespace

MultiPartReader::MultiPartReader(Options options)
    : read_buffer_size(options.read_buffer_size.value_or(0)),
      read_timeout(options.read_timeout.value_or(Form::read_timeout)),
      formdata_(std::move(options.formdata)),
      fh_(options.fh),
      bound_(std::move(options.bound)),
      content_length_(options.content_length),
      end_time_(options.end_time) {
    if (!options.read_buffer_size || *options.read_buffer_size == 0) throw PlainError(std::string(NO_READ_BUFFER_SIZE));
    if (!usable_boundary(bound_)) panic(NO_BOUNDARY);
    if (fh_ < 0) panic(NO_STREAM);
    delimiter_ = "\r\n" + bound_;
    // Bytes handed in with the options count towards the content length: with 1000 announced and
    // 200 held, 800 are left to read.
    std::int64_t held = static_cast<std::int64_t>(formdata_.size());
    bytes_left_to_read_ = content_length_ > held ? content_length_ - held : 0;
}

bool MultiPartReader::has_bytes_left() const noexcept {
    return !closed_ && (bytes_left_to_read_ > 0 || start_ < formdata_.size());
}

// Adds at most one read's worth of bytes to the buffer. False means that nothing was added and
// that no more will come.
bool MultiPartReader::timed_read() {
    if (bytes_left_to_read_ <= 0) return false;
    ErrnoGuard keep;
    // Bytes already handed on are dropped before the buffer grows.
    if (start_ > 0) {
        formdata_.erase(0, start_);
        start_ = 0;
    }
    current_time_ = std::time(nullptr);
    ::alarm(read_alarm(read_timeout, end_time_, current_time_));
    // Asking for no more than the announced bytes keeps the read from going past the end of the
    // body.
    std::size_t want = std::min<std::uint64_t>(static_cast<std::uint64_t>(bytes_left_to_read_), read_buffer_size);
    std::size_t old = formdata_.size();
    formdata_.resize(old + want);
    ssize_t n = Sys::Io::read(fh_, formdata_.data() + old, want);
    // Cuts the buffer back to what arrived, which after a failed read is its old size.
    formdata_.resize(old + static_cast<std::size_t>(n > 0 ? n : 0));
    bytes_read_ = n;
    if (n <= 0) {
        early_eof_ = true;  // announced bytes were still missing
        // With the count at 0 the callers' loops see the body as ended and return what is held.
        bytes_left_to_read_ = 0;
        return false;
    }
    bytes_left_to_read_ -= n;
    return true;
}

// Hands out up to n bytes as a copy; substr cuts an n larger than what is held.
std::string MultiPartReader::take(std::size_t n) {
    std::string piece = formdata_.substr(start_, n);
    start_ += piece.size();
    if (start_ >= formdata_.size()) {
        formdata_.clear();
        start_ = 0;
    }
    return piece;
}

// A match counts only when "--", CR LF or a blank follows it, so a boundary "--ab" does not end a
// part at "--abc". pending tells the caller that the bytes held so far cannot settle the match at
// the returned position.
std::size_t MultiPartReader::find_delimiter(std::size_t from, bool& pending) const noexcept {
    pending = false;
    std::string_view buf = buffered();
    const bool more = bytes_left_to_read_ > 0;
    for (;;) {
        std::size_t p = find_bytes(buf, delimiter_, from);
        if (p == std::string_view::npos) return p;
        std::size_t after = p + delimiter_.size();
        std::size_t rest = buf.size() - after;
        if (rest >= 2) {
            std::string_view next = buf.substr(after, 2);
            if (next == "--" || next == "\r\n" || is_blank(next[0])) return p;
        } else if (rest == 1) {
            char c = buf[after];
            if (is_blank(c)) return p;
            if (c == '-' || c == '\r') {
                // When no more bytes can come, a match cut off at the end of the body is accepted
                // as it stands.
                pending = more;
                return p;
            }
        } else {
            pending = more;
            return p;
        }
        from = p + 1;
    }
}

std::string MultiPartReader::read_part() {
    unterminated_ = false;
    // The longest run of bytes needed to settle a match: the delimiter and the two bytes after it.
    const std::size_t keep_back = delimiter_.size() + 2;
    // One byte more than keep_back guarantees progress: with a 7-byte delimiter keep_back is 9, at
    // least 10 bytes are held before a cut, and each cut hands on at least one byte.
    const std::size_t fill = std::max(read_buffer_size, keep_back + 1);
    std::size_t scan_from = 0;
    for (;;) {
        bool pending = false;
        std::size_t p = find_delimiter(scan_from, pending);
        if (p != std::string::npos && !pending) {
            end_of_part = true;
            // The CR LF before the boundary goes out with the last piece, which leaves the
            // boundary at the front of the buffer for next_part.
            return take(p + 2);
        }
        std::size_t held = buffered().size();
        // Earlier positions are already ruled out, so the next search covers only the tail where a
        // delimiter may be half here.
        if (p == std::string::npos) scan_from = held > keep_back ? held - keep_back : 0;
        else scan_from = p;
        if (bytes_left_to_read_ > 0 && held < fill) {
            if (!timed_read()) continue;  // decide once more with the end of the body known
            continue;
        }
        if (bytes_left_to_read_ > 0) {
            // More is coming: hand on what cannot belong to a delimiter.
            std::size_t cut = p != std::string::npos ? p : held - keep_back;
            return take(cut);
        }
        // The body has ended without a delimiter for this part.
        end_of_part = true;
        // UploadSession::piece reads this mark and gives up the file instead of keeping a cut-off
        // one.
        unterminated_ = true;
        return take(held);
    }
}

// Returns the line with its separator, or at most max bytes of it; line_complete_ is true only
// when the separator was found within max.
std::string MultiPartReader::readline(std::string_view separator, std::size_t max, bool stop_at_boundary) {
    line_complete_ = false;
    if (separator.empty()) separator = LINE_SEPARATOR;
    // A delimiter that starts inside the line ends it there; one that starts
    // within these bytes of the line's end is decided only once they are held.
    const std::size_t keep_back = delimiter_.size() + 2;
    std::size_t from = 0;  // where the separator may still start
    for (;;) {
        std::string_view buf = buffered();
        const bool more = bytes_left_to_read_ > 0;
        std::size_t p = buf.find(separator, from);
        std::size_t end = p != std::string::npos ? p + separator.size() : std::string::npos;
        bool ready = end != std::string::npos || buf.size() >= max || !more;
        if (ready && stop_at_boundary) {
            std::size_t line = std::min({end, max, buf.size()});
            if (more && buf.size() < line + keep_back) {
                ready = false;
            } else {
                bool pending = false;
                std::size_t d = find_delimiter(0, pending);
                // The delimiter stays in the buffer, and the line is empty when it comes first.
                // pending needs no test: either the body has ended, or keep_back bytes are held
                // past the line's end, which settles a match starting before it.
                if (d != std::string::npos && d < line) return take(d);
            }
        }
        if (ready) {
            if (end != std::string::npos) {
                if (end > max) return take(max);
                line_complete_ = true;
                return take(end);
            }
            return take(std::min(max, buf.size()));
        }
        // A separator may be split between two reads, so for one of four bytes the search resumes
        // at the last three bytes held.
        if (p != std::string::npos) from = p;
        else from = buf.size() >= separator.size() ? buf.size() - separator.size() + 1 : 0;
        // The result can be ignored: a failed read sets the bytes left to 0, which makes the next
        // turn ready.
        timed_read();
    }
}

std::string MultiPartReader::read_header_block(std::size_t max) {
    while (buffered().size() < 2 && timed_read()) {
    }
    // A part without headers has just this CR LF; searching for the blank line instead would run
    // on into the part's data.
    if (buffered().substr(0, 2) == "\r\n") {
        line_complete_ = true;
        return take(2);
    }
    return readline("\r\n\r\n", max, true);
}

std::string MultiPartReader::next_part() {
    end_of_part = false;
    inheaders = true;
    std::string line = readline();
    if (line.size() >= bound_.size() + 2 && line.compare(0, bound_.size(), bound_) == 0 &&
        line.compare(bound_.size(), 2, "--") == 0)
        closed_ = true;  // what follows is the epilogue, no longer parsed
    return line;
}

// Hands out the epilogue in pieces; an empty string means that there is no more, or that the
// closing boundary has not been seen.
std::string MultiPartReader::read_epilogue() {
    if (!closed_) return {};
    if (start_ >= formdata_.size() && !timed_read()) return {};
    return take(formdata_.size() - start_);
}

}  // namespace Velora::Form
