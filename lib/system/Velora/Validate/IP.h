// Velora::Validate::IP: the syntax check of an IP address or network as users
// give them (token address lists).
#pragma once

#include <string_view>

namespace Velora::Validate::IP {

// True for an IPv4 or IPv6 address, or a network written as its first address,
// "/" and a prefix length (at most 32 or 128, decimal digits). A network whose
// address has bits set below the prefix (1.2.3.4/8) is refused: it names no
// network as written, and taking 1.0.0.0/8 for it would widen what was meant.
bool is_valid_ip_cidr_or_prefix(std::string_view text);

}  // namespace Velora::Validate::IP
