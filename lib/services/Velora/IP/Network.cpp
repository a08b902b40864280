/*
 * Turns address text into one normal form and compares or prints it. parse cuts off the prefix
 * length, tries inet_pton as IPv4 and then as IPv6, folds mapped networks into IPv4 and clears the
 * host bits last. Equality and contains build on that form: bits past the prefix and bytes past
 * the family's length are zero.
 */
#include "Velora/IP/Network.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Velora/Errno.h"

namespace Velora::IP {

namespace {

constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// A decimal prefix length of at most `max`, digits only.
std::optional<unsigned> parse_prefix(std::string_view text, unsigned max) {
    // Three digits are enough for 128 and keep n at 999 or less, so the sum below cannot overflow.
    if (text.empty() || text.size() > 3) return std::nullopt;
    unsigned n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n > max) return std::nullopt;
    return n;
}

}  // namespace

std::optional<Network> Network::parse(std::string_view text) {
    std::string_view addr = text;
    std::optional<std::string_view> prefix_text;
    if (auto slash = text.find('/'); slash != std::string_view::npos) {
        addr = text.substr(0, slash);
        prefix_text = text.substr(slash + 1);
    }
    if (addr.empty() || addr.size() > INET6_ADDRSTRLEN) return std::nullopt;
    // inet_pton needs a terminated text, and a NUL inside must not cut it short.
    if (addr.find('\0') != std::string_view::npos) return std::nullopt;
    std::string buf(addr);

    ErrnoGuard keep_errno;
    Network net;
    if (::inet_pton(AF_INET, buf.c_str(), net.bytes_.data()) == 1) {
        net.family_ = Family::V4;
    } else if (::inet_pton(AF_INET6, buf.c_str(), net.bytes_.data()) == 1) {
        net.family_ = Family::V6;
    } else {
        return std::nullopt;
    }
    net.prefix_ = net.max_prefix();
    if (prefix_text) {
        auto p = parse_prefix(*prefix_text, net.max_prefix());
        if (!p) return std::nullopt;
        net.prefix_ = *p;
    }
    // A prefix shorter than 96 would also cover addresses outside the mapped range, so it stays
    // IPv6. A mapped /104 becomes an IPv4 /8.
    if (net.family_ == Family::V6 && net.prefix_ >= 96 &&
        std::memcmp(net.bytes_.data(), kMappedPrefix, sizeof kMappedPrefix) == 0) {
        // The other twelve bytes must be zero, since the defaulted equality compares the whole
        // array.
        std::array<std::uint8_t, 16> v4{};
        std::memcpy(v4.data(), net.bytes_.data() + 12, 4);
        net.bytes_ = v4;
        net.family_ = Family::V4;
        net.prefix_ -= 96;
    }
    net.clear_host_bits();
    return net;
}

// Prefix 20 in IPv4: bytes 0 and 1 stay, byte 2 keeps 20 - 16 = 4 bits (mask 0xf0), and byte 3 and
// the unused rest become 0.
void Network::clear_host_bits() noexcept {
    unsigned bytes = max_prefix() / 8;
    for (unsigned i = 0; i < 16; ++i) {
        unsigned first_bit = i * 8;
        if (i >= bytes || first_bit >= prefix_) {
            bytes_[i] = 0;
        } else if (first_bit + 8 > prefix_) {
            unsigned keep = prefix_ - first_bit;  // 1..7
            bytes_[i] &= static_cast<std::uint8_t>(0xff00u >> keep);
        }
    }
}

std::string Network::to_text() const {
    char buf[64];
    int n = 0;
    if (family_ == Family::V4) {
        n = std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", bytes_[0], bytes_[1], bytes_[2], bytes_[3]);
    } else {
        for (unsigned g = 0; g < 8; ++g)
            n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), g ? ":%02x%02x" : "%02x%02x",
                               bytes_[2 * g], bytes_[2 * g + 1]);
    }
    std::string out(buf, static_cast<std::size_t>(n));
    if (!is_single_address()) out += "/" + std::to_string(prefix_);
    return out;
}

std::optional<bool> Network::contains(const Network& other) const noexcept {
    if (family_ != other.family_) return std::nullopt;
    if (other.prefix_ < prefix_) return false;
    unsigned full = prefix_ / 8;
    if (std::memcmp(bytes_.data(), other.bytes_.data(), full) != 0) return false;
    unsigned rest = prefix_ % 8;
    // This return also keeps the index below in range: with prefix 128, full is 16, one past the
    // last byte.
    if (rest == 0) return true;
    auto mask = static_cast<std::uint8_t>(0xff00u >> rest);
    return (bytes_[full] & mask) == (other.bytes_[full] & mask);
}

}  // namespace Velora::IP
