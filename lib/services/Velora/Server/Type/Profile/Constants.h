// Velora::Server::Type::Profile::Constants: the server profile names.
// STANDARD is also the standard edition's product type.
#pragma once

#include <map>
#include <string_view>
#include <vector>

namespace Velora::Server::Type::Profile::Constants {

inline constexpr std::string_view STANDARD = "standard";
inline constexpr std::string_view DNSNODE = "dnsnode";
inline constexpr std::string_view MAILNODE = "mailnode";
inline constexpr std::string_view DATABASENODE = "databasenode";
inline constexpr std::string_view DNSONLY = "dnsonly";

// The workloads a child node of each profile takes over from its parent.
inline const std::map<std::string_view, std::vector<std::string_view>> PROFILE_CHILD_WORKLOADS{
    {MAILNODE, {"Mail"}},
};

}  // namespace Velora::Server::Type::Profile::Constants
