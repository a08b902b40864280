// The fixed names of the administration API tokens the dashboard uses, and the
// account they live under. They belong to the connection service, but live
// here, with no includes, because the token API reserves them.
#pragma once

#include <array>
#include <string_view>

namespace Velora::ZEZazuvodur::TokenState {

// The first-party token; also the name reported to the dashboard with the API key.
inline constexpr std::string_view FIRST_PARTY_TOKEN_NAME = "orbitdeck-connect";
// The superseded first-party token name.
inline constexpr std::string_view LEGACY_FIRST_PARTY_TOKEN_NAME = "orbitdeck-v1";
// The token of the dashboard product's own connection.
inline constexpr std::string_view ORBITDECK_TOKEN_NAME = "orbitdeckhq";

// Look-up and revocation order.
inline constexpr std::array<std::string_view, 3> DASHBOARD_TOKEN_NAMES = {
    FIRST_PARTY_TOKEN_NAME, LEGACY_FIRST_PARTY_TOKEN_NAME, ORBITDECK_TOKEN_NAME};
// The first-party names (the ones the superuser may not create through the API).
inline constexpr std::array<std::string_view, 2> FIRST_PARTY_TOKEN_NAMES = {
    FIRST_PARTY_TOKEN_NAME, LEGACY_FIRST_PARTY_TOKEN_NAME};

// The server's administrator account, under which every dashboard token is kept.
inline constexpr std::string_view DASHBOARD_USER = "root";

}  // namespace Velora::ZEZazuvodur::TokenState
