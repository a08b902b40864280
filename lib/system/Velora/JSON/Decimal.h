// Velora::JSON::Decimal: a decimal number of up to 19 digits and a power of
// ten converted to the nearest double with one 64x128-bit product.
//
// digits * 10^q = digits * 5^q * 2^q. The digits, shifted until their top bit
// is set, are multiplied by 5^q scaled into [2^127, 2^128) and truncated; the
// powers of two go to the exponent. The truncated power and the product with
// its low half, mostly left out, leave the true product a little above the
// computed 128 bits: by under one unit of their high half, or by under two
// units of their last bit once the low half is multiplied in. The top 54 bits
// (the double's 53 and the rounding bit) are final unless that margin can
// carry into them, which needs every bit below them to be one. Then the low
// half is multiplied in; if the margin can still carry, the value lies on the
// boundary or too near it: on it exactly (a double or a midpoint written out)
// is decided by an exact comparison, too near declines, and the caller reads
// the text the slow way. Subnormal and infinite results decline as well.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace Velora::JSON::Decimal {

// The powers of ten that can give a normal double from 1 to 19 digits.
inline constexpr int MIN_EXPONENT = -326;
inline constexpr int MAX_EXPONENT = 308;

namespace detail {

__extension__ typedef unsigned __int128 U128;

// 5^q * 2^(127 - floor(log2 5^q)), truncated: the top bit is set.
struct Power {
    std::uint64_t hi, lo;
};

// floor(q * log2 10), which is floor(log2 5^q) + q, over the table's range
// (the table's construction checks it for every entry).
constexpr int binary_exponent(int q) noexcept { return (q * 217706) >> 16; }

// Just enough multiword arithmetic to build the table, once, at compile time.
class Wide {
public:
    static constexpr int LIMBS = 17;  // 1088 bits: 2^1024 and 5^308 fit

    constexpr explicit Wide(int bit) { limb_[bit / 64] = std::uint64_t{1} << (bit % 64); }

    constexpr void times5() {
        std::uint64_t carry = 0;
        for (auto& l : limb_) {
            U128 x = U128{l} * 5 + carry;
            l = static_cast<std::uint64_t>(x);
            carry = static_cast<std::uint64_t>(x >> 64);
        }
    }

    // Floor division, so repeated division by 5 stays floor(2^n / 5^k).
    constexpr void divide5() {
        std::uint64_t rem = 0;
        for (int i = LIMBS - 1; i >= 0; --i) {
            U128 x = (U128{rem} << 64) | limb_[i];
            limb_[i] = static_cast<std::uint64_t>(x / 5);
            rem = static_cast<std::uint64_t>(x % 5);
        }
    }

    constexpr int bits() const {
        for (int i = LIMBS - 1; i >= 0; --i)
            if (limb_[i]) return 64 * i + std::bit_width(limb_[i]);
        return 0;
    }

    // The 128 bits below the top one included, zeros past the lowest.
    constexpr Power top() const {
        int low = bits() - 128;
        return {word(low + 64), word(low)};
    }

private:
    // The 64 bits from bit `from` up (zeros below bit 0).
    constexpr std::uint64_t word(int from) const {
        if (from <= -64) return 0;
        if (from < 0) return limb_[0] << -from;
        int i = from / 64, s = from % 64;
        std::uint64_t w = limb_[i] >> s;
        if (s && i + 1 < LIMBS) w |= limb_[i + 1] << (64 - s);
        return w;
    }

    std::array<std::uint64_t, LIMBS> limb_{};
};

constexpr auto make_powers() {
    std::array<Power, MAX_EXPONENT - MIN_EXPONENT + 1> table{};
    Wide power(0);  // 5^q
    for (int q = 0; q <= MAX_EXPONENT; ++q) {
        if (q) power.times5();
        table[q - MIN_EXPONENT] = power.top();
        if (power.bits() - 1 != binary_exponent(q) - q) throw "binary_exponent is wrong for this q";
    }
    Wide inverse(1024);  // floor(2^1024 / 5^k): its top 128 bits are those of 5^-k
    for (int k = 1; -k >= MIN_EXPONENT; ++k) {
        inverse.divide5();
        table[-k - MIN_EXPONENT] = inverse.top();
        if (inverse.bits() - 1025 != binary_exponent(-k) + k) throw "binary_exponent is wrong for this q";
    }
    return table;
}

inline constexpr auto kPowers = make_powers();

static_assert(kPowers[0 - MIN_EXPONENT].hi == std::uint64_t{1} << 63 && kPowers[0 - MIN_EXPONENT].lo == 0);
static_assert(kPowers[-1 - MIN_EXPONENT].hi == 0xCCCCCCCCCCCCCCCCULL &&
              kPowers[-1 - MIN_EXPONENT].lo == 0xCCCCCCCCCCCCCCCCULL);
static_assert(kPowers[27 - MIN_EXPONENT].lo == 0 && kPowers[28 - MIN_EXPONENT].lo != 0);

// 5^0 .. 5^27, the powers of five below 2^64.
constexpr auto make_small_powers() {
    std::array<std::uint64_t, 28> t{};
    t[0] = 1;
    for (std::size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 5;
    return t;
}
inline constexpr auto kSmallPowers = make_small_powers();

// For -27 <= q < 0: the sign of digits * 10^q - k * 2^(b + e), with w the
// digits shifted to a set top bit, b = 73 + top the bits below the 54 kept
// and e the power of two of the product. The shifts of w and the 2^q cancel:
// it is the sign of w - k * 5^-q * 2^g, g = 10 + top + floor(log2 5^q). Here
// k <= 2^54 and g lies in [-53, 8], so neither side reaches 2^125.
inline int compare_with_boundary(std::uint64_t w, std::uint64_t k, int top, int q) noexcept {
    U128 lhs = w;
    U128 rhs = U128{k} * kSmallPowers[-q];
    int g = 10 + top + binary_exponent(q) - q;
    if (g >= 0) rhs <<= g;
    else lhs <<= -g;
    return lhs < rhs ? -1 : lhs > rhs;
}

}  // namespace detail

// digits * 10^exponent rounded to the nearest double (ties to even), with the
// sign. False, leaving out alone, when digits is 0, the result would be
// subnormal or infinite, or the product lies too close to a rounding boundary.
[[gnu::always_inline]] inline bool to_double(std::uint64_t digits, std::int64_t exponent, bool negative,
                                             double& out) noexcept {
    using detail::U128;
    if (digits == 0 || static_cast<std::uint64_t>(exponent - MIN_EXPONENT) > MAX_EXPONENT - MIN_EXPONENT) return false;
    int q = static_cast<int>(exponent);
    const detail::Power& power = detail::kPowers[q - MIN_EXPONENT];
    int lz = __builtin_clzll(digits);
    std::uint64_t w = digits << lz;
    U128 product = U128{w} * power.hi;
    std::uint64_t hi = static_cast<std::uint64_t>(product >> 64);
    std::uint64_t lo = static_cast<std::uint64_t>(product);
    // The product has 127 or 128 bits; below the 54 kept lie 73 or 74.
    int top = static_cast<int>(hi >> 63);
    std::uint64_t below = (std::uint64_t{0x200} << top) - 1;  // their part in hi
    std::uint64_t m = hi >> (9 + top);
    bool half = false;  // whether nothing at all lies below the rounding bit
    if ((hi & below) == below && lo + w < lo) [[unlikely]] {
        // What is missing (under w units of lo) may carry: add w * low half.
        U128 rest = U128{w} * power.lo;
        std::uint64_t carry_in = static_cast<std::uint64_t>(rest >> 64);
        std::uint64_t dropped = static_cast<std::uint64_t>(rest);
        lo += carry_in;
        hi += lo < carry_in;
        top = static_cast<int>(hi >> 63);
        below = (std::uint64_t{0x200} << top) - 1;
        m = hi >> (9 + top);
        // Still missing: dropped and under w more, in 2^-64 units of lo.
        if ((hi & below) == below && lo == ~std::uint64_t{0} && dropped + w < dropped) {
            // Only 5^-q dividing the digits can put the value exactly on the
            // boundary (m + 1) * 2^(bits below); elsewhere it is too near to call.
            if (q >= 0 || q < -27) return false;
            int c = detail::compare_with_boundary(w, m + 1, top, q);
            if (c >= 0) {
                ++m;
                half = c == 0;
            }
        }
    } else {
        // Nothing at all lies below the rounding bit only if nothing was left
        // out of the product (0 <= q <= 27: 5^q whole in the high half) and
        // the bits there are zeros.
        half = q >= 0 && q <= 27 && (hi & below) == 0 && lo == 0;
    }
    if (half && (m & 3) == 1) m ^= 1;  // ties to even: down
    int biased = detail::binary_exponent(q) + 1086 - lz + top;
    if (biased <= 0) return false;
    m = (m + 1) >> 1;  // 2^52 to 2^53: a carry out of 53 bits adds to the exponent
    std::uint64_t bits = (static_cast<std::uint64_t>(biased - 1) << 52) + m;
    if (bits >= std::uint64_t{0x7FF} << 52) return false;
    out = std::bit_cast<double>(bits | std::uint64_t{negative} << 63);
    return true;
}

}  // namespace Velora::JSON::Decimal
