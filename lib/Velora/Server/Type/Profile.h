// Velora::Server::Type::Profile: the server's current profile.
//
// Interim layer. A product type other than STANDARD is the profile itself, as
// the full module decides it. For the standard product type the full module
// asks the role classes which node profile the enabled roles amount to; until
// those are built, that answer is a role-facts setting under the installation
// root naming the node profile (DNSNODE, MAILNODE or DATABASENODE), and
// anything else (or no file) means STANDARD. The later module replaces this
// body in place.
#pragma once

#include <string>
#include <string_view>

#include "Velora/Server/Type/Profile/Constants.h"

namespace Velora::Server::Type::Profile {

using Constants::STANDARD;

// Which node profile the server's enabled roles match.
inline constexpr std::string_view ROLE_FACTS_FILE = "/etc/corvinex/server_profile";

// The current profile name; decided once per process.
std::string get_current_profile();
// Forgets the decided profile.
void _reset_cache();

}  // namespace Velora::Server::Type::Profile
