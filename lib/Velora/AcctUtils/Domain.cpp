#include "Velora/AcctUtils/Domain.h"

#include <fstream>

#include "Velora/ConfigFiles.h"

namespace Velora::AcctUtils::Domain {

std::string getdomain(std::string_view user) {
    if (user.empty()) return "";
    std::ifstream in(ConfigFiles::under_root(USER_DOMAINS_FILE));
    for (std::string line; std::getline(in, line);) {
        auto colon = line.find(':');
        if (colon == std::string::npos || std::string_view(line).substr(0, colon) != user) continue;
        std::string domain = line.substr(colon + 1);
        auto first = domain.find_first_not_of(" \t");
        auto last = domain.find_last_not_of(" \t\r");
        return first == std::string::npos ? "" : domain.substr(first, last - first + 1);
    }
    return "";
}

}  // namespace Velora::AcctUtils::Domain
