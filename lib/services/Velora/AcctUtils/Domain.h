// Velora::AcctUtils::Domain: an account's main domain.
//
// Read from the installation's account-domain setting: one "user: domain"
// line per account (the first line of a user counts).
#pragma once

#include <string>
#include <string_view>

namespace Velora::AcctUtils::Domain {

inline constexpr std::string_view USER_DOMAINS_FILE = "/etc/corvinex/user_domains";

// The user's main domain, or the empty text when the setting names none.
std::string getdomain(std::string_view user);

}  // namespace Velora::AcctUtils::Domain
