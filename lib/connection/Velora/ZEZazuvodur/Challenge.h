// Velora::ZEZazuvodur::Challenge: the one-time connect challenge and the URLs into OrbitDeck.
//
// A connect link carries this server's address and a fresh challenge; the
// challenge is kept in CHALLENGE_FILE for EXPIRY_SECONDS, and the accepting
// endpoint checks the one the dashboard hands back (validate_or_die).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Velora/Value.h"

namespace Velora::ZEZazuvodur::Challenge {

inline constexpr int API_PORT = 2087;
inline constexpr int EXPIRY_SECONDS = 300;
inline constexpr std::string_view DASHBOARD_URL = "https://app.orbitdeck.example";
inline constexpr std::string_view CONNECT_PATH = "/connect/corvinex-server";
inline constexpr std::string_view SERVERS_LIST_PATH = "/my-servers";
inline constexpr std::string_view REDIRECT_PATH = "/go/server";
inline constexpr std::string_view ACCEPT_CGI_PATH = "/cgi/orbitdeck/handshake.cgi";
inline constexpr std::string_view PRODUCT = "velora";

// Plain error texts.
inline constexpr std::string_view MISSING_SERVER_ID = "A server identifier is required for this.\n";
inline constexpr std::string_view MISSING_CHALLENGE = "The challenge to check is empty.\n";
inline constexpr std::string_view NO_PENDING_CHALLENGE = "No connect challenge is pending; make a new connect link\n";
inline constexpr std::string_view CHALLENGE_EXPIRED = "The connect challenge has expired; make a new link.\n";
inline constexpr std::string_view CHALLENGE_MISMATCH = "The challenge does not match the pending one; refused.\n";
inline constexpr std::string_view CHALLENGE_UNREADABLE =
    "The system could not read the pending OrbitDeck connect challenge: ";
inline constexpr std::string_view CHALLENGE_NOT_OBJECT =
    "The pending OrbitDeck connect challenge file holds no object.\n";
inline constexpr std::string_view NO_HOST_NAME =
    "This server's host name could not be determined, so no connect link was made.\n";

// Named options; one that is set counts even when empty.
struct Options {
    std::optional<std::string> hostname = std::nullopt;
    std::optional<std::string> base_url = std::nullopt;
};

// Makes and stores a new challenge and returns the connect URL.
std::string generate_connect_url(const Options& options = {});
// The dashboard's page of this server; raises when the identifier is empty.
std::string get_server_details_url(const Value& server_guid, const Options& options = {});
std::string get_servers_list_url(const Options& options = {});
// This server's accepting endpoint.
std::string get_accept_url(const Options& options = {});
// Returns when the challenge is the pending, unexpired one; raises otherwise.
void validate_or_die(const Value& challenge);
// Removes the pending challenge, if any.
void clear();

}  // namespace Velora::ZEZazuvodur::Challenge
