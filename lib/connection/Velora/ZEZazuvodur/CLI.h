// Velora::ZEZazuvodur::CLI: the OrbitDeck connection workflow as commands, and
// the connection-state functions every part of the service asks.
//
// `run` takes an argument list (`status`, `generate-link [--base-url URL]`,
// `disconnect`), writes reports and usage to standard output and errors to
// standard error, returns 0 on success and 1 on failure, and leaves the reason
// of its last failure in LAST_ERROR. It is an in-process entry: the endpoint
// runs `disconnect` through it with the output captured.
//
// accept_connection is the accepting half of the handshake (its source,
// CLI/Accept.cpp, is the only part of this module that posts to the dashboard,
// so that programs which never accept do not load the HTTPS client).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Velora/Value.h"
#include "Velora/ZEZazuvodur/TokenState.h"

namespace Velora::ZEZazuvodur::CLI {

using Args = std::vector<std::string>;

// The reason of the last failing run; unset at the start of every run.
extern std::optional<std::string> LAST_ERROR;

int run(const Args& args);

// Connection state. A server is connected when the connection-state file
// exists, or (on a supported server) when a dashboard token is live.
bool is_connected();
// Whether the connection-state file exists (any kind of entry).
bool connected_via_handshake();
// The recorded state, or one made up from the live token, or an empty map.
// Raises a plain error when the file exists but cannot be read or holds no object.
Value connection_state();

// Both answers from one look at the state file and at most one read of the
// token store, for a caller that has already found the server supported (a
// status reply asks both, and the token store can hold thousands of tokens).
struct ConnectionLook {
    bool handshake = false;   // the connection-state file exists
    std::string token_name;   // else the live dashboard token's name, if any
    bool connected() const { return handshake || !token_name.empty(); }
};
ConnectionLook look_up_connection_on_supported_server();
// connection_state() for what the look found.
Value connection_state(const ConnectionLook& look);

// Takes the dashboard's claims (a map the accepting endpoint has authenticated,
// its challenge checked with Challenge::validate_or_die): creates the scoped
// API token TOKEN_NAME for the dashboard user, posts it to the callback URL,
// records the connection, clears the challenge and revokes the legacy token.
// Raises on every failure; one after the token was made revokes it again.
void accept_connection(const Value& claims);

// The token the accepting half creates: the first-party name the live-token test looks for.
inline constexpr std::string_view TOKEN_NAME = TokenState::FIRST_PARTY_TOKEN_NAME;
// What goes before the token's secret in the key handed to the dashboard.
inline constexpr std::string_view API_KEY_PREFIX = "cvx1_";
// The account claims, in the order they are tried.
inline constexpr std::string_view ACCOUNT_CLAIMS[] = {"email", "email_address", "name"};

// The usage text and the fixed texts callers and tests refer to.
extern const std::string_view USAGE;
inline constexpr std::string_view BASE_URL_OPTION = "--base-url";
inline constexpr std::string_view NOT_CONNECTED_LINE = "Connection: none\n";
inline constexpr std::string_view UNKNOWN_COMMAND = "Unknown command: ";
inline constexpr std::string_view ERROR_PREFIX = "Error: ";
inline constexpr std::string_view STATUS_TAKES_NO_ARGUMENTS = "The status command takes no arguments.";
inline constexpr std::string_view DISCONNECT_TAKES_NO_ARGUMENTS =
    "The disconnect command takes no arguments.";
inline constexpr std::string_view NOT_SUPPORTED = "OrbitDeck connections are not offered on this server.";
inline constexpr std::string_view BASE_URL_NEEDS_VALUE = "The --base-url option needs a value";
inline constexpr std::string_view UNKNOWN_OPTION = "Unknown option: ";
inline constexpr std::string_view UNEXPECTED_ARGUMENT = "Unexpected argument: ";
inline constexpr std::string_view NOT_CONNECTED =
    "This server is not connected to OrbitDeck: nothing to disconnect.";
inline constexpr std::string_view DISCONNECTED_LINE = "This server is disconnected from OrbitDeck.\n";
// The refusal of disconnect and accept when the workflow lock cannot be taken.
inline constexpr std::string_view LOCK_FAILED =
    "The system could not take the OrbitDeck workflow lock, so it changed no connection. Try again shortly.";

// Refusals of accept_connection.
inline constexpr std::string_view ALREADY_CONNECTED = "This server is already connected to OrbitDeck; not changed.";
inline constexpr std::string_view NO_CALLBACK_URL = "The claims give no callback URL text.";
inline constexpr std::string_view NO_CHALLENGE = "The claims give no challenge text.";
inline constexpr std::string_view NO_SERVER_ID = "The claims give no server identifier text.";
inline constexpr std::string_view NO_SCOPE = "The claims name no privileges for the API token, so none was created.";
inline constexpr std::string_view TOKEN_REFUSED = "The token API refused this: ";
inline constexpr std::string_view NO_TOKEN_SECRET = "The token API gave back no secret.\n";
// After a failure whose token could not be revoked: the failure, these, the token's name, the revocation's error.
inline constexpr std::string_view REVOKE_AFTER_FAILURE_LEAD = " The system then failed to revoke \"";
inline constexpr std::string_view REVOKE_AFTER_FAILURE_MIDDLE = "\", so that API token may still work. The cause: ";

}  // namespace Velora::ZEZazuvodur::CLI
