// The JSON codec's internals.
//
// Reader: recursive descent over the bytes, bounded at 512 levels. Lists and
// maps are built once at their final size (an object's keys are held as parts
// of the input, or decoded aside when they have escapes, and each is made
// once, in the map's own entry; a text value is made in its block from the
// input; repeated keys are found without allocating: up to 16 entries by comparing
// every pair, beyond by open addressing over a quick hash of the key's length
// and first and last eight bytes, each slot tagged with the hash's top bits;
// past 8 steps a key on average the check starts again with the whole-key
// hash). The first four elements of an array are gathered on the C stack. The
// per-level buffers come from the memory pool, so the general allocator never
// merges the previous document's freed texts in the middle of a parse. A
// string without escapes is made in one step; plain bytes and white space are
// scanned 16 (SSE2) or 8 at a time.
//
// Checking mode: the decoder's methods take a flag that builds nothing (the
// same loops, escapes, numbers, depth and trailing-text checks), so Check and
// select_members accept and refuse exactly what Load does.
//
// Numbers: digit runs are measured and converted eight bytes at a time;
// numbers whose integer part and fraction have at most 16 digits each and no
// exponent take two words per part. A mantissa up to 2^53 with a scale within
// +-22 takes one exact floating-point operation; the rest goes through
// JSON::Decimal (the normalised digits times a truncated 128-bit power of five,
// the low half added only when the error margin could change the rounding,
// exact ties to even); subnormal and infinite results fall back to
// std::from_chars. A number of magnitude 1 or more out of range is refused;
// below, it reads as a zero of its sign.
//
// Writer: doubles in their shortest exact form (a fixed-notation writer that
// gives what std::to_chars would, 16 and 17 significant digits tried first),
// integers eight digits at a time; only ", \ and control bytes are escaped, and
// plain runs are copied whole. The output buffer grows by doubling as the text
// needs it, is never filled ahead, and becomes a string of exactly its length.
// A text that passes 8 MiB has the whole value measured (texts scanned for
// escapes, doubles formatted, unless there are many) and the rest written
// straight into the string returned, which then is the only copy of it.
//
// Errors: the parse error carries its own template (with or without a path),
// filled in its parameters' order even before its type is registered, and
// never shows the input: a file's buffer is moved into the error, not copied.
//
// Growth with size: a large document parses slower per byte mostly because of
// the general allocator. Freeing hundreds of thousands of text buffers fills
// its per-size free lists, and the next parse takes them back one by one from
// memory long out of cache. The pool's refills do not matter; a pool for the
// text bytes would need a text type other than std::string.
#include "Velora/JSON.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Velora/Carp.h"
#include "Velora/Errno.h"
#include "Velora/Exception.h"
#include "Velora/Hooks.h"
#include "Velora/JSON/Decimal.h"
#include "Velora/JSON/Unicode.h"
#include "Velora/LoadFile/ReadFast.h"
#include "Velora/Sys/Io.h"
#include "Velora/UTF8/Strict.h"

namespace Velora::JSON {

namespace {

// An input without a path is named nowhere in the text.
constexpr std::string_view PARSE_ERROR_TEMPLATE_NO_PATH = "Invalid JSON at [_3]: [_1]";

// ---------------------------------------------------------------- decoding

// Character classes of the decoder.
enum : unsigned char { C_PLAIN = 0, C_QUOTE = 1, C_BACKSLASH = 2, C_CONTROL = 3 };
constexpr auto make_string_classes() {
    std::array<unsigned char, 256> t{};
    for (int i = 0; i < 32; ++i) t[i] = C_CONTROL;
    t['"'] = C_QUOTE;
    t['\\'] = C_BACKSLASH;
    return t;
}
constexpr auto kStringClass = make_string_classes();

// The powers of ten that a double holds exactly.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr std::uint64_t kPow10Int[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
constexpr auto kPow10Int19 = [] {
    std::array<std::uint64_t, 20> t{};
    t[0] = 1;
    for (std::size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 10;
    return t;
}();

__extension__ typedef unsigned __int128 U128;

// Eight bytes at a time where the byte order allows it (a set high bit marks
// the bytes that matter; below the lowest one no marks are false).
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
constexpr bool kWordScan = std::endian::native == std::endian::little;

inline std::uint64_t load8(const char* p) noexcept {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

inline bool is_digit(char c) noexcept { return static_cast<unsigned char>(c - '0') < 10; }

// Marks (in the high half) on the bytes of w that are not decimal digits. A
// carry only comes out of a byte that is no digit, so below the first mark
// none is false.
inline std::uint64_t non_digits(std::uint64_t w) noexcept {
    std::uint64_t x = w ^ (kOnes * '0');  // a digit's byte is now 0 to 9
    return (x | (x + kOnes * 6)) & (kOnes * 0xF0);
}

// The number written by eight digit values, first digit in the lowest byte:
// pairs, then fours, then all eight combined by multiplication.
inline std::uint64_t digits_value(std::uint64_t w) noexcept {
    w = w * 10 + (w >> 8);
    constexpr std::uint64_t mask = 0x000000FF000000FFULL;
    constexpr std::uint64_t mul1 = 100 + (1000000ULL << 32), mul2 = 1 + (10000ULL << 32);
    return (((w & mask) * mul1) + (((w >> 16) & mask) * mul2)) >> 32;
}

// Past a run of spaces (indentation comes in long runs).
inline const char* skip_blanks(const char* p, const char* end) noexcept {
    if constexpr (kWordScan) {
        while (end - p >= 8) {
            std::uint64_t x = load8(p) ^ (kOnes * ' ');
            if (x) return p + __builtin_ctzll(x) / 8;
            p += 8;
        }
    }
    while (p < end && *p == ' ') ++p;
    return p;
}

// Towards the first quote, backslash or control byte of a string.
inline const char* plain_run(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
    // Sixteen bytes a step; a byte is stopped at when it is '"', '\\' or at
    // most 0x1F (unsigned, so UTF-8 bytes pass).
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), last_control = _mm_set1_epi8(0x1F);
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                   _mm_cmpeq_epi8(_mm_min_epu8(v, last_control), v));
        if (int mask = _mm_movemask_epi8(hit)) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    if constexpr (kWordScan) {
        while (end - p >= 8) {
            std::uint64_t w = load8(p);
            std::uint64_t q = w ^ (kOnes * '"'), b = w ^ (kOnes * '\\');
            std::uint64_t hit = ((q - kOnes) & ~q) | ((b - kOnes) & ~b) | ((w - kOnes * 0x20) & ~w);
            hit &= kHighs;
            if (hit) return p + __builtin_ctzll(hit) / 8;
            p += 8;
        }
    }
    return p;
}

struct ParseFailure {
    std::string message;
    std::size_t offset;
};

// What the checking mode makes of a value: nothing.
struct Skipped {};
template <bool Build>
using Made = std::conditional_t<Build, Value, Skipped>;
template <bool Build>
[[gnu::always_inline]] inline Made<Build> made(Value&& v) {
    if constexpr (Build) return std::move(v);
    else return {};
}
// Where the checking mode puts a string's decoded bytes: nowhere.
struct Unbuilt {
    void append(const char*, const char*) noexcept {}
    Unbuilt& operator+=(char) noexcept { return *this; }
};
inline void append_code(std::string& out, unsigned code) { Unicode::append_utf8(out, code); }
inline void append_code(Unbuilt&, unsigned) noexcept {}

class Decoder {
public:
    Decoder(std::string_view text, bool relaxed)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), relaxed_(relaxed) {}

    Value document() {
        return whole([this] { return value<true>(0); });
    }

    // The same checks as document(), nothing built.
    void check() {
        whole([this] { return value<false>(0); });
    }

    // See JSON::select_members.
    std::optional<std::vector<std::pair<std::string, Value>>> select(std::string_view container,
                                                                     std::string_view field,
                                                                     std::span<const std::string_view> wanted);

private:
    // One value and nothing but white space around it.
    template <class Top>
    auto whole(Top top) -> decltype(top()) {
        skip_space();
        if (p_ == end_) fail(begin_ == end_ ? "empty input" : "no value, only white space");
        auto v = top();
        skip_space();
        if (p_ != end_) fail("unexpected text after the value");
        return v;
    }

    [[noreturn]] void fail(std::string msg) { throw ParseFailure{std::move(msg), offset()}; }
    [[noreturn]] void fail_char(const char* expected) {
        if (p_ >= end_) fail(std::string("unexpected end of input, expected ") + expected);
        unsigned char c = static_cast<unsigned char>(*p_);
        char shown[16];
        if (c >= 0x21 && c < 0x7F) std::snprintf(shown, sizeof shown, "'%c'", c);
        else std::snprintf(shown, sizeof shown, "byte 0x%02x", c);
        fail(std::string("unexpected ") + shown + ", expected " + expected);
    }
    std::size_t offset() const noexcept { return static_cast<std::size_t>(p_ - begin_); }

    [[gnu::always_inline]] void skip_space() {
        // Compact text has no space between tokens: one test says so.
        if (p_ < end_ && static_cast<unsigned char>(*p_) > ' ' && *p_ != '#') return;
        while (p_ < end_) {
            char c = *p_;
            if (c == ' ') {
                ++p_;
                p_ = skip_blanks(p_, end_);
            } else if (c == '\n' || c == '\r' || c == '\t') {
                ++p_;
            } else if (c == '#' && relaxed_) {
                while (p_ < end_ && *p_ != '\n') ++p_;
            } else {
                break;
            }
        }
    }

    // An element or member value: texts, the commonest, without a call.
    template <bool Build>
    [[gnu::always_inline]] Made<Build> item(std::size_t depth) {
        if (p_ < end_ && *p_ == '"') {
            ++p_;
            return text_value<Build>();
        }
        return value<Build>(depth);
    }

    // Build: the value; else only its checks (numbers are still converted,
    // for their range).
    template <bool Build>
    Made<Build> value(std::size_t depth) {
        if (p_ >= end_) fail_char("a value");
        switch (*p_) {
            case '{': return object<Build>(depth + 1);
            case '[': return array<Build>(depth + 1);
            case '"':
                ++p_;
                return text_value_apart<Build>();
            case 't': return made<Build>(literal("true", Value(true)));
            case 'f': return made<Build>(literal("false", Value(false)));
            case 'n': return made<Build>(literal("null", Value()));
            default:
                if constexpr (Build) {
                    return number();
                } else {
                    number();
                    return {};
                }
        }
    }

    Value literal(std::string_view word, Value v) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() ||
            std::memcmp(p_, word.data(), word.size()) != 0)
            fail_char("a value");
        p_ += word.size();
        return v;
    }

    void enter(std::size_t depth) {
        if (depth > MAX_DEPTH) fail("nesting deeper than " + std::to_string(MAX_DEPTH) + " levels");
    }

    // Elements are gathered in a buffer kept per level, so that each container
    // is allocated once at its final size.
    template <typename T>
    static T& scratch(std::vector<T>& stack, std::size_t depth) {
        if (stack.size() <= depth) stack.resize(depth + 1);
        return stack[depth];
    }

    // The first elements of an array are held on the C stack: most arrays
    // (a pair of coordinates, a short list of names) end within them and
    // never touch the per-level buffer.
    static constexpr std::size_t kLocalItems = 4;
    struct LocalItems {
        alignas(Value) unsigned char bytes[kLocalItems * sizeof(Value)];
        std::size_t n = 0;
        Value* at(std::size_t i) noexcept { return reinterpret_cast<Value*>(bytes) + i; }
        ~LocalItems() {
            for (std::size_t i = 0; i < n; ++i) at(i)->~Value();
        }
    };

    // The elements of the array at p_ ('['): on() reads each.
    template <class OnElement>
    [[gnu::always_inline]] void each_element(OnElement&& on) {
        ++p_;
        skip_space();
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            return;
        }
        while (true) {
            on();
            skip_space();
            if (p_ < end_ && *p_ == ',') {
                ++p_;
                skip_space();
                if (relaxed_ && p_ < end_ && *p_ == ']') {
                    ++p_;
                    return;
                }
                continue;
            }
            if (p_ < end_ && *p_ == ']') {
                ++p_;
                return;
            }
            fail_char("',' or ']'");
        }
    }

    template <bool Build>
    Made<Build> array(std::size_t depth) {
        enter(depth);
        if constexpr (!Build) {
            each_element([this, depth] { value<false>(depth); });
            return {};
        } else {
            return built_array(depth);
        }
    }

    [[gnu::always_inline]] Value built_array(std::size_t depth) {
        LocalItems local;
        std::size_t mark = 0;
        bool spilled = false;
        each_element([&]() __attribute__((always_inline)) {
            if (local.n < kLocalItems) {
                new (local.at(local.n)) Value(value<true>(depth));
                ++local.n;
            } else {
                if (!spilled) {
                    auto& items = scratch(list_items_, depth);
                    mark = items.size();
                    for (std::size_t i = 0; i < kLocalItems; ++i) items.push_back(std::move(*local.at(i)));
                    spilled = true;
                }
                Value v = value<true>(depth);
                list_items_[depth].push_back(std::move(v));
            }
        });
        if (!spilled)
            return Value(List(std::make_move_iterator(local.at(0)), std::make_move_iterator(local.at(local.n))));
        auto& items = list_items_[depth];
        List out(std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(mark)),
                 std::make_move_iterator(items.end()));
        items.resize(mark);
        return Value(std::move(out));
    }

    // The members of the object at p_ ('{'): on(key) is called with p_ at
    // each value, which it reads. A key with escapes lives in key_texts_
    // until the caller drops it (drop_key_texts).
    template <class OnMember>
    [[gnu::always_inline]] void each_member(OnMember&& on) {
        ++p_;
        skip_space();
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            return;
        }
        while (true) {
            if (p_ >= end_ || *p_ != '"') fail_char("a string key");
            ++p_;
            std::string_view key = key_text();
            // Compact text has the separators right after the key and the value.
            if (p_ >= end_ || *p_ != ':') {
                skip_space();
                if (p_ >= end_ || *p_ != ':') fail_char("':'");
            }
            ++p_;
            skip_space();
            on(key);
            if (p_ >= end_ || (*p_ != ',' && *p_ != '}')) skip_space();
            if (p_ < end_ && *p_ == ',') {
                ++p_;
                skip_space();
                if (relaxed_ && p_ < end_ && *p_ == '}') {
                    ++p_;
                    return;
                }
                continue;
            }
            if (p_ < end_ && *p_ == '}') {
                ++p_;
                return;
            }
            fail_char("',' or '}'");
        }
    }

    void drop_key_texts(std::size_t texts_mark) {
        if (key_texts_count_ != texts_mark) {
            key_texts_.resize(texts_mark);
            key_texts_count_ = texts_mark;
        }
    }

    template <bool Build>
    Made<Build> object(std::size_t depth) {
        enter(depth);
        if constexpr (!Build) {
            std::size_t texts_mark = key_texts_count_;
            each_member([this, depth](std::string_view) { item<false>(depth); });
            drop_key_texts(texts_mark);
            return {};
        } else {
            return built_object(depth);
        }
    }

    [[gnu::always_inline]] Value built_object(std::size_t depth) {
        std::size_t mark = scratch(pending_, depth).size();
        std::size_t texts_mark = key_texts_count_;
        each_member([&](std::string_view key) __attribute__((always_inline)) {
            Value v = item<true>(depth);
            scratch(pending_, depth).emplace_back(key, std::move(v));
        });
        // Each key is made once, where the map keeps it.
        auto& pending = pending_[depth];
        if (pending.size() == mark) return Value(Map());
        std::span<Pending> e(pending.data() + mark, pending.size() - mark);
        Map m;
        if (e.size() > 1 && has_repeated_key<Pending>(e)) {
            // The first position of a key with its last value.
            for (auto& [k, v] : e) m.set(std::string(k), std::move(v));
        } else {
            Map::Entries out;
            out.reserve(e.size());
            for (auto& [k, v] : e) out.emplace_back(std::piecewise_construct, std::forward_as_tuple(k),
                                                    std::forward_as_tuple(std::move(v)));
            m = Map::from_distinct(std::move(out));
        }
        pending.resize(mark);
        drop_key_texts(texts_mark);
        return Value(std::move(m));
    }

    // An object's member while its object is read: the key is a part of the
    // input, or of key_texts_ when it had escapes.
    struct Pending {
        Pending() = default;
        Pending(std::string_view k, Value v) noexcept : key(k), value(std::move(v)) {}
        std::string_view key;
        Value value;
    };
    static std::string_view key_of(const Pending& p) noexcept { return p.key; }
    static std::string_view key_of(std::string_view k) noexcept { return k; }

    template <class E>
    bool has_repeated_key(std::span<const E> e) {
        if (e.size() <= 16) {
            for (std::size_t i = 1; i < e.size(); ++i)
                for (std::size_t j = 0; j < i; ++j)
                    if (key_of(e[i]) == key_of(e[j])) return true;
            return false;
        }
        // Keys alike at both ends and in length (which no ordinary document
        // has many of) would all meet in the quick hash: past a bound on the
        // steps taken, the whole key is hashed instead.
        if (auto found = repeated_key_search(e, quick_key_hash, 8 * e.size() + 256)) return *found;
        return *repeated_key_search(e, whole_key_hash, static_cast<std::size_t>(-1));
    }

    // Open addressing in a table kept across maps: no allocation per key. A
    // slot holds the top 24 bits of the key's hash and its entry's index + 1,
    // so keys meet in full only when their hashes do. Nothing when the steps
    // exceed the bound.
    static constexpr std::uint64_t kTagMask = ~((std::uint64_t{1} << 40) - 1);
    template <class E, typename Hash>
    std::optional<bool> repeated_key_search(std::span<const E> e, Hash hash, std::size_t bound) {
        std::size_t cap = 64;
        while (cap < e.size() * 2) cap <<= 1;
        seen_.assign(cap, 0);
        std::size_t steps = 0;
        for (std::size_t i = 0; i < e.size(); ++i) {
            std::uint64_t h = hash(key_of(e[i]));
            std::uint64_t tag = h & kTagMask;
            std::size_t at = static_cast<std::size_t>(h) & (cap - 1);
            for (; seen_[at]; at = (at + 1) & (cap - 1)) {
                if (++steps > bound) return std::nullopt;
                if ((seen_[at] & kTagMask) == tag &&
                    key_of(e[(seen_[at] & ~kTagMask) - 1]) == key_of(e[i]))
                    return true;
            }
            seen_[at] = tag | (i + 1);
        }
        return false;
    }

    // Length, first and last eight bytes, mixed by one wide product: a few
    // instructions whatever the key's length (token digests are 128 bytes).
    static std::uint64_t quick_key_hash(std::string_view k) noexcept {
        std::size_t n = k.size();
        const char* p = k.data();
        std::uint64_t a = 0, b = 0;
        if (n >= 8) {
            a = load8(p);
            b = load8(p + n - 8);
        } else if (n >= 4) {
            std::uint32_t x, y;
            std::memcpy(&x, p, 4);
            std::memcpy(&y, p + n - 4, 4);
            a = x;
            b = y;
        } else if (n) {
            a = static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[n / 2]) << 8 |
                static_cast<std::uint64_t>(static_cast<unsigned char>(p[n - 1])) << 16;
        }
        U128 m = U128{a ^ 0x9E3779B97F4A7C15ULL} * (b ^ 0xBF58476D1CE4E5B9ULL ^ n);
        std::uint64_t h = static_cast<std::uint64_t>(m) ^ static_cast<std::uint64_t>(m >> 64);
        return h * 0x94D049BB133111EBULL;
    }

    static std::uint64_t whole_key_hash(std::string_view k) noexcept {
        std::uint64_t h = std::hash<std::string_view>{}(k);
        return h ^ (h << 32) ^ (h >> 29) * 0x9E3779B97F4A7C15ULL;
    }

    int hex4() {
        if (end_ - p_ < 4) fail("a \\u escape needs four hexadecimal digits");
        int v = 0;
        for (int i = 0; i < 4; ++i) {
            char c = p_[i];
            int d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else fail("a \\u escape needs four hexadecimal digits");
            v = v * 16 + d;
        }
        p_ += 4;
        return v;
    }

    // After the opening quote: past a string without escapes (nearly all),
    // and true; else false, p_ at or before its first escape.
    bool plain_string() {
        p_ = plain_run(p_, end_);
        while (p_ < end_ && kStringClass[static_cast<unsigned char>(*p_)] == C_PLAIN) ++p_;
        if (p_ < end_ && *p_ == '"') {
            ++p_;
            return true;
        }
        return false;
    }

    // After the opening quote; leaves p_ after the closing quote. A text
    // without escapes is made in one step from the input, in its value.
    template <bool Build>
    [[gnu::always_inline]] Made<Build> text_value() {
        const char* run = p_;
        if constexpr (Build) {
            if (plain_string()) return Value(std::string_view(run, static_cast<std::size_t>(p_ - 1 - run)));
            std::string out;
            escaped_string(out, run);
            return Value(std::move(out));
        } else {
            if (!plain_string()) {
                Unbuilt out;
                escaped_string(out, run);
            }
            return {};
        }
    }

    // The same out of line, so that value() stays small for numbers.
    template <bool Build>
    [[gnu::noinline]] Made<Build> text_value_apart() {
        return text_value<Build>();
    }

    // A key, after its opening quote: a part of the input when it has no
    // escapes, else its text kept until its object is made.
    std::string_view key_text() {
        const char* run = p_;
        if (plain_string()) return {run, static_cast<std::size_t>(p_ - 1 - run)};
        std::string& out = key_texts_.emplace_back();
        ++key_texts_count_;
        escaped_string(out, run);
        return out;
    }

    // The rest of a string from run, p_ at or before its first escape.
    template <class Out>
    [[gnu::noinline]] void escaped_string(Out& out, const char* run) {
        while (true) {
            // Plain bytes are copied in runs.
            p_ = plain_run(p_, end_);
            while (p_ < end_ && kStringClass[static_cast<unsigned char>(*p_)] == C_PLAIN) ++p_;
            if (p_ >= end_) fail("unterminated string");
            unsigned char cls = kStringClass[static_cast<unsigned char>(*p_)];
            if (cls == C_QUOTE) {
                out.append(run, p_);
                ++p_;
                return;
            }
            if (cls == C_CONTROL) {
                if (*p_ == '\t' && relaxed_) {
                    ++p_;
                    continue;
                }
                fail("unescaped control character in a string");
            }
            out.append(run, p_);
            ++p_;  // the backslash
            if (p_ >= end_) fail("unterminated string");
            char c = *p_++;
            switch (c) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    unsigned code = static_cast<unsigned>(hex4());
                    if ((code & 0xFC00) == 0xDC00) fail("tail surrogate without a lead");
                    if ((code & 0xFC00) == 0xD800) {
                        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
                            fail("lead surrogate without a tail");
                        p_ += 2;
                        unsigned tail = static_cast<unsigned>(hex4());
                        if ((tail & 0xFC00) != 0xDC00) fail("lead surrogate without a tail");
                        code = 0x10000 + ((code - 0xD800) << 10) + (tail - 0xDC00);
                    }
                    append_code(out, code);
                    break;
                }
                default: --p_; fail_char("an escape character");
            }
            run = p_;
        }
    }

    // The usual shapes first: an integer part of at most 16 digits and a
    // fraction of at most 16, 19 digits in all, no exponent, read by whole
    // words with no step back; anything else (and the last bytes of the
    // input, where a word would reach past it) is read by number_in_full().
    [[gnu::always_inline]] Value number() {
        if constexpr (kWordScan) {
            if (end_ - p_ >= 40) [[likely]] {
                const char* p = p_;
                bool negative = *p == '-';
                p += negative;
                std::uint64_t mant;
                int digits = leading_digits(p, mant);
                // None, a leading zero before more digits, or more than 16.
                if (digits == 0 || digits > 16 || (*p == '0' && digits > 1)) return number_in_full();
                p += digits;
                if (*p == '.') {
                    std::uint64_t frac;
                    int fraction = leading_digits(p + 1, frac);
                    if (fraction == 0 || fraction > 16 || digits + fraction > 19) return number_in_full();
                    const char* after = p + 1 + fraction;
                    if (*after == 'e' || *after == 'E') return number_in_full();
                    mant = mant * kPow10Int19[fraction] + frac;
                    double d;
                    if (!quick_double(mant, -fraction, negative, d)) return number_in_full();
                    p_ = after;
                    return Value(d);
                }
                if (*p == 'e' || *p == 'E') return number_in_full();
                p_ = p;
                return Value(negative ? static_cast<std::int64_t>(0 - mant) : static_cast<std::int64_t>(mant));
            }
        }
        return number_in_full();
    }

    // The digits at p (up to 16, two words; 17 means more): their count, and
    // their value when there are at most 16.
    [[gnu::always_inline]] static int leading_digits(const char* p, std::uint64_t& value) noexcept {
        std::uint64_t w = load8(p);
        std::uint64_t marks = non_digits(w);
        w -= kOnes * '0';
        if (marks) {
            int n = __builtin_ctzll(marks) / 8;
            value = n ? digits_value(w << (64 - 8 * n)) : 0;
            return n;
        }
        std::uint64_t w2 = load8(p + 8);
        std::uint64_t marks2 = non_digits(w2);
        w2 -= kOnes * '0';
        if (!marks2) return 17;
        int n = __builtin_ctzll(marks2) / 8;
        value = digits_value(w) * kPow10Int[n] + (n ? digits_value(w2 << (64 - 8 * n)) : 0);
        return 8 + n;
    }

    // One pass over the number: the first 19 significant digits are gathered
    // as they are checked, so most doubles need no second reading. The cursor
    // is local (p_ is set again before any failure and at the end).
    [[gnu::noinline]] Value number_in_full() {
        const char* const start = p_;
        const char* p = p_;
        auto fail_at = [&](const char* at, const char* expected) {
            p_ = at;
            fail_char(expected);
        };
        bool negative = *p == '-';
        p += negative;
        if (p >= end_ || !is_digit(*p)) fail_at(start, "a value");
        std::uint64_t mant = 0;
        int kept = 0;            // digits in mant (a fraction's leading zeros excluded)
        std::int64_t scale = 0;  // the power of ten of mant's last digit
        bool exact = true;       // whether every digit past the kept ones is zero
        std::size_t int_digits = 1;
        if (*p == '0') {
            ++p;
            if (p < end_ && is_digit(*p)) {
                p_ = p;
                fail("a number may not have leading zeros");
            }
        } else {
            const char* first = p;
            p = digit_run(p, mant, kept, exact);
            int_digits = static_cast<std::size_t>(p - first);
            scale = static_cast<std::int64_t>(int_digits) - kept;
        }
        bool integral = true;
        if (p < end_ && *p == '.') {
            integral = false;
            ++p;
            if (p >= end_ || !is_digit(*p)) fail_at(p, "a digit after the decimal point");
            if (mant == 0) {
                const char* zeros = p;
                while (p < end_ && *p == '0') ++p;
                scale -= p - zeros;
            }
            int before = kept;
            p = digit_run(p, mant, kept, exact);
            scale -= kept - before;
        }
        if (p < end_ && (*p == 'e' || *p == 'E')) {
            integral = false;
            ++p;
            bool eneg = false;
            if (p < end_ && (*p == '+' || *p == '-')) eneg = *p++ == '-';
            if (p >= end_ || !is_digit(*p)) fail_at(p, "a digit in the exponent");
            // Held far beyond any exponent that can matter, and beyond the
            // leading zeros a text can have, so the sum keeps its sign.
            std::int64_t e = 0;
            for (; p < end_ && is_digit(*p); ++p)
                if (e < 1000000000000000) e = e * 10 + (*p - '0');
            scale += eneg ? -e : e;
        }
        p_ = p;
        if (integral && int_digits <= 19) {
            if (!negative && mant <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return Value(static_cast<std::int64_t>(mant));
            if (negative && mant <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
                return Value(static_cast<std::int64_t>(0 - mant));
        }
        double d = 0;
        if (exact) {
            if (quick_double(mant, scale, negative, d)) return Value(d);
        } else {
            // Digits past the 19th that are not all zero put the value strictly
            // between mant and mant + 1 units: when both round alike, so does it.
            double up;
            if (Decimal::to_double(mant, scale, negative, d) && Decimal::to_double(mant + 1, scale, negative, up) &&
                d == up)
                return Value(d);
        }
        auto r = std::from_chars(start, p, d);
        if (r.ec == std::errc::result_out_of_range) {
            // Overflow to infinity is refused; underflow reads as (signed) zero.
            // Out of range, a value of 1 or more can only be too large.
            if (kept + scale > 0) {
                p_ = start;
                fail("number out of range");
            }
            d = negative ? -0.0 : 0.0;
        } else if (r.ec != std::errc() || r.ptr != p) {
            p_ = start;
            fail("malformed number");
        }
        return Value(d);
    }

    // Reads the run of digits at p (maybe none) into mant while it holds fewer
    // than 19; later digits only clear exact unless they are zeros. Returns
    // the end of the run.
    const char* digit_run(const char* p, std::uint64_t& mant, int& kept, bool& exact) const noexcept {
        if constexpr (kWordScan) {
            while (end_ - p >= 8) {
                std::uint64_t w = load8(p);
                std::uint64_t marks = non_digits(w);
                w -= kOnes * '0';  // a borrow only comes out of a byte that is no digit
                if (!marks) {
                    if (kept > 11) break;
                    mant = mant * 100000000 + digits_value(w);
                    kept += 8;
                    p += 8;
                    continue;
                }
                int n = __builtin_ctzll(marks) / 8;
                if (kept + n > 19) break;
                if (n) {
                    // The n digits to the top, zero digits below them.
                    mant = mant * kPow10Int[n] + digits_value(w << (64 - 8 * n));
                    p += n;
                }
                kept += n;
                return p;
            }
        }
        for (; p < end_ && is_digit(*p); ++p) {
            if (kept < 19) {
                mant = mant * 10 + static_cast<unsigned>(*p - '0');
                ++kept;
            } else {
                exact &= *p == '0';
            }
        }
        return p;
    }

    // mant * 10^scale correctly rounded, when that is cheap to get exactly.
    static bool quick_double(std::uint64_t mant, std::int64_t scale, bool neg, double& out) noexcept {
        if (mant == 0) {
            out = neg ? -0.0 : 0.0;
            return true;
        }
        if (mant <= (std::uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
            // Both operands exact: one correctly rounded operation.
            double d = static_cast<double>(mant);
            d = scale < 0 ? d / kPow10[-scale] : d * kPow10[scale];
            out = neg ? -d : d;
            return true;
        }
        return Decimal::to_double(mant, scale, neg, out);
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    bool relaxed_;
    // From the pool: grown through malloc, parse after parse, they made it
    // merge all the small text buffers the previous document had freed.
    std::vector<std::vector<Value, Memory::Pool::Allocator<Value>>> list_items_;
    std::vector<std::vector<Pending, Memory::Pool::Allocator<Pending>>> pending_;
    // Keys with escapes, decoded (a deque: their places never move).
    std::deque<std::string> key_texts_;
    std::size_t key_texts_count_ = 0;  // its size, without its arithmetic
    std::vector<std::uint64_t, Memory::Pool::Allocator<std::uint64_t>> seen_;  // 0: free
    std::vector<std::string_view, Memory::Pool::Allocator<std::string_view>> container_keys_;
};

// One pass in the checking mode, but for the three outer levels of the shape
// looked for: the top-level object, the container's members (their keys
// gathered for the repeated-key test) and each member's `field`. A chosen
// member's value is then decoded from its own part of the text.
std::optional<std::vector<std::pair<std::string, Value>>> Decoder::select(std::string_view container,
                                                                          std::string_view field,
                                                                          std::span<const std::string_view> wanted) {
    bool plain = true;  // whether the shape is the one looked for
    std::vector<unsigned char> taken(wanted.size(), 0);
    std::size_t left = wanted.size();
    struct Chosen {
        std::string key;
        const char* from;
        const char* to;
    };
    std::vector<Chosen> chosen;
    std::string name_text;
    container_keys_.clear();
    whole([&] {
        if (*p_ != '{') {
            plain = false;
            return value<false>(0);
        }
        enter(1);
        std::size_t top_texts = key_texts_count_;
        int containers = 0;
        each_member([&](std::string_view key) {
            if (key != container) return (void)item<false>(1);
            if (++containers > 1 || p_ >= end_ || *p_ != '{') {
                plain = false;
                return (void)item<false>(1);
            }
            enter(2);
            std::size_t container_texts = key_texts_count_;
            each_member([&](std::string_view member) {
                container_keys_.push_back(member);
                if (p_ >= end_ || *p_ != '{') return (void)item<false>(2);
                const char* from = p_;
                enter(3);
                std::size_t record_texts = key_texts_count_;
                int fields = 0;
                bool is_text = false;
                std::string_view name;  // a part of the input, or of name_text when it had escapes
                each_member([&](std::string_view k) {
                    if (k != field) return (void)item<false>(3);
                    ++fields;
                    is_text = p_ < end_ && *p_ == '"';
                    if (!is_text) return (void)item<false>(3);
                    ++p_;
                    const char* run = p_;
                    if (plain_string()) {
                        name = {run, static_cast<std::size_t>(p_ - 1 - run)};
                    } else {
                        name_text.clear();
                        escaped_string(name_text, run);
                        name = name_text;
                    }
                });
                drop_key_texts(record_texts);
                if (fields > 1) plain = false;
                if (!plain || left == 0 || !is_text) return;
                bool first = false;
                for (std::size_t i = 0; i < wanted.size(); ++i) {
                    if (taken[i] || wanted[i] != name) continue;
                    taken[i] = 1;
                    --left;
                    first = true;
                }
                if (first) chosen.push_back({std::string(member), from, p_});
            });
            if (plain && container_keys_.size() > 1 &&
                has_repeated_key(std::span<const std::string_view>(container_keys_.data(), container_keys_.size())))
                plain = false;
            container_keys_.clear();
            drop_key_texts(container_texts);
        });
        drop_key_texts(top_texts);
        if (containers == 0) plain = false;
        return Skipped{};
    });
    if (!plain) return std::nullopt;
    std::vector<std::pair<std::string, Value>> out;
    out.reserve(chosen.size());
    // The whole text passed: each part is a whole value, no deeper than it was there.
    for (auto& c : chosen)
        out.emplace_back(std::move(c.key),
                         Decoder(std::string_view(c.from, static_cast<std::size_t>(c.to - c.from)), relaxed_).document());
    return out;
}


std::string position_text(std::string_view text, std::size_t offset) {
    std::size_t line = 1, col = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') ++line, col = 1;
        else ++col;
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(col) + " (byte " +
           std::to_string(offset) + ")";
}

// The error holds the one copy of the input it is given (moved in, never copied).
// Its text comes from a template of its own, so that it is the same whether or
// not the type was registered: the input is never part of it. The parameters
// are in the order of the templates' [_1] to [_3], the input last.
[[noreturn]] void raise_parse_error(std::string message, std::string_view path, Value input,
                                    std::string position) {
    Map params;
    params.reserve(4);
    params.append_new(std::string(PARSE_ERROR_MESSAGE), Value(std::move(message)));
    params.append_new(std::string(PARSE_ERROR_PATH), path.empty() ? Value() : Value(path));
    params.append_new(std::string(PARSE_ERROR_POSITION), Value(std::move(position)));
    params.append_new(std::string(PARSE_ERROR_INPUT), std::move(input));
    throw Exception::create(PARSE_ERROR_TYPE, std::move(params),
                            path.empty() ? PARSE_ERROR_TEMPLATE_NO_PATH : PARSE_ERROR_TEMPLATE);
}

// Runs `step` on a decoder of text, a failure raised as the parse error.
template <class Step>
auto decoding(std::string_view text, std::string_view path, bool relaxed, Step step) {
    try {
        Decoder d(text, relaxed);
        return step(d);
    } catch (ParseFailure& f) {
        raise_parse_error(std::move(f.message), path, Value(text), position_text(text, f.offset));
    }
}

Value load_text(std::string& text, std::string_view path, bool relaxed) {
    if (text.find("\\u") != std::string::npos) Unicode::replace_unicode_escapes_with_utf8(text);
    return detail::_decode(text, path, relaxed);
}

}  // namespace

// A text of our own: on failure it becomes the error's input itself.
Value detail::load_owned(std::string&& text, std::string_view path, bool relaxed) {
    if (text.find("\\u") != std::string::npos) Unicode::replace_unicode_escapes_with_utf8(text);
    std::optional<ParseFailure> failure;
    try {
        return Decoder(text, relaxed).document();
    } catch (ParseFailure& f) {
        failure.emplace(std::move(f));
    }
    std::string position = position_text(text, failure->offset);
    raise_parse_error(std::move(failure->message), path, Value(std::move(text)), std::move(position));
}

namespace {

Value load_view(std::string_view text, std::string_view path, bool relaxed) {
    if (text.find("\\u") != std::string_view::npos) {
        std::string copy(text);
        return load_text(copy, path, relaxed);
    }
    return detail::_decode(text, path, relaxed);
}

// ---------------------------------------------------------------- encoding

constexpr auto make_escape_table() {
    std::array<char, 256> t{};  // 0: as is; 'u': \u00XX; else the short escape
    for (int i = 0; i < 32; ++i) t[i] = 'u';
    t['\b'] = 'b';
    t['\f'] = 'f';
    t['\n'] = 'n';
    t['\r'] = 'r';
    t['\t'] = 't';
    t['"'] = '"';
    t['\\'] = '\\';
    return t;
}
constexpr auto kEscape = make_escape_table();

// The digits of v < 10^8 as the values 0 to 9 of eight bytes, first digit
// lowest (leading zeros kept): four 2-digit lanes, then eight 1-digit lanes,
// each division done by a product.
inline std::uint64_t digit_lanes(std::uint32_t v) noexcept {
    std::uint64_t x = v / 10000 | std::uint64_t{v % 10000} << 32;
    std::uint64_t q = ((x * 10486) >> 20) & 0x0000007F0000007FULL;  // x / 100 in each lane below 10^4
    x = q | (x - q * 100) << 16;
    q = ((x * 103) >> 10) & 0x000F000F000F000FULL;  // x / 10 in each lane below 100
    return q | (x - q * 10) << 8;
}

// v in decimal at w; the end. Up to 24 bytes from w may be written.
inline char* write_decimal(std::uint64_t v, char* w) noexcept {
    if constexpr (!kWordScan) return std::to_chars(w, w + 24, v).ptr;
    if (v < 100000000) {
        std::uint64_t x = digit_lanes(static_cast<std::uint32_t>(v));
        int skip = v ? __builtin_ctzll(x) / 8 : 7;  // leading zero digits
        x = (x + kOnes * '0') >> (8 * skip);
        std::memcpy(w, &x, 8);
        return w + 8 - skip;
    }
    w = write_decimal(v / 100000000, w);
    std::uint64_t x = digit_lanes(static_cast<std::uint32_t>(v % 100000000)) + kOnes * '0';
    std::memcpy(w, &x, 8);
    return w + 8;
}

// The shortest form of a non-integral double between 1e-3 and 1e15, in the
// fixed notation std::to_chars picks for it, in exact integer arithmetic:
// d = M / 2^sh, and the fewest fraction digits k whose nearest integer m to
// d * 10^k lies within half a unit in the last place of d. Null for other
// numbers, and for ties and interval bounds, which std::to_chars settles.
char* short_fixed(double d, char* w) noexcept {
    double a = std::fabs(d);
    if (!(a >= 1e-3 && a < 1e15) || a == std::floor(a)) return nullptr;
    std::uint64_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    std::uint64_t frac = bits & ((std::uint64_t{1} << 52) - 1);
    if (frac == 0) return nullptr;  // a power of two: the interval below is narrower
    std::uint64_t mant = frac | (std::uint64_t{1} << 52);
    int sh = 1075 - static_cast<int>(bits >> 52);
    const U128 one = U128{1} << sh, half = one >> 1, mask = one - 1;
    static constexpr auto p10 = [] {
        std::array<U128, 21> t{};
        t[0] = 1;
        for (std::size_t k = 1; k < t.size(); ++k) t[k] = t[k - 1] * 10;
        return t;
    }();
    // Whether k digits suffice (if k does, so does k + 1): -1 for a tie or a bound.
    U128 m = 0;
    auto fits = [&](int k) {
        U128 x = U128{mant} * p10[k];
        m = x >> sh;
        U128 r = x & mask;
        if (r == half) return -1;
        if (r > half) {
            ++m;
            r = one - r;
        }
        if (2 * r == p10[k]) return -1;
        return 2 * r < p10[k] ? 1 : 0;
    };
    // The search starts next to the 17 significant digits that always
    // suffice: most doubles read from text need 16 or 17, and the tests of
    // 17 - 1 and 17 - 2 digits settle those. Any start in [2, 20] is correct,
    // since fitting is monotone in k.
    int top = 17;  // fraction digits of 17 significant digits
    if (a >= 1) {
        int int_digits = 1;
        while (int_digits < 16 && a >= kPow10[int_digits]) ++int_digits;
        top -= int_digits;
    } else {
        top += (a < 0.1) + (a < 0.01);
    }
    if (top < 2) top = 2;
    int lo = 1, hi = top;
    for (int k = top - 1; k >= top - 2 && k >= lo; --k) {
        int f = fits(k);
        if (f < 0) return nullptr;
        if (!f) {
            lo = k + 1;
            break;
        }
        hi = k;
    }
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        int f = fits(mid);
        if (f < 0) return nullptr;
        if (f) hi = mid;
        else lo = mid + 1;
    }
    int k = lo;
    if (fits(k) != 1) return nullptr;
    char digits[32];
    int n = static_cast<int>(write_decimal(static_cast<std::uint64_t>(m), digits) - digits);
    if (std::signbit(d)) *w++ = '-';
    if (n > k) {
        std::memcpy(w, digits, static_cast<std::size_t>(n - k));
        w += n - k;
        *w++ = '.';
        std::memcpy(w, digits + n - k, static_cast<std::size_t>(k));
        return w + k;
    }
    *w++ = '0';
    *w++ = '.';
    std::memset(w, '0', static_cast<std::size_t>(k - n));
    w += k - n;
    std::memcpy(w, digits, static_cast<std::size_t>(n));
    return w + n;
}

class Encoder {
public:
    explicit Encoder(detail::EncoderOptions o) : opt_(o) {}

    ~Encoder() {
        if (!direct_) std::free(buf_);
    }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // The text in a string of exactly its length. Once a text passes
    // kMeasureAt, the whole value is measured, and when its length is known
    // (no objects, few doubles) the rest is written straight into the string:
    // a copy from a buffer of its own would hold the text twice. (Below, the
    // walk would cost more than the copy.) Otherwise the buffer's slack,
    // however large, stays with the buffer.
    std::string run(const Value& v) {
        root_ = &v;
        value(v, 0);
        if (opt_.pretty) put('\n');
        if (!direct_) return std::string(buf_, len_);
        out_.resize(len_);
        if (out_.capacity() - len_ >= 64) out_.shrink_to_fit();
        return std::move(out_);
    }

private:
    [[noreturn]] static void fail(const std::string& msg) {
        throw PlainError("Velora::JSON cannot encode this value: " + msg);
    }
    [[noreturn]] static void too_deep() {
        fail("nesting deeper than " + std::to_string(MAX_DEPTH) + " levels");
    }

    // The output grows by doubling, as it is needed, and is never filled
    // ahead (realloc moves big buffers by remapping their pages); len_ bytes
    // of it are used.
    [[gnu::always_inline]] char* room(std::size_t n) {
        if (cap_ - len_ < n) [[unlikely]] grow(n);
        return buf_ + len_;
    }
    [[gnu::noinline]] void grow(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / 2 - len_) throw std::bad_alloc();
        if (!measured_ && len_ + n > kMeasureAt && write_directly(n)) return;
        std::size_t cap = std::max({cap_ * 2, len_ + n, std::size_t{256}});
        if (direct_) {
            out_.resize(cap);
            buf_ = out_.data();
            cap_ = cap;
            return;
        }
        void* p = std::realloc(buf_, cap);
        if (!p) throw std::bad_alloc();
        buf_ = static_cast<char*>(p);
        cap_ = cap;
    }
    [[gnu::always_inline]] void put(char c) {
        if (len_ == cap_) [[unlikely]] grow(1);
        buf_[len_++] = c;
    }
    [[gnu::always_inline]] void put(const char* p, std::size_t n) {
        std::memcpy(room(n), p, n);
        len_ += n;
    }
    void put(std::string_view s) { put(s.data(), s.size()); }

    void newline(std::size_t depth) {
        char* p = room(1 + depth * 3);
        *p = '\n';
        std::memset(p + 1, ' ', depth * 3);
        len_ += 1 + depth * 3;
    }

    void value(const Value& v, std::size_t depth) {
        switch (v.kind()) {
            case Value::Kind::Absent: put("null", 4); return;
            case Value::Kind::Bool:
                if (v.as_bool()) put("true", 4);
                else put("false", 5);
                return;
            case Value::Kind::Int: {
                char* p = room(32);
                std::int64_t i = v.as_int();
                std::uint64_t u = static_cast<std::uint64_t>(i);
                if (i < 0) {
                    *p++ = '-';
                    u = 0 - u;
                }
                len_ = static_cast<std::size_t>(write_decimal(u, p) - buf_);
                return;
            }
            case Value::Kind::Double: number(v.as_double()); return;
            case Value::Kind::String: string(v.as_string()); return;
            case Value::Kind::Array: {
                if (depth >= MAX_DEPTH) too_deep();
                const List& l = v.as_list();
                put('[');
                if (l.empty()) {
                    put(']');
                    return;
                }
                bool first = true;
                for (const auto& e : l) {
                    if (!first) put(',');
                    first = false;
                    if (opt_.pretty) newline(depth + 1);
                    value(e, depth + 1);
                }
                if (opt_.pretty) newline(depth);
                put(']');
                return;
            }
            case Value::Kind::Dict: {
                if (depth >= MAX_DEPTH) too_deep();
                const Map& m = v.as_map();
                put('{');
                if (m.empty()) {
                    put('}');
                    return;
                }
                bool first = true;
                if (opt_.canonical) {
                    std::vector<const Map::Entry*> sorted;
                    sorted.reserve(m.size());
                    for (const auto& e : m) sorted.push_back(&e);
                    std::sort(sorted.begin(), sorted.end(),
                              [](const Map::Entry* a, const Map::Entry* b) { return a->first < b->first; });
                    for (const auto* e : sorted) member(*e, depth, first);
                } else {
                    for (const auto& e : m) member(e, depth, first);
                }
                if (opt_.pretty) newline(depth);
                put('}');
                return;
            }
            case Value::Kind::Object: {
                if (depth >= MAX_DEPTH) too_deep();
                value(v.object_ptr()->to_json(), depth + 1);
                return;
            }
        }
    }

    void member(const Map::Entry& e, std::size_t depth, bool& first) {
        if (!first) put(',');
        first = false;
        if (opt_.pretty) newline(depth + 1);
        string(e.first);
        if (opt_.pretty) put(" : ", 3);
        else put(':');
        value(e.second, depth + 1);
    }

    void number(double d) {
        if (!std::isfinite(d)) fail("the number " + Value(d).to_string() + " has no JSON form");
        char* p = room(40);
        len_ = static_cast<std::size_t>(write_double(d, p) - buf_);
    }

    // The shortest form that reads back exactly; "1e+21" is written "1e21",
    // and an integral double keeps a fraction so that it reads back as one.
    // Up to 40 bytes from p may be written; the end.
    static char* write_double(double d, char* p) noexcept {
        if (char* w = short_fixed(d, p)) return w;
        char* end = std::to_chars(p, p + 32, d).ptr;
        bool point_or_exp = false;
        char* w = p;
        for (char* q = p; q < end; ++q) {
            if (*q == '.' || *q == 'e') point_or_exp = true;
            if (*q != '+') *w++ = *q;
        }
        if (!point_or_exp) {
            *w++ = '.';
            *w++ = '0';
        }
        return w;
    }

    void string(const std::string& s) {
        const char* p = s.data();
        const char* end = p + s.size();
        // The quotes and the text as it is, 16 more for the short form below;
        // each escape asks for its own room (a text is sized by what it needs,
        // not by the six bytes a byte can take at worst).
        char* w = room(s.size() + 18);
#if defined(__SSE2__)
        // A short text (most keys) in one step: a std::string's bytes always
        // lie in at least 16 readable ones (its inner buffer, or a block of
        // more than 15), of which those past the end are masked off.
        if (s.size() < 16) {
            const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'),
                          last_control = _mm_set1_epi8(0x1F);
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                       _mm_cmpeq_epi8(_mm_min_epu8(v, last_control), v));
            unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit)) & ((1u << s.size()) - 1);
            if (!mask) {
                *w = '"';
                _mm_storeu_si128(reinterpret_cast<__m128i*>(w + 1), v);
                w[1 + s.size()] = '"';
                len_ += s.size() + 2;
                return;
            }
        }
#endif
        *w++ = '"';
        while (p < end) {
            // The bytes written as they are go in runs; the scan stops at the
            // same bytes the table escapes.
            const char* run = p;
            p = plain_run(p, end);
            while (p < end && !kEscape[static_cast<unsigned char>(*p)]) ++p;
            std::memcpy(w, run, static_cast<std::size_t>(p - run));
            w += p - run;
            if (p == end) break;
            // This escape, the rest as it is, and the closing quote.
            std::size_t at = static_cast<std::size_t>(w - buf_);
            if (cap_ - at < static_cast<std::size_t>(end - p) + 7) [[unlikely]] {
                len_ = at;
                w = room(static_cast<std::size_t>(end - p) + 7);
            }
            char e = kEscape[static_cast<unsigned char>(*p)];
            *w++ = '\\';
            if (e == 'u') {
                static constexpr char hex[] = "0123456789abcdef";
                unsigned char c = static_cast<unsigned char>(*p);
                *w++ = 'u';
                *w++ = '0';
                *w++ = '0';
                *w++ = hex[c >> 4];
                *w++ = hex[c & 15];
            } else {
                *w++ = e;
            }
            ++p;
        }
        *w++ = '"';
        len_ = static_cast<std::size_t>(w - buf_);
    }

    // Moves what is written to a string of the whole text's length, which
    // the rest is written into; false when the length is not known.
    bool write_directly(std::size_t n) {
        measured_ = true;
        Measure m;
        measure(*root_, 0, m);
        std::size_t total = m.bytes + opt_.pretty + kHeadroom;  // pretty ends with a newline
        if (m.unknown || total < len_ + n) return false;
        out_.resize(total);
        if (len_) std::memcpy(out_.data(), buf_, len_);  // nothing yet: no buffer either
        std::free(buf_);
        buf_ = out_.data();
        cap_ = total;
        direct_ = true;
        return true;
    }

    // The length of a value's text, unknown when it holds an object (whose
    // to_json() runs once, when written), many doubles, or what the writing
    // refuses (too deep, not finite).
    struct Measure {
        std::size_t bytes = 0;
        std::size_t doubles = 0;
        bool unknown = false;
    };
    static constexpr std::size_t kMeasureAt = 8 * 1024 * 1024;
    // More than any room() asks beyond what the rest of the text then takes.
    static constexpr std::size_t kHeadroom = 48;

    // The bytes string() writes for s.
    static std::size_t text_length(const std::string& s) noexcept {
        const char* p = s.data();
        const char* end = p + s.size();
#if defined(__SSE2__)
        // As string() reads a short text: in one step, nothing to escape in most.
        if (s.size() < 16) {
            const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'),
                          last_control = _mm_set1_epi8(0x1F);
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                       _mm_cmpeq_epi8(_mm_min_epu8(v, last_control), v));
            if (!(static_cast<unsigned>(_mm_movemask_epi8(hit)) & ((1u << s.size()) - 1))) return s.size() + 2;
        }
#endif
        std::size_t n = s.size() + 2;
        while (true) {
            p = plain_run(p, end);
            while (p < end && !kEscape[static_cast<unsigned char>(*p)]) ++p;
            if (p == end) return n;
            n += kEscape[static_cast<unsigned char>(*p)] == 'u' ? 5 : 1;
            ++p;
        }
    }

    // The digits of u: about log10 from its bit length, then one comparison
    // (u | 1 has as many digits as u, and at least one).
    static std::size_t decimal_length(std::uint64_t u) noexcept {
        u |= 1;
        std::size_t t = static_cast<std::size_t>(std::bit_width(u)) * 1233 >> 12;
        return t + (u >= kPow10Int19[t]);
    }

    // A list's or map's own bytes, then its elements'; plain elements are
    // counted in the loop.
    void measure(const Value& v, std::size_t depth, Measure& m) const {
        if (m.unknown) return;
        if (v.is_list() && depth < MAX_DEPTH) {
            const List& l = v.as_list();
            m.bytes += 2 + (l.empty() ? 0 : l.size() - 1);
            if (opt_.pretty && !l.empty()) m.bytes += l.size() * (1 + 3 * (depth + 1)) + 1 + 3 * depth;
            for (const auto& e : l) {
                measure_item(e, depth + 1, m);
                if (m.unknown) return;
            }
        } else if (v.is_map() && depth < MAX_DEPTH) {
            const Map& map = v.as_map();
            m.bytes += 2 + (map.empty() ? 0 : map.size() - 1) + map.size() * (opt_.pretty ? 3 : 1);
            if (opt_.pretty && !map.empty()) m.bytes += map.size() * (1 + 3 * (depth + 1)) + 1 + 3 * depth;
            for (const auto& e : map) {
                m.bytes += text_length(e.first);
                measure_item(e.second, depth + 1, m);
                if (m.unknown) return;
            }
        } else if (v.is_object() || v.is_list() || v.is_map()) {
            m.unknown = true;
        } else {
            measure_item(v, depth, m);
        }
    }

    [[gnu::always_inline]] void measure_item(const Value& v, std::size_t depth, Measure& m) const {
        switch (v.kind()) {
            case Value::Kind::Absent: m.bytes += 4; return;
            case Value::Kind::Bool: m.bytes += v.as_bool() ? 4 : 5; return;
            case Value::Kind::Int: {
                std::int64_t i = v.as_int();
                std::uint64_t u = static_cast<std::uint64_t>(i);
                if (i < 0) u = 0 - u;
                m.bytes += (i < 0) + decimal_length(u);
                return;
            }
            case Value::Kind::Double: {
                // A text of many doubles is not measured: they would all be
                // written twice. A double that has no form is refused by the
                // writing.
                double d = v.as_double();
                char tmp[48];
                if (!std::isfinite(d) || (++m.doubles >= 1024 && m.doubles * 256 > m.bytes)) {
                    m.unknown = true;
                    return;
                }
                m.bytes += static_cast<std::size_t>(write_double(d, tmp) - tmp);
                return;
            }
            case Value::Kind::String: m.bytes += text_length(v.as_string()); return;
            default: measure(v, depth, m); return;
        }
    }

    detail::EncoderOptions opt_;
    const Value* root_ = nullptr;
    // The string written into directly, when direct_.
    std::string out_;
    bool direct_ = false;
    bool measured_ = false;
    char* buf_ = nullptr;
    std::size_t cap_ = 0;
    std::size_t len_ = 0;
};

// ---------------------------------------------------------------- files

[[noreturn]] void file_error(const std::string& message) { throw PlainError(Carp::safe_longmess(message)); }

// Whether a stream holds bytes past the current position, asked without taking
// any: the size of a plain file, a peek at a socket, what a pipe already holds.
bool more_waiting(int fd) {
    ErrnoGuard keep;
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    if (S_ISREG(st.st_mode)) {
        off_t at = ::lseek(fd, 0, SEEK_CUR);
        return at >= 0 && at < st.st_size;
    }
    if (S_ISSOCK(st.st_mode)) {
        char c;
        return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    }
    int waiting = 0;
    return ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0;
}

// Reads up to `limit` bytes and never past them, so what follows stays on the
// caller's stream; whether more was seen waiting there.
bool read_limited(int fd, std::string& buf, std::size_t limit) {
    ErrnoGuard keep;
    std::size_t used = buf.size();
    while (used < limit) {
        // Grown by need, not to the limit, and each byte cleared once: a short
        // stream under a large limit costs what it holds.
        if (buf.size() == used) buf.resize(used + std::min(limit - used, std::max<std::size_t>(used, 65536)));
        ssize_t got = Sys::Io::read(fd, buf.data() + used, buf.size() - used);
        if (got <= 0) {  // end of stream or a failed read: decode what came
            buf.resize(used);
            return false;
        }
        used += static_cast<std::size_t>(got);
    }
    buf.resize(used);
    return more_waiting(fd);
}

std::string read_input(const File& file, std::size_t limit, const std::string& name) {
    std::string buf;
    if (file.is_closed_handle())
        file_error("Velora::JSON cannot read “" + file.path() + "”: the file handle is closed");
    if (file.is_stream()) {
        if (limit > 0) {
            if (read_limited(file.fd(), buf, limit)) {
                std::string position = position_text(buf, buf.size());
                raise_parse_error("the input is longer than the limit of " + std::to_string(limit) + " bytes",
                                  name, Value(std::move(buf)), std::move(position));
            }
        } else {
            LoadFile::ReadFast::read_all_fast(file.fd(), buf);
        }
        return buf;
    }
    int fd;
    {
        ErrnoGuard keep;
        // Only a regular file: a FIFO or a device named here is refused
        // without waiting on it.
        fd = Sys::Io::open_regular_for_read(file.path());
        if (fd < 0)
            file_error("Velora::JSON could not open “" + file.path() + "” for reading: " +
                       Sys::Io::error_text(errno));
    }
    try {
        LoadFile::ReadFast::read_all_fast(fd, buf);
    } catch (...) {
        ErrnoGuard keep;
        ::close(fd);
        throw;
    }
    {
        ErrnoGuard keep;
        if (::close(fd) != 0)
            Hooks::warn("Velora::JSON could not close “" + file.path() + "”: " + errno_text(errno));
    }
    if (buf.empty()) file_error("Velora::JSON cannot read “" + file.path() + "”: the file is empty");
    return buf;
}

Value load_file(const File& file, std::size_t limit, std::string_view path, bool strict_utf8, bool relaxed) {
    std::string name = path.empty() ? file.describe() : std::string(path);
    std::string buf = read_input(file, limit, name);
    if (strict_utf8) UTF8::Strict::decode(buf);
    return detail::load_owned(std::move(buf), name, relaxed);
}

int dump_file(const File& file, const Value& v, detail::EncoderOptions o) {
    // A closed handle is no stream, and its remembered path is not reopened.
    if (file.is_closed_handle() || (!file.is_stream() && file.path().empty())) return 0;
    std::string text = detail::_encode(v, o);
    ErrnoGuard keep;
    if (file.is_stream()) return Sys::Io::write_all(file.fd(), text) ? 1 : 0;
    // A file the system writes: never through a link, only a regular file.
    int fd = Sys::Io::open_regular(file.path(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return 0;
    bool ok = Sys::Io::write_all(fd, text);
    if (::close(fd) != 0) ok = false;
    return ok ? 1 : 0;
}

bool is_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

// ---------------------------------------------------------------- public

File::File(const FHUtils::FileHandle& fh) : fd_(fh.fd()), path_(fh.path()), closed_handle_(!fh.is_open()) {}

std::string File::describe() const {
    if (!is_stream()) return path_;
    if (!path_.empty()) return path_;
    std::string named = FHUtils::HandleRef(fd_).path();
    return named.empty() ? "file descriptor " + std::to_string(fd_) : named;
}

namespace detail {

EncoderOptions _encoder_options(const Map& options) {
    EncoderOptions o;
    o.pretty = options.get("pretty") == Value(1);
    o.canonical = options.get("canonical") == Value(1);
    return o;
}

std::string _encode(const Value& v, EncoderOptions options) { return Encoder(options).run(v); }

Value _decode(std::string_view text, std::string_view path, bool relaxed) {
    return decoding(text, path, relaxed, [](Decoder& d) { return d.document(); });
}

Value load_value(const Value& text, std::string_view path, bool relaxed) {
    if (text.is_absent()) raise_parse_error("no input text", path, Value(), position_text({}, 0));
    if (text.is_string()) return load_view(text.as_string(), path, relaxed);
    return load_view(text.to_string(), path, relaxed);
}

}  // namespace detail

std::string Dump(const Value& v) { return detail::_encode(v, {false, false}); }
std::string pretty_dump(const Value& v) { return detail::_encode(v, {true, false}); }
std::string canonical_dump(const Value& v) { return detail::_encode(v, {false, true}); }
std::string pretty_canonical_dump(const Value& v) { return detail::_encode(v, {true, true}); }

std::string SafeDump(const Value& v) {
    std::string text = Dump(v);
    if (text.find_first_of(SAFE_DUMP_CHECK_SET) == std::string::npos) return text;
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        if (c == '/') out += SOLIDUS_REPLACEMENT;
        else out += c;
    }
    return out;
}

int DumpFile(const File& f, const Value& v) { return dump_file(f, v, {false, false}); }
int DumpFilePretty(const File& f, const Value& v) { return dump_file(f, v, {true, false}); }
int DumpFileCanonical(const File& f, const Value& v) { return dump_file(f, v, {false, true}); }
int DumpFilePrettyCanonical(const File& f, const Value& v) { return dump_file(f, v, {true, true}); }

void Check(std::string_view text, std::string_view path) {
    // As load_view: the escapes are rewritten first, in a copy.
    std::string copy;
    if (text.find("\\u") != std::string_view::npos) {
        copy.assign(text);
        Unicode::replace_unicode_escapes_with_utf8(copy);
        text = copy;
    }
    decoding(text, path, false, [](Decoder& d) { d.check(); });
}

std::optional<std::vector<std::pair<std::string, Value>>> select_members(std::string_view text,
                                                                         std::string_view path,
                                                                         std::string_view container,
                                                                         std::string_view field,
                                                                         std::span<const std::string_view> wanted) {
    // Load rewrites such escapes in the whole text before it decodes it.
    if (text.find("\\u") != std::string_view::npos) return std::nullopt;
    return decoding(text, path, false, [&](Decoder& d) { return d.select(container, field, wanted); });
}

Value Load(std::string& text, std::string_view path) { return load_text(text, path, false); }
Value Load(std::string_view text, std::string_view path) { return load_view(text, path, false); }
Value LoadRelaxed(std::string& text, std::string_view path) { return load_text(text, path, true); }
Value LoadRelaxed(std::string_view text, std::string_view path) { return load_view(text, path, true); }
Value LoadNoSetUTF8(std::string& text, std::string_view path) { return load_text(text, path, false); }
Value LoadNoSetUTF8(std::string_view text, std::string_view path) { return load_view(text, path, false); }
Value LoadNoSetUTF8Relaxed(std::string& text, std::string_view path) { return load_text(text, path, true); }
Value LoadNoSetUTF8Relaxed(std::string_view text, std::string_view path) {
    return load_view(text, path, true);
}

Value LoadFile(const File& file, std::string_view path, int decode_utf8) {
    return load_file(file, 0, path, decode_utf8 == DECODE_UTF8, false);
}
Value SafeLoadFile(const File& file, std::string_view path, int decode_utf8) {
    return load_file(file, MAX_LOAD_LENGTH, path, decode_utf8 == DECODE_UTF8, false);
}
Value LoadFileRelaxed(const File& file, std::string_view path, int decode_utf8) {
    return load_file(file, 0, path, decode_utf8 == DECODE_UTF8, true);
}
Value LoadFileNoSetUTF8(const File& file, std::size_t limit, std::string_view path) {
    return load_file(file, limit, path, true, false);
}

int looks_like_json(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    if (i >= text.size()) return 0;
    char c = text[i];
    return (c == '[' || c == '{' || c == '"' || (c >= '0' && c <= '9')) ? 1 : 0;
}

int looks_like_json(int fd) {
    ErrnoGuard keep;
    std::string buf;
    // One byte at a time, up to the first byte that is not white space.
    while (true) {
        char c;
        ssize_t got = Sys::Io::read(fd, &c, 1);
        if (got < 0) throw PlainError(std::string(SNIFF_ERROR_PREFIX) + errno_text(errno));
        if (got == 0) break;
        buf += c;
        if (!is_space(c)) break;
    }
    int result = looks_like_json(buf);
    if (!buf.empty() && ::lseek(fd, -static_cast<off_t>(buf.size()), SEEK_CUR) < 0)
        throw PlainError(std::string(SNIFF_ERROR_PREFIX) + errno_text(errno));
    return result;
}

Value true_value() noexcept { return Value(true); }
Value false_value() noexcept { return Value(false); }

Value to_bool(const Value& v) {
    if (v.is_string() && v.as_string() == FALSE_TEXT) return Value(false);
    return Value(v.truthy());
}

}  // namespace Velora::JSON
