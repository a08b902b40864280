// Velora::ZEZazuvodur::TokenState: the dashboard's API token names and the live token.
//
// The names themselves live in the token store's ReservedNames.h (the token API reserves them
// without depending on the connection service).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Velora/Security/Authn/APITokens/ReservedNames.h"

namespace Velora::ZEZazuvodur::TokenState {

// Connection types of a state made up from a live token.
inline constexpr std::string_view DASHBOARD_CONNECTION_TYPE = "dashboardhq";  // ORBITDECK_TOKEN_NAME
inline constexpr std::string_view FIRST_PARTY_CONNECTION_TYPE = "firstparty";  // the other names

// FIRST_PARTY, LEGACY_FIRST_PARTY, ORBITDECK: the order of look-up and revocation.
std::vector<std::string> dashboard_token_names();
// FIRST_PARTY, LEGACY_FIRST_PARTY.
std::vector<std::string> first_party_token_names();

// The name of the first dashboard token of DASHBOARD_USER that has not expired,
// or the empty text. Never raises: a failing token store is logged as a warning
// and counts as no live token.
std::string connected_token_name();

}  // namespace Velora::ZEZazuvodur::TokenState
