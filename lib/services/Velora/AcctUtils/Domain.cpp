#include "Velora/AcctUtils/Domain.h"

#include <limits>
#include <string>

#include "Velora/ConfigFiles.h"
#include "Velora/Sys/Io.h"

namespace Velora::AcctUtils::Domain {

std::string getdomain(std::string_view user) {
    if (user.empty()) return "";
    std::string text;
    // Missing, unreadable or not a regular file: nobody's domain is known.
    if (!Sys::Io::read_regular_file(ConfigFiles::under_root(USER_DOMAINS_FILE), text,
                                    std::numeric_limits<std::size_t>::max()))
        return "";
    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        auto colon = line.find(':');
        if (colon == std::string_view::npos || line.substr(0, colon) != user) continue;
        std::string_view domain = line.substr(colon + 1);
        auto first = domain.find_first_not_of(" \t");
        auto last = domain.find_last_not_of(" \t\r");
        return first == std::string_view::npos ? "" : std::string(domain.substr(first, last - first + 1));
    }
    return "";
}

}  // namespace Velora::AcctUtils::Domain
