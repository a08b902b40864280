/*
 * Produces random strings and integers from kernel randomness, keeping unused output in pools. For
 * a string, getranddata settles length and alphabet, fill tops up that alphabet's pool from
 * getrandom or else the random device, and fallback supplies symbols when neither can. Integers
 * come from get_rand_int by way of raw_bytes, which throws instead of falling back. Both paths
 * share one State, and each drops its pool when the process id has changed, so a forked child does
 * not repeat its parent's values.
 */
#include "Velora/Rand/Get.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <cerrno>
#include <random>
#include <unordered_map>
#include <vector>

#include "Get/internal.h"
#include "Velora/Errno.h"
#include "Velora/Exception.h"
#include "Velora/Hooks.h"
#include "Velora/Syscall.h"
#include "Velora/Sys/Io.h"

namespace Velora::Rand::Get {

constexpr std::string_view BAD_LIMIT_TEMPLATE = "The limit \"[_1]\" is not allowed.";

// Message templates ([_1] is the refused value).
constexpr std::string_view BAD_LENGTH_TEMPLATE = "The length \"[_1]\" must be a whole number.";

std::string random_source = "/dev/urandom";

namespace {

constexpr std::size_t PRELOAD_UNIT = 16;
constexpr int MAX_DEVICE_FAILURES = 50;
constexpr long DEVICE_WAIT_NS = 12'500'000;  // 0.0125 s between device reads
constexpr char FINGERPRINT_SEPARATOR = ':';

struct State {
    // Process that the string pools belong to; the starting 0 matches no caller, so the first call
    // claims them. The integer pool has its own owner because it is checked separately.
    pid_t pools_owner = 0;
    std::unordered_map<std::string, std::string> entropy_pool;
    pid_t int_pool_owner = 0;
    std::string int_pool;
    std::size_t int_pool_pos = 0;
    // -1 means not tried yet, 1 means the last call gave bytes, and 0 means fill goes to the
    // device without asking getrandom again until the state is reset.
    int getrandom_usable = -1;
    // When set, it replaces the real system call for strings and integers alike.
    detail::GetrandomFn getrandom = nullptr;
    // Per alphabet key: byte value to symbol.
    std::unordered_map<std::string, std::array<char, 256>> tables;
    // Identity for which the generator was last seeded; empty until then, so the first use of the
    // fallback always seeds.
    std::string seed_fingerprint;
    // Made at its first seeding: most processes never need it.
    std::optional<std::mt19937_64> fallback;
};

State& state() {
    static State s;
    return s;
}

long call_getrandom(void* buf, std::size_t len, unsigned flags) {
    auto fn = state().getrandom;
    return fn ? fn(buf, len, flags) : Syscall::getrandom(buf, len, flags);
}

// An alphabet settled for one call.
struct Alphabet {
    std::string key;
    std::string_view symbols;  // empty for raw bytes
    bool raw = false;
    unsigned cutoff = 256;     // bytes at or above it are dropped
    const std::array<char, 256>* table = nullptr;
};

[[noreturn]] void refuse_alphabet() {
    throw Exception::create(INVALID_PARAMETER, BAD_ALPHABET_SIZE_TEXT);
}

// The symbols of a list are joined in `storage` and the result only views them, so the caller must
// keep that string alive and unchanged as long as the Alphabet.
Alphabet settle_alphabet(const Value& given, std::string& storage) {
    Alphabet a;
    if (given.is_absent()) {
        a.key = std::string(DEFAULT_ALPHABET);
        a.symbols = DEFAULT_ALPHABET;
    } else if (given.is_string() && given.as_string() == RAW_BYTES) {
        // Raw bytes leave the key empty. An empty list is refused below, so no list alphabet can
        // share the raw pool.
        a.raw = true;
        return a;
    } else if (given.is_list()) {
        const List& list = given.as_list();
        if (list.empty() || list.size() > 256) refuse_alphabet();
        storage.clear();
        storage.reserve(list.size());
        for (const Value& v : list) {
            if (!v.is_scalar() || v.is_absent()) refuse_alphabet();
            std::string sym = v.to_string();
            // The limit is one byte, so a multi-byte UTF-8 character is refused. Duplicates are
            // accepted and make their symbol proportionally more likely.
            if (sym.size() != 1) refuse_alphabet();
            storage += sym[0];
        }
        a.key = storage;
        a.symbols = storage;
    } else {
        refuse_alphabet();
    }
    unsigned n = static_cast<unsigned>(a.symbols.size());
    // Keeps the largest multiple of n that fits in 256, so each position gets equally many byte
    // values. With 62 symbols the cutoff is 248 and each position has 4 values; keeping bytes 248
    // to 255 would give the first 8 a fifth.
    a.cutoff = 256 - (256 % n);
    auto& tables = state().tables;
    auto it = tables.find(a.key);
    if (it == tables.end()) {
        std::array<char, 256> t{};
        for (unsigned b = 0; b < 256; ++b) t[b] = a.symbols[b % n];
        it = tables.emplace(a.key, t).first;
    }
    // Elements of an unordered_map stay in place when it grows, and nothing erases from this one,
    // so the pointer remains valid.
    a.table = &it->second;
    return a;
}

bool parse_whole(std::string_view text, std::uint64_t& out) noexcept {
    // The loop below subtracts '0' without a check of its own, so the accepted characters must
    // stay within the decimal digits.
    if (!is_accepted_number(text)) return false;
    std::uint64_t v = 0;
    for (char c : text) {
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since the product could wrap. After 1844674407370955161 a
        // final 5 is accepted and gives UINT64_MAX, while a final 6 is refused.
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}

std::size_t settle_length(const Value& given) {
    if (!given.is_scalar()) throw Exception::create(INVALID_PARAMETER, BAD_LENGTH_TEMPLATE, {given});
    std::string text = given.to_string();
    // Empty text and a zero both select DEFAULT_LENGTH instead of an empty result or an error.
    if (text.empty()) return DEFAULT_LENGTH;
    std::uint64_t n = 0;
    if (!parse_whole(text, n) || n > SIZE_MAX / 2)
        throw Exception::create(INVALID_PARAMETER, BAD_LENGTH_TEMPLATE, {text});
    return n == 0 ? DEFAULT_LENGTH : static_cast<std::size_t>(n);
}

// The random character device, open for one call at most.
struct Device {
    int fd = -1;
    bool tried = false;
    bool given_up = false;
    int failures = 0;
    ~Device() {
        if (fd >= 0) ::close(fd);
    }

    // Opens on first need; false when the device is given up.
    bool ready() {
        if (given_up) return false;
        if (tried) return fd >= 0;
        tried = true;
        // Non-blocking from the start: neither the open nor a read may hang.
        fd = Sys::Io::open(random_source, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            Hooks::warn("Failed to open " + random_source + ": " + errno_text(errno));
            given_up = true;
            return false;
        }
        struct stat st;
        // Looks at the open descriptor, not the path, so the object checked is the very one that
        // will be read.
        if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
            Hooks::warn("The " + random_source +
                        " is not a character device; it will not be used for random data.");
            ::close(fd);
            fd = -1;
            given_up = true;
            return false;
        }
        return true;
    }
};

void append_mapped(std::string& pool, const unsigned char* bytes, std::size_t n, const Alphabet& a) {
    if (a.raw) {
        pool.append(reinterpret_cast<const char*>(bytes), n);
        return;
    }
    const auto& table = *a.table;
    // Written in place: a pool is thousands of symbols, one append each would
    // cost more than drawing them.
    const std::size_t at = pool.size();
    pool.resize(at + n);
    char* out = pool.data() + at;
    std::size_t kept = 0;
    // Each symbol is written at once, but `kept` advances only for a byte below the cutoff, so the
    // next symbol overwrites a rejected one. With cutoff 248, bytes 10, 250, 20 leave the symbols
    // for 10 and 20. `kept` never passes i, so writes stay inside the resized pool.
    for (std::size_t i = 0; i < n; ++i) {
        out[kept] = table[bytes[i]];
        kept += bytes[i] < a.cutoff;
    }
    pool.resize(at + kept);
}

// Tops the pool up until it can serve the rest of the request (or no source is left).
void fill(std::string& pool, std::size_t collected, std::size_t length, std::size_t target,
          const Alphabet& a, Device& dev, std::vector<unsigned char>& buf) {
    State& s = state();
    while (true) {
        std::size_t still = length - collected;
        // Giving up can leave a partly filled pool; getranddata uses those symbols first and turns
        // to the fallback only for the rest.
        if (dev.given_up) return;
        if (pool.size() + collected >= length) return;
        std::size_t room = target > pool.size() ? target - pool.size() : 0;
        // Asks for whichever is larger, the room in the pool or the need of the request: target
        // 100 with 30 pooled gives 70, but 500 missing symbols give 500. Rejected bytes and short
        // reads are made up by further rounds.
        std::size_t batch = std::max(room, still);
        buf.resize(batch);
        std::size_t got = 0;
        if (s.getrandom_usable != 0) {
            try {
                long n = call_getrandom(buf.data(), batch, GRND_NONBLOCK);
                s.getrandom_usable = n > 0 ? 1 : 0;
                got = n > 0 ? static_cast<std::size_t>(n) : 0;
            } catch (const Exception::Error& e) {
                if (!e.isa(Syscall::SYSTEM_CALL_ERROR)) throw;
                int err = static_cast<int>(e.get("errno").to_int());
                // An interrupted call says nothing about whether getrandom works, so its state is
                // left alone and the round starts again.
                if (err == EINTR) continue;
                s.getrandom_usable = 0;
                if (err != ENOSYS)
                    Hooks::warn(std::string(GETRANDOM_FAILED_WARNING) + errno_text(err) +
                                "; now reading from " + random_source);
            }
        }
        // Tested after the call above, so a getrandom failure moves on to the device within the
        // same round.
        if (s.getrandom_usable == 0 && dev.ready()) {
            ssize_t n = ::read(dev.fd, buf.data(), batch);
            int err = n < 0 ? errno : 0;
            if (n > 0) {
                got = static_cast<std::size_t>(n);
            } else if (++dev.failures > MAX_DEVICE_FAILURES) {
                Hooks::warn("Tried " + std::to_string(MAX_DEVICE_FAILURES) +
                            " times to read from " + random_source + "; the last attempt gave: " +
                            (err ? errno_text(err) : std::string("no data")));
                dev.given_up = true;
            } else {
                // Waits until the device is readable or the time is up, then retries. Failures add
                // up over the whole request, and a successful read does not reset them.
                struct pollfd p{dev.fd, POLLIN, 0};
                struct timespec wait{0, DEVICE_WAIT_NS};
                ::ppoll(&p, 1, &wait, nullptr);
                continue;
            }
        }
        append_mapped(pool, buf.data(), got, a);
    }
}

std::string current_fingerprint() {
    std::string fp = std::to_string(::geteuid());
    fp += FINGERPRINT_SEPARATOR;
    fp += std::to_string(::getuid());
    fp += FINGERPRINT_SEPARATOR;
    fp += std::to_string(::getegid());
    // The first call only asks for the number of groups, the second fetches them. A result looks
    // like "1000:1000:1000 4 27:812", and the process id at the end forces a reseed after a fork.
    int n = ::getgroups(0, nullptr);
    if (n > 0) {
        std::vector<gid_t> groups(static_cast<std::size_t>(n));
        n = ::getgroups(n, groups.data());
        for (int i = 0; i < n; ++i) fp += ' ' + std::to_string(groups[static_cast<std::size_t>(i)]);
    }
    fp += FINGERPRINT_SEPARATOR;
    fp += std::to_string(::getpid());
    return fp;
}

// The last resort: the ordinary generator, reseeded whenever the process or
// its identity changed since the last seeding.
void fallback(std::string& out, std::size_t count, const Alphabet& a) {
    State& s = state();
    std::string fp = current_fingerprint();
    if (fp != s.seed_fingerprint) {
        std::vector<std::uint32_t> seed;
        try {
            std::random_device rd;
            for (int i = 0; i < 4; ++i) seed.push_back(rd());
        } catch (...) {
            // No system seed source: the clock and the identity below still differ per process.
        }
        struct timespec ts;
        ::clock_gettime(CLOCK_REALTIME, &ts);
        seed.push_back(static_cast<std::uint32_t>(ts.tv_nsec));
        seed.push_back(static_cast<std::uint32_t>(ts.tv_sec));
        seed.push_back(static_cast<std::uint32_t>(std::hash<std::string>{}(fp)));
        std::seed_seq seq(seed.begin(), seed.end());
        s.fallback.emplace(seq);
        s.seed_fingerprint = fp;
    }
    std::size_t n = a.raw ? 256 : a.symbols.size();
    for (std::size_t i = 0; i < count; ++i) {
        // Dropping 11 of 64 bits leaves 53, which a double holds exactly. With 62 symbols, r = 0.5
        // picks index 31; the minimum below guards against a product rounded up to n.
        double r = static_cast<double>((*s.fallback)() >> 11) * 0x1.0p-53;  // [0, 1)
        std::size_t idx = std::min(n - 1, static_cast<std::size_t>(r * static_cast<double>(n)));
        out += a.raw ? static_cast<char>(idx) : a.symbols[idx];
    }
}

// Raw bytes for integers, straight from the kernel; never falls back.
std::string raw_bytes(std::size_t count) {
    if (count > MAX_GETRANDOM_BYTES)
        throw PlainError("Cannot read more than " + std::to_string(MAX_GETRANDOM_BYTES) +
                         " random bytes at once; asked for " + std::to_string(count) + ".");
    std::string buf(count, '\0');
    long got = 0;
    try {
        // Without the non-blocking flag the call may wait until the kernel's generator is ready,
        // unlike the one in fill.
        got = call_getrandom(buf.data(), count, 0);
    } catch (...) {
        throw Exception::create_raw(ENTROPY_ERROR, "The kernel could not supply " +
                                                       std::to_string(count) + " random bytes: " +
                                                       Exception::current_error_string());
    }
    // A short result is an error and is not topped up, so callers get exactly `count` bytes or an
    // exception.
    if (got != static_cast<long>(count))
        throw Exception::create_raw(ENTROPY_ERROR, "The kernel supplied " + std::to_string(got) +
                                                       " random bytes instead of " +
                                                       std::to_string(count) + ".");
    return buf;
}

std::uint64_t draw_u64() {
    std::string b = raw_bytes(BYTES_PER_UINT64);
    std::uint64_t v = 0;
    // The last byte is shifted in first and ends up highest: bytes 1, 2 and then zeros give 513.
    for (std::size_t i = BYTES_PER_UINT64; i-- > 0;)  // little-endian
        v = (v << 8) | static_cast<unsigned char>(b[i]);
    return v;
}

[[noreturn]] void too_many_rejections(std::uint64_t limit) {
    throw Exception::create_raw(ENTROPY_ERROR,
                                "Failed to draw an unbiased random integer below the limit " +
                                    std::to_string(limit) + " after " +
                                    std::to_string(MAX_RAND_INT_ATTEMPTS) + " attempts.");
}

std::uint64_t small_rand_int(unsigned limit) {
    State& s = state();
    // The same rejection rule as for alphabets: limit 10 gives cutoff 250, so byte 137 yields 7
    // and byte 253 is drawn again. The limit must not be zero, which get_rand_int ensures.
    unsigned cutoff = 256 - (256 % limit);
    for (int attempt = 0; attempt < MAX_RAND_INT_ATTEMPTS; ++attempt) {
        pid_t me = ::getpid();
        if (s.int_pool_owner != me) {
            s.int_pool.clear();
            s.int_pool_pos = 0;
            s.int_pool_owner = me;
        }
        if (s.int_pool_pos >= s.int_pool.size()) {
            s.int_pool = raw_bytes(MAX_GETRANDOM_BYTES);
            s.int_pool_pos = 0;
        }
        // The position advances for a rejected byte too, so no pooled byte is looked at twice.
        unsigned b = static_cast<unsigned char>(s.int_pool[s.int_pool_pos++]);
        if (b < cutoff) return b % limit;
    }
    too_many_rejections(limit);
}

}  // namespace

bool is_accepted_number(std::string_view text) noexcept {
    if (text.empty()) return false;
    for (char c : text)
        if (ACCEPTED_NUMBER_CHARS.find(c) == std::string_view::npos) return false;
    return true;
}

std::string getranddata(const Value& length_given, const Value& alphabet_given, std::size_t preload) {
    ErrnoGuard guard;
    State& s = state();
    pid_t me = ::getpid();
    if (s.pools_owner != me) {
        s.entropy_pool.clear();
        s.pools_owner = me;
    }
    // The target counts symbols, so a preload of 4 aims at 64. It matters only when the pool
    // cannot serve the request, since fill otherwise returns at once.
    std::size_t target = (preload ? preload : DEFAULT_PRELOAD) * PRELOAD_UNIT;
    std::size_t length = settle_length(length_given);
    std::string storage;
    Alphabet a = settle_alphabet(alphabet_given, storage);
    std::string& pool = s.entropy_pool[a.key];

    std::string collected;
    collected.reserve(length);
    Device dev;
    std::vector<unsigned char> buf;
    while (collected.size() < length) {
        fill(pool, collected.size(), length, target, a, dev, buf);
        std::size_t still = length - collected.size();
        if (!pool.empty()) {
            std::size_t take = std::min(still, pool.size());
            collected.append(pool, 0, take);
            // Symbols leave the pool as they are handed out, so no later call can return them
            // again.
            pool.erase(0, take);
        } else {
            Hooks::warn(FALLBACK_WARNING);
            // Writes straight into the result and bypasses the pool, so later calls never pick up
            // leftover fallback symbols.
            fallback(collected, still, a);
        }
    }
    return collected;
}

// Discards pooled randomness only; the alphabet tables, the getrandom state and the seeded
// fallback generator remain.
void clear_pool() {
    State& s = state();
    s.entropy_pool.clear();
    s.int_pool.clear();
    s.int_pool_pos = 0;
}

std::uint64_t get_rand_int(const Value& limit_given) {
    ErrnoGuard guard;
    if (limit_given.is_absent()) return draw_u64();
    std::uint64_t limit = 0;
    // Something that is not a scalar becomes empty text, which parse_whole refuses, so it ends in
    // the same exception as a malformed number.
    std::string text = limit_given.is_scalar() ? limit_given.to_string() : std::string();
    if (!parse_whole(text, limit) || limit > MAX_RAND_INT_LIMIT)
        throw Exception::create(INVALID_PARAMETER, BAD_LIMIT_TEMPLATE,
                                {limit_given.is_scalar() ? Value(text) : limit_given});
    // Also keeps a zero limit away from the divisions below.
    if (limit < 2) return 0;
    if (limit <= MAX_SINGLE_BYTE_LIMIT) return small_rand_int(static_cast<unsigned>(limit));
    // Computes 2^64 mod limit without needing 2^64 itself. Limit 1000 gives 615 + 1 = 616, so the
    // top 616 values are rejected; limit 4096 gives 4095 + 1, which the last modulo turns into 0.
    std::uint64_t unusable = ((UINT64_MAX % limit) + 1) % limit;
    // Needs its own case: first_unusable would be 0 and the loop would reject every draw.
    if (unusable == 0) return draw_u64() % limit;
    std::uint64_t first_unusable = 0 - unusable;  // 2^64 - unusable
    for (int attempt = 0; attempt < MAX_RAND_INT_ATTEMPTS; ++attempt) {
        std::uint64_t d = draw_u64();
        if (d < first_unusable) return d % limit;
    }
    too_many_rejections(limit);
}

namespace detail {
// A null pointer brings back the real system call.
void set_getrandom(GetrandomFn fn) noexcept { state().getrandom = fn; }
int getrandom_syscall_is_usable() noexcept { return state().getrandom_usable; }
void reset_getrandom_state() noexcept { state().getrandom_usable = -1; }
}  // namespace detail

}  // namespace Velora::Rand::Get
