#include "Velora/Validate/IP.h"

#include <arpa/inet.h>

#include <cstdint>
#include <string>

#include "Velora/Errno.h"

namespace Velora::Validate::IP {

bool is_valid_ip_cidr_or_prefix(std::string_view text) {
    std::string_view addr = text;
    std::string_view prefix;
    bool has_prefix = false;
    if (auto slash = text.find('/'); slash != std::string_view::npos) {
        addr = text.substr(0, slash);
        prefix = text.substr(slash + 1);
        has_prefix = true;
    }
    if (addr.empty() || addr.size() > INET6_ADDRSTRLEN || addr.find('\0') != std::string_view::npos) return false;
    std::string buf(addr);
    std::uint8_t bytes[16] = {};
    unsigned max = 0;
    ErrnoGuard keep_errno;
    if (::inet_pton(AF_INET, buf.c_str(), bytes) == 1) max = 32;
    else if (::inet_pton(AF_INET6, buf.c_str(), bytes) == 1) max = 128;
    else return false;
    if (!has_prefix) return true;
    if (prefix.empty() || prefix.size() > 3) return false;
    unsigned len = 0;
    for (char c : prefix) {
        if (c < '0' || c > '9') return false;
        len = len * 10 + static_cast<unsigned>(c - '0');
    }
    if (len > max) return false;
    for (unsigned bit = len; bit < max; ++bit)
        if (bytes[bit / 8] & (0x80u >> (bit % 8))) return false;
    return true;
}

}  // namespace Velora::Validate::IP
