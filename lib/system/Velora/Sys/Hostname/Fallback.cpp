#include "Velora/Sys/Hostname/Fallback.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

#include "Velora/Errno.h"
#include "Velora/Sys/Uname.h"

namespace Velora::Sys::Hostname::Fallback {

std::string canonical_name_of(std::string_view name) {
    ErrnoGuard guard;
    if (name.empty()) return {};
    std::string node(name);
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    struct addrinfo* found = nullptr;
    if (::getaddrinfo(node.c_str(), nullptr, &hints, &found) != 0 || !found) return {};
    std::string canonical = found->ai_canonname ? found->ai_canonname : "";
    ::freeaddrinfo(found);
    return canonical;
}

std::string get_canonical_hostname() {
    return canonical_name_of(Uname::get_uname_cached()[Uname::NODENAME]);
}

}  // namespace Velora::Sys::Hostname::Fallback
