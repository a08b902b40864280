#include "Velora/Form/MultiPartReader.h"

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The first occurrence of `needle` (CR LF and the boundary) at or after
// `from`. Upload data holds a CR every 256 bytes on average but a CR LF only
// every 64 KiB: the pair is looked for 16 bytes at a time, and only where it
// stands is the rest compared.
std::size_t find_bytes(std::string_view hay, std::string_view needle, std::size_t from) noexcept {
    const std::size_t m = needle.size();
    if (m > hay.size() || from > hay.size() - m) return std::string_view::npos;
    const char* base = hay.data();
    const char* at = base + from;
    const char* last = base + (hay.size() - m);  // the last place it can start
    auto matches = [&](const char* c) { return std::memcmp(c + 2, needle.data() + 2, m - 2) == 0; };
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(needle[0]);
    const __m128i second = _mm_set1_epi8(needle[1]);
    // Each step reads at[0..16]: within the text, since m >= 2.
    for (; at + 15 <= last; at += 16) {
        __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
        unsigned pairs = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, first), _mm_cmpeq_epi8(next, second))));
        for (; pairs != 0; pairs &= pairs - 1) {
            const char* c = at + __builtin_ctz(pairs);
            if (matches(c)) return static_cast<std::size_t>(c - base);
        }
    }
#endif
    for (; at <= last; ++at) {
        const void* cr = std::memchr(at, needle[0], static_cast<std::size_t>(last - at) + 1);
        if (!cr) break;
        at = static_cast<const char*>(cr);
        if (at[1] == needle[1] && matches(at)) return static_cast<std::size_t>(at - base);
    }
    return std::string_view::npos;
}

}  // namespace

MultiPartReader::MultiPartReader(Options options)
    : read_buffer_size(options.read_buffer_size.value_or(0)),
      read_timeout(options.read_timeout.value_or(Form::read_timeout)),
      fh_(options.fh),
      bound_(std::move(options.bound)),
      content_length_(options.content_length),
      end_time_(options.end_time) {
    if (!options.read_buffer_size || *options.read_buffer_size == 0) throw PlainError(std::string(NO_READ_BUFFER_SIZE));
    if (!usable_boundary(bound_)) panic(NO_BOUNDARY);
    if (fh_ < 0) panic(NO_STREAM);
    delimiter_ = "\r\n" + bound_;
    if (!options.formdata.empty()) {
        reserve(options.formdata.size());
        std::memcpy(data_.get(), options.formdata.data(), options.formdata.size());
        end_ = options.formdata.size();
    }
    std::int64_t held = static_cast<std::int64_t>(end_);
    bytes_left_to_read_ = content_length_ > held ? content_length_ - held : 0;
}

bool MultiPartReader::has_bytes_left() const noexcept {
    return !closed_ && (bytes_left_to_read_ > 0 || start_ < end_);
}

void MultiPartReader::reserve(std::size_t more) {
    // Bytes already handed on are dropped before the buffer grows.
    if (capacity_ - end_ >= more) return;
    std::size_t held = end_ - start_;
    if (held + more > capacity_) {
        std::size_t capacity = std::max(held + more, 2 * capacity_);
        std::unique_ptr<char[]> grown(new char[capacity]);  // not zeroed: every byte is read before use
        if (held > 0) std::memcpy(grown.get(), data_.get() + start_, held);
        data_ = std::move(grown);
        capacity_ = capacity;
    } else if (held > 0) {
        std::memmove(data_.get(), data_.get() + start_, held);
    }
    start_ = 0;
    end_ = held;
}

bool MultiPartReader::timed_read(std::size_t most) {
    if (bytes_left_to_read_ <= 0) return false;
    ErrnoGuard keep;
    current_time_ = std::time(nullptr);
    ::alarm(read_alarm(read_timeout, end_time_, current_time_));
    std::size_t want = std::min<std::uint64_t>(static_cast<std::uint64_t>(bytes_left_to_read_), read_buffer_size);
    want = std::min(want, most);
    reserve(want);
    ssize_t n = Sys::Io::read(fh_, data_.get() + end_, want);
    bytes_read_ = n;
    if (n <= 0) {
        early_eof_ = true;  // announced bytes were still missing
        bytes_left_to_read_ = 0;
        return false;
    }
    end_ += static_cast<std::size_t>(n);
    bytes_left_to_read_ -= n;
    return true;
}

std::string_view MultiPartReader::take_view(std::size_t n) noexcept {
    std::string_view piece = buffered().substr(0, n);
    start_ += piece.size();
    if (start_ == end_) start_ = end_ = 0;
    return piece;
}

std::string MultiPartReader::take(std::size_t n) { return std::string(take_view(n)); }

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

std::string_view MultiPartReader::read_part() {
    unterminated_ = false;
    const std::size_t keep_back = delimiter_.size() + 2;
    const std::size_t fill = std::max(read_buffer_size, keep_back + 1);
    std::size_t scan_from = 0;
    for (;;) {
        bool pending = false;
        std::size_t p = find_delimiter(scan_from, pending);
        if (p != std::string::npos && !pending) {
            end_of_part = true;
            return take_view(p + 2);
        }
        std::size_t held = end_ - start_;
        if (p == std::string::npos) scan_from = held > keep_back ? held - keep_back : 0;
        else scan_from = p;
        if (bytes_left_to_read_ > 0 && held < fill) {
            // A read that ends `keep_back` bytes past a whole block of the
            // part lets the piece before it end on that block.
            std::size_t end = part_offset_ + held;
            std::size_t most = read_buffer_size;
            if (end + most >= keep_back) {
                std::size_t aligned = (end + most - keep_back) / PIECE_ALIGNMENT * PIECE_ALIGNMENT + keep_back;
                if (aligned > end && aligned - end < most) most = aligned - end;
            }
            timed_read(most);  // after a failed read, decide once more with the end of the body known
            continue;
        }
        if (bytes_left_to_read_ > 0) {
            // More is coming: hand on what cannot belong to a delimiter, up to
            // a whole block of the part where there is one, so that a file
            // written piece by piece is written in whole blocks.
            std::size_t cut = p != std::string::npos ? p : held - keep_back;
            std::size_t block_end = (part_offset_ + cut) / PIECE_ALIGNMENT * PIECE_ALIGNMENT;
            if (p == std::string::npos && block_end > part_offset_) cut = block_end - part_offset_;
            part_offset_ += cut;
            return take_view(cut);
        }
        // The body has ended without a delimiter for this part.
        end_of_part = true;
        unterminated_ = true;
        return take_view(held);
    }
}

std::string MultiPartReader::readline(std::string_view separator, std::size_t max, bool stop_at_boundary) {
    line_complete_ = false;
    part_offset_ = 0;  // what follows a line is a new part's data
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
        if (p != std::string::npos) from = p;
        else from = buf.size() >= separator.size() ? buf.size() - separator.size() + 1 : 0;
        timed_read();
    }
}

std::string MultiPartReader::read_header_block(std::size_t max) {
    part_offset_ = 0;
    while (buffered().size() < 2 && timed_read()) {
    }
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

std::string MultiPartReader::read_epilogue() {
    if (!closed_) return {};
    if (start_ == end_ && !timed_read()) return {};
    return take(end_ - start_);
}

}  // namespace Velora::Form
