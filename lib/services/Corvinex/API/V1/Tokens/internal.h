// Corvinex::API::V1::Tokens internals, for the module and its tests.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Corvinex/API/V1/Tokens.h"

namespace Corvinex::API::V1::Tokens {

namespace detail {

// The accounting log's mode.
inline constexpr mode_t ACCOUNTING_LOG_PERMISSIONS = 0600;
// Logged when the accounting log cannot be opened (45 bytes).
inline constexpr std::string_view ACCOUNTING_LOG_WARNING = "The system could not open the accounting log.";
inline constexpr char ACCOUNTING_SEPARATOR = ':';
// Between the caller and the token name in an accounting line (16 bytes).
inline constexpr std::string_view ACCOUNTING_NAME_PIECE = ":api_token_name:";

// The reserved-name warnings: lead, name, tail.
inline constexpr std::string_view RESERVED_NAME_WARNING_LEAD = "Refused the API token “";
inline constexpr std::string_view RESERVED_NAME_WARNING_TAIL =
    "”: the superuser may not give a token this name; the dashboard connection uses it.";
inline constexpr std::string_view RESERVED_RENAME_WARNING_LEAD = "Refused to rename the token “";
inline constexpr std::string_view RESERVED_RENAME_WARNING_TAIL =
    "”: the dashboard connection needs it under its own name.";
// The information record of a new token: six texts (caller, caller, token
// name, client address, the channel word, local time in asctime form).
inline constexpr const char* CREATED_LOG_FORMAT =
    "API token created: user %s (authenticated as %s) made the token “%s” from the address %s through the %s on %s.";
inline constexpr std::string_view CREATED_LOG_CHANNEL = "API";
inline constexpr std::string_view EMPTY_PLACEHOLDER = "unknown";
// Notification members.
inline constexpr std::string_view NOTIFICATION_CLASS = "APITokens::Create";
inline constexpr std::string_view NOTIFICATION_ORIGIN = "web_api";
inline constexpr std::string_view UNKNOWN_SOURCE = "(unknown)";

// One accounting line (with its line end) for `when`, in local time.
std::string accounting_line(std::string_view action, std::string_view token_name, std::time_t when);
// Appends the line for `action` on `token_name`; an unopenable log is a warning only.
bool _update_accounting_log(std::string_view action, std::string_view token_name);

// For the superuser only: whether the name is a first-party dashboard name.
int _is_reserved_for_creation(std::string_view name);
// For the superuser only: whether a rename touches a dashboard name (renaming
// a token to its own name passes).
int _is_blocked_rename(std::string_view name, std::string_view new_name);
Velora::Map _refuse_reserved_name(ApiCallMetadata& metadata, std::string_view name);
Velora::Map _refuse_reserved_rename(ApiCallMetadata& metadata, std::string_view name, std::string_view new_name);

// The writer's options from the call's arguments. The caller's privilege set
// must be initialised.
Velora::Map _build_create_or_update_args(const Velora::Map& args);
// The privilege values of the arguments that the server knows and the caller
// may grant; raises InvalidParameter naming the others.
std::vector<std::string> _parse_and_validate_acls(const Velora::Map& args);
// The enabled dynamic privileges with their defaults.
Velora::Map _thirdparty_acls();
// For a caller narrowed by an API token: the privileges it holds (sorted);
// nothing for any other caller.
std::optional<std::vector<std::string>> _narrowed_caller_privileges();
// How many refused values an error shows before it says how many more there are.
inline constexpr std::size_t SHOWN_REFUSED_VALUES = 10;
// At most SHOWN_REFUSED_VALUES of `values`, then "… (N more)".
Velora::List shown_values(const std::vector<std::string>& values);

// The information record of a new token.
std::string created_log_line(std::string_view token_name, std::time_t when);
// The client address the notification names: REMOTE_ADDR, else the first
// entry of X-Forwarded-For, else X-Real-IP, else UNKNOWN_SOURCE. A forwarded
// entry counts only when it is an IP address.
std::string notification_source();
// Sends the new-token notification; nothing for a missing record or user.
int _send_api_token_notification(const Velora::Map& record, std::string_view user);

}  // namespace detail

}  // namespace Corvinex::API::V1::Tokens
