// Velora::ZEZazuvodur::CLI: the OrbitDeck connection workflow as commands, and
// the connection-state functions every part of the service asks.
//
// `run` takes an argument list (`status`, `generate-link [--base-url URL]`,
// `disconnect`), writes reports and usage to standard output and errors to
// standard error, returns 0 on success and 1 on failure, and leaves the reason
// of its last failure in LAST_ERROR. It is an in-process entry: the endpoint
// runs `disconnect` through it with the output captured.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Velora/Value.h"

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

}  // namespace Velora::ZEZazuvodur::CLI
