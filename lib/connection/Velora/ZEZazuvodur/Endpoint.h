// Velora::ZEZazuvodur::Endpoint: the road of one request of the OrbitDeck CGI.
//
// `main_flow` answers the request in the environment: a refusal for a caller
// without the full privilege (or whose privileges cannot be established: that
// is logged as a warning), otherwise a status read (any method but POST), a
// connect link (POST action=generate_link) or a disconnect (POST
// action=disconnect). Every reply is a header block and one JSON envelope on
// standard output, and the flow returns 0. An error that escapes the handlers
// is not caught here: it ends the request before anything is written (or, when
// encoding the envelope fails, after the header block only).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "Velora/App.h"
#include "Velora/Value.h"

namespace Velora::ZEZazuvodur::Endpoint {

// The envelope.
inline constexpr std::string_view METADATA_KEY = "metadata";
inline constexpr std::string_view DATA_KEY = "data";
inline constexpr std::string_view RESULT_KEY = "result";
inline constexpr std::string_view REASON_KEY = "reason";
inline constexpr std::string_view VERSION_KEY = "version";
inline constexpr std::string_view SUCCESS_REASON = "OK";
inline constexpr std::string_view REFUSAL_REASON = "Access denied";

// The status record.
inline constexpr std::string_view SUPPORTED_KEY = "supported";
inline constexpr std::string_view CONNECTED_KEY = "connected";
inline constexpr std::string_view STATE_UNREADABLE_KEY = "state_unreadable";
inline constexpr std::string_view DASHBOARD_URL_KEY = "dashboard_url";
inline constexpr std::string_view DASHBOARD_LIST_URL_KEY = "dashboard_list_url";
// Connection-state fields copied into the status, in this order.
inline constexpr std::array<std::string_view, 4> STATE_KEYS = {"connected_at", "server_guid", "account",
                                                               "connection_type"};
// The link record.
inline constexpr std::string_view LINK_KEY = "connect_link";

inline constexpr std::string_view APP_NAME = App::CVX_NAME;
inline constexpr std::string_view ACTION_METHOD = "POST";
inline constexpr std::string_view GENERATE_LINK_ACTION = "generate_link";
inline constexpr std::string_view DISCONNECT_ACTION = "disconnect";
// The runner's command that the disconnect action runs.
inline constexpr std::string_view DISCONNECT_COMMAND = "disconnect";

inline constexpr std::string_view HEADER_BLOCK = "Content-Type: application/json; charset=\"utf-8\"\r\n\r\n";
inline constexpr std::string_view REFUSAL_HEADER_BLOCK =
    "Status: 403 Access Refused\r\nContent-Type: application/json; charset=\"utf-8\"\r\n\r\n";

// Warning prefixes (the error's text follows).
inline constexpr std::string_view STATE_UNREADABLE_PREFIX = "Connection state error: ";
inline constexpr std::string_view LINK_FAILURE_PREFIX = "OrbitDeck connect link could not be generated for the server: ";
inline constexpr std::string_view PRIVILEGES_UNKNOWN_PREFIX =
    "The caller's privileges could not be established, so the request is refused: ";
// The most of that error's text the warning shows.
inline constexpr std::size_t PRIVILEGES_ERROR_SHOWN = 512;
inline constexpr std::string_view DETAILS_URL_FAILURE_PREFIX =
    "OrbitDeck server-details URL could not be made, so the servers list is offered: ";

// Phrases shown to the user, through the localization handle.
inline constexpr std::string_view PHRASE_UNKNOWN_ACTION = "This request names no action that this page offers.";
inline constexpr std::string_view PHRASE_LINK_FAILED =
    "The system could not create the OrbitDeck connection link. Try again later.";
inline constexpr std::string_view PHRASE_DISCONNECT_FAILED_WITH_ERROR =
    "The system failed to disconnect this server from OrbitDeck. The error reported: [_1]";

// Answers the request; returns the exit status (0 on every reply path).
int main_flow(const std::vector<std::string>& arguments = {});

// The process's argument list as the request sees it (emptied during a disconnect).
std::vector<std::string>& process_arguments();

// The envelopes.
Value _ok(const Value& data);
Value _fail(std::string_view reason);

}  // namespace Velora::ZEZazuvodur::Endpoint
