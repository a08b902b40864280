// Velora::IP::Network: an IPv4 or IPv6 address or CIDR network, parsed with
// inet_pton.
//
// A single address is the network of full prefix length. An IPv4-mapped IPv6
// address (::ffff:a.b.c.d, prefix 96 or longer) is taken as the IPv4 address
// or network it maps, so a client reaching a dual-stack listener over IPv4
// compares equal to its IPv4 form.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Velora::IP {

class Network {
public:
    enum class Family { V4, V6 };

    // "a.b.c.d", "a.b.c.d/len", an IPv6 text, or IPv6 "/len". Host bits below
    // the prefix are cleared. Nothing for anything else (zones, ranges, spaces).
    static std::optional<Network> parse(std::string_view text);

    Family family() const noexcept { return family_; }
    // Prefix length in bits (32 or 128 for a single address).
    unsigned prefix_length() const noexcept { return prefix_; }
    bool is_single_address() const noexcept { return prefix_ == max_prefix(); }
    // The first address in network byte order (4 or 16 significant bytes).
    const std::array<std::uint8_t, 16>& bytes() const noexcept { return bytes_; }

    // Whether `other` lies wholly inside this network (an equal address or
    // network counts). Nothing when the two are of different families.
    std::optional<bool> contains(const Network& other) const noexcept;

    // The first address (IPv4 dotted quad; IPv6 as eight groups of four
    // lowercase hexadecimal digits), then "/" and the prefix length when the
    // network is more than one address.
    std::string to_text() const;

    friend bool operator==(const Network&, const Network&) = default;

private:
    Network() = default;
    unsigned max_prefix() const noexcept { return family_ == Family::V4 ? 32 : 128; }
    void clear_host_bits() noexcept;

    Family family_ = Family::V4;
    unsigned prefix_ = 32;
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace Velora::IP
