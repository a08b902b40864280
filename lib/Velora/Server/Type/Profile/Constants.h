// Velora::Server::Type::Profile::Constants: the server profile names.
// STANDARD is also the standard edition's product type.
#pragma once

#include <string_view>

namespace Velora::Server::Type::Profile::Constants {

inline constexpr std::string_view STANDARD = "standard";
inline constexpr std::string_view DNSNODE = "dnsnode";
inline constexpr std::string_view MAILNODE = "mailnode";
inline constexpr std::string_view DATABASENODE = "databasenode";
inline constexpr std::string_view DNSONLY = "dnsonly";

}  // namespace Velora::Server::Type::Profile::Constants
