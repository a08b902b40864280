#include "Velora/Rand/Get.h"
#include "Velora/Rand/Get/internal.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Velora/Exception.h"
#include "Velora/Hooks.h"
#include "Velora/Syscall.h"
#include "Velora/Syscall/internal.h"
#include "support/Fixtures.h"

namespace G = Velora::Rand::Get;
using Velora::List;
using Velora::Value;

namespace {

// A stand-in for the kernel's random-bytes call: hands out bytes from a
// script (cycling 0..255 when none is given), at most `max_per_call` a call,
// after failing with the errors queued in `failures`.
struct FakeKernel {
    std::vector<unsigned char> script;
    std::size_t pos = 0;
    unsigned counter = 0;
    long max_per_call = -1;
    std::vector<int> failures;
    bool always_zero = false;
    std::vector<std::pair<std::size_t, unsigned>> calls;  // (len, flags)
};
FakeKernel fake;

long fake_getrandom(void* buf, std::size_t len, unsigned flags) {
    fake.calls.emplace_back(len, flags);
    if (!fake.failures.empty()) {
        int err = fake.failures.front();
        fake.failures.erase(fake.failures.begin());
        throw Velora::Syscall::error("getrandom", err);
    }
    if (fake.always_zero) return 0;
    std::size_t n = len;
    if (fake.max_per_call >= 0 && n > static_cast<std::size_t>(fake.max_per_call))
        n = static_cast<std::size_t>(fake.max_per_call);
    auto* out = static_cast<unsigned char*>(buf);
    for (std::size_t i = 0; i < n; ++i) {
        if (!fake.script.empty()) out[i] = fake.script[fake.pos++ % fake.script.size()];
        else out[i] = static_cast<unsigned char>(fake.counter++ & 0xFF);
    }
    return static_cast<long>(n);
}

// The warnings of the running test (its fixture captures the log).
VeloraTest::CapturedLog* g_log = nullptr;

class RandGet : public ::testing::Test {
protected:
    void SetUp() override {
        fake = FakeKernel{};
        g_log = &log;
        log.clear();
        G::clear_pool();
        G::detail::reset_getrandom_state();
        G::random_source = "/dev/urandom";
    }
    void TearDown() override {
        G::detail::set_getrandom(nullptr);
        G::detail::reset_getrandom_state();
        G::random_source = "/dev/urandom";
        g_log = nullptr;
    }
    void use_fake() { G::detail::set_getrandom(fake_getrandom); }
    VeloraTest::CapturedLog log;
};

Value symbols(const std::string& chars) {
    Value list = Value::list();
    for (char c : chars) list.push(std::string(1, c));
    return list;
}

bool only_from(const std::string& text, std::string_view alphabet) {
    return text.find_first_not_of(alphabet) == std::string::npos;
}

bool mentions(std::string_view needle) {
    for (const auto& w : g_log->messages("warn"))
        if (w.find(needle) != std::string::npos) return true;
    return false;
}

}  // namespace

TEST_F(RandGet, LengthDefaultsAndDefaultAlphabet) {
    EXPECT_EQ(G::getranddata().size(), 10u);
    EXPECT_EQ(G::getranddata(0).size(), 10u);
    EXPECT_EQ(G::getranddata("").size(), 10u);
    EXPECT_EQ(G::getranddata("16").size(), 16u);
    // Many draws: every symbol of the default alphabet shows up, nothing else does.
    std::string many = G::getranddata(63 * 400);
    EXPECT_TRUE(only_from(many, G::DEFAULT_ALPHABET));
    std::map<char, int> count;
    for (char c : many) ++count[c];
    EXPECT_EQ(count.size(), 63u);
    for (auto [c, n] : count) EXPECT_GT(n, 200) << c;  // 400 expected; a bias would show
}

TEST_F(RandGet, RefusedArguments) {
    const Value bad_lengths[] = {Value("-1"), Value("1.5"), Value("ten"), Value(" 5"), Value(-3),
                                 Value::list({1}), Value("99999999999999999999999")};
    for (const auto& len : bad_lengths) {
        try {
            G::getranddata(len);
            ADD_FAILURE() << "accepted length " << (len.is_scalar() ? len.to_string() : "list");
        } catch (const Velora::Exception::Error& e) {
            EXPECT_TRUE(e.isa(G::INVALID_PARAMETER));
        }
    }
    Value too_many = Value::list();
    for (int i = 0; i < 257; ++i) too_many.push("a");
    const Value bad_alphabets[] = {Value::list(), too_many, Value::list({"ab"}), Value("abc"),
                                   Value::map({{"a", 1}})};
    for (const auto& alpha : bad_alphabets) {
        try {
            G::getranddata(5, alpha);
            ADD_FAILURE() << "accepted an alphabet";
        } catch (const Velora::Exception::Error& e) {
            EXPECT_TRUE(e.isa("InvalidParameter"));
            EXPECT_EQ(e.to_string_no_id(), G::BAD_ALPHABET_SIZE_TEXT);
        }
    }
}

TEST_F(RandGet, BytesMapToSymbolsWithoutBias) {
    use_fake();
    // Bytes 0..255 in order: the 63-symbol alphabet drops 252..255 and maps b to b mod 63.
    std::string got = G::getranddata(252, {}, 16);
    std::string want;
    for (int b = 0; b < 252; ++b) want += G::DEFAULT_ALPHABET[static_cast<std::size_t>(b % 63)];
    EXPECT_EQ(got, want);
    EXPECT_EQ(got[70], '7');
    // Alphabets whose size divides 256 drop nothing.
    for (int n : {1, 2, 4, 8, 16, 32, 64, 128, 256}) {
        G::clear_pool();
        fake.counter = 0;
        std::string chars;
        for (int i = 0; i < n; ++i) chars += static_cast<char>(i == 0 ? 'A' : i);
        std::string out = G::getranddata(256, symbols(chars), 16);
        ASSERT_EQ(out.size(), 256u);
        for (int b = 0; b < 256; ++b) EXPECT_EQ(out[static_cast<std::size_t>(b)], chars[static_cast<std::size_t>(b % n)]) << n;
    }
    // Duplicate symbols weight the draw.
    G::clear_pool();
    fake.counter = 0;
    std::string weighted = G::getranddata(255, symbols("aab"), 16);
    EXPECT_EQ(std::count(weighted.begin(), weighted.end(), 'a'), 170);
}

TEST_F(RandGet, RawBytesHaveTheirOwnPool) {
    use_fake();
    std::string first = G::getranddata(4, {}, 16);  // pool of the default alphabet keeps the rest
    EXPECT_EQ(first, "0123");
    std::string raw = G::getranddata(256, std::string(G::RAW_BYTES), 16);
    ASSERT_EQ(raw.size(), 256u);
    // The raw pool starts where the kernel is now, not from the alphabet's leftovers.
    EXPECT_EQ(static_cast<unsigned char>(raw[0]), 0u);  // second batch of the cycling kernel
    EXPECT_EQ(static_cast<unsigned char>(raw[255]), 255u);
    EXPECT_EQ(G::getranddata(4, {}, 16), "4567");
}

TEST_F(RandGet, PoolsServeManyRequestsFromFewCalls) {
    use_fake();
    for (int i = 0; i < 100; ++i) G::getranddata(16);
    // The default preload of 3200 bytes covers 100 x 16 symbols in one call.
    EXPECT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].first, 3200u);
    EXPECT_EQ(fake.calls[0].second, 1u);  // do not block
}

TEST_F(RandGet, ShortReadsContributeOnlyWhatWasFilled) {
    use_fake();
    fake.max_per_call = 5;
    std::string raw = G::getranddata(20, std::string(G::RAW_BYTES), 1);
    std::string want;
    for (int b = 0; b < 20; ++b) want += static_cast<char>(b);
    EXPECT_EQ(raw, want);
    EXPECT_EQ(fake.calls.size(), 4u);
}

TEST_F(RandGet, InterruptedCallsAreRetried) {
    use_fake();
    fake.failures = {EINTR, EINTR};
    EXPECT_EQ(G::getranddata(3, {}, 16), "012");
    EXPECT_EQ(fake.calls.size(), 3u);
    EXPECT_EQ(G::detail::getrandom_syscall_is_usable(), 1);
    EXPECT_TRUE(log.messages("warn").empty());
}

TEST_F(RandGet, UnusableCallFallsBackToTheDevice) {
    struct Case {
        int error;  // 0: the call returns no bytes
        bool warns;
    };
    for (Case c : {Case{ENOSYS, false}, Case{EPERM, true}, Case{0, false}}) {
        SetUp();
        use_fake();
        if (c.error) fake.failures = {c.error};
        else fake.always_zero = true;
        std::string out = G::getranddata(40);
        EXPECT_EQ(out.size(), 40u);
        EXPECT_TRUE(only_from(out, G::DEFAULT_ALPHABET));
        EXPECT_EQ(G::detail::getrandom_syscall_is_usable(), 0);
        EXPECT_EQ(mentions(G::GETRANDOM_FAILED_WARNING), c.warns) << c.error;
        EXPECT_FALSE(mentions(G::FALLBACK_WARNING));
        // Once unusable, never tried again in this process.
        G::clear_pool();
        G::getranddata(40);
        EXPECT_EQ(fake.calls.size(), 1u);
    }
}

TEST_F(RandGet, WithoutKernelSourcesTheFallbackStillHonoursTheAlphabet) {
    VeloraTest::ScratchDir dir;
    VeloraTest::write_file(dir / "plain", "not a device");
    struct Case {
        std::string device;
        std::string warning;
    };
    const Case cases[] = {{dir / "missing", "Failed to open"},
                          {dir / "plain", "not a character device"},
                          {"/dev/null", "Tried 50 times"}};
    for (const auto& c : cases) {
        SetUp();
        use_fake();
        fake.failures = {ENOSYS};
        G::random_source = c.device;
        std::string two = G::getranddata(500, symbols(std::string(128, 'a') + std::string(128, 'b')));
        EXPECT_EQ(two.size(), 500u);
        EXPECT_TRUE(only_from(two, "ab"));
        EXPECT_NE(two.find('a'), std::string::npos);
        EXPECT_NE(two.find('b'), std::string::npos);
        EXPECT_TRUE(mentions(c.warning)) << c.device;
        EXPECT_TRUE(mentions(G::FALLBACK_WARNING));
        std::string raw = G::getranddata(4096, std::string(G::RAW_BYTES));
        EXPECT_EQ(raw.size(), 4096u);
        std::set<unsigned char> seen(raw.begin(), raw.end());
        EXPECT_GT(seen.size(), 200u);  // bytes of any value
    }
}

TEST_F(RandGet, ForkedChildDrawsFreshBytes) {
    G::getranddata(10);      // the pool now holds thousands of symbols
    G::get_rand_int(256);    // and the integer pool 255 bytes
    auto draw = [] {
        std::string s = G::getranddata(64);
        for (int i = 0; i < 16; ++i) s += static_cast<char>(G::get_rand_int(256));
        return s;
    };
    std::string child = VeloraTest::in_child(draw);
    std::string mine = draw();
    ASSERT_EQ(child.size(), mine.size());
    // Had the child kept the inherited pools, it would have handed out exactly what the parent did.
    EXPECT_NE(child.substr(0, 64), mine.substr(0, 64));
    EXPECT_NE(child.substr(64), mine.substr(64));
}

TEST_F(RandGet, RandIntLimits) {
    use_fake();
    EXPECT_EQ(G::get_rand_int(0), 0u);
    EXPECT_EQ(G::get_rand_int(1), 0u);
    EXPECT_TRUE(fake.calls.empty());
    // 256 takes single bytes with no rejection, from a pool of 256.
    for (unsigned b = 0; b < 5; ++b) EXPECT_EQ(G::get_rand_int(256), b);
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0], (std::pair<std::size_t, unsigned>(256, 0)));
    // A power of two above 256 needs exactly one draw of 8 bytes.
    fake.calls.clear();
    fake.script = {0x05, 0x02, 0, 0, 0, 0, 0, 0xF0};
    EXPECT_EQ(G::get_rand_int(1024), 0x205u);
    EXPECT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].first, 8u);
    // No limit: one 64-bit little-endian value.
    fake.script = {0, 1, 2, 3, 4, 5, 6, 7};
    fake.pos = 0;
    EXPECT_EQ(G::get_rand_int(), 0x0706050403020100ULL);
    // 2^63 is accepted, as text (it does not fit a signed integer).
    EXPECT_LT(G::get_rand_int("9223372036854775808"), G::MAX_RAND_INT_LIMIT);
    for (Value bad : {Value("9223372036854775809"), Value(""), Value("12a"), Value(-5),
                      Value("18446744073709551616")}) {
        try {
            G::get_rand_int(bad);
            ADD_FAILURE() << "accepted " << bad.to_string();
        } catch (const Velora::Exception::Error& e) {
            EXPECT_TRUE(e.isa("InvalidParameter"));
            EXPECT_NE(e.to_string_no_id().find(bad.to_string()), std::string::npos);
        }
    }
}

TEST_F(RandGet, RandIntRejectsTheBiasedTail) {
    use_fake();
    // Limit 3: bytes 255 are dropped (cut-off 255).
    fake.script = {255, 255, 4};
    EXPECT_EQ(G::get_rand_int(3), 1u);
    // A large limit rejects draws at or above the first unusable value.
    G::clear_pool();
    const std::uint64_t limit = 6148914691236517206ULL;  // (2^64 + 2) / 3, unusable = 2^64 mod limit
    fake.script = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 9, 0, 0, 0, 0, 0, 0, 0};
    fake.pos = 0;
    fake.calls.clear();
    EXPECT_EQ(G::get_rand_int(std::to_string(limit)), 9u);
    EXPECT_EQ(fake.calls.size(), 2u);
}

TEST_F(RandGet, RandIntNeverFallsBack) {
    use_fake();
    auto expect_entropy_error = [](const char* what, auto fn) {
        try {
            fn();
            ADD_FAILURE() << what;
        } catch (const Velora::Exception::Error& e) {
            EXPECT_TRUE(e.isa(G::ENTROPY_ERROR)) << what << ": " << e.to_string_no_id();
        }
    };
    fake.failures = {EIO};
    expect_entropy_error("failed call", [] { G::get_rand_int(); });
    fake.max_per_call = 3;
    expect_entropy_error("short call", [] { G::get_rand_int(); });
    fake.max_per_call = -1;
    fake.script = {0xFF};
    expect_entropy_error("50 rejections", [] { G::get_rand_int(3); });
    expect_entropy_error("50 rejected draws", [] { G::get_rand_int("6148914691236517206"); });
}
