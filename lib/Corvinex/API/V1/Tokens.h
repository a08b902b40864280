// Corvinex::API::V1::Tokens: the administration API for the caller's own API
// tokens: create, list, get details, update, revoke. The caller is the
// administrator named by REMOTE_USER; every function works on that user's
// token file, takes the call's arguments map and its ApiCallMetadata, fills
// the metadata and returns its data. Failures inside a call are reported
// through the metadata (result 0, localized reason) with empty data; only
// api_token_get_details lets errors through.
//
// Arguments: token_name, new_name, expires_at; privileges as acl, acl-1,
// acl-2 ...; the address list as whitelist_ip and its numbered repeats (the
// word CLEAR_ADDRESSES_WORD alone clears it); token for the plaintext token
// of api_token_get_details; token_name and its numbered forms for revoking.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "Corvinex/API/V1/Utils.h"
#include "Velora/Value.h"

namespace Corvinex::API::V1::Tokens {

// The function names, each mapped to null: none needs a server role.
Velora::Map NEEDS_ROLE();

// Parameter names.
inline constexpr std::string_view TOKEN_NAME_PARAMETER = "token_name";
inline constexpr std::string_view NEW_NAME_PARAMETER = "new_name";
inline constexpr std::string_view EXPIRES_AT_PARAMETER = "expires_at";
inline constexpr std::string_view ACL_PARAMETER = "acl";
inline constexpr std::string_view WHITELIST_PARAMETER = "whitelist_ip";
inline constexpr std::string_view TOKEN_PARAMETER = "token";
// Given alone as the address list, clears it: the token is usable from anywhere.
inline constexpr std::string_view CLEAR_ADDRESSES_WORD = "any";
// The member of api_token_list's data that holds the tokens by name.
inline constexpr std::string_view LIST_RESULT_KEY = "tokens";

// Accounting action words (14 bytes each).
inline constexpr std::string_view CREATE_ACTION = "CREATEAPITOKEN";
inline constexpr std::string_view UPDATE_ACTION = "UPDATEAPITOKEN";
inline constexpr std::string_view REVOKE_ACTION = "REVOKEAPITOKEN";

// Localized phrases; [_1] is the error text without identifier, or the name.
inline constexpr std::string_view CREATE_FAILURE_PHRASE = "The system could not create an API token because: [_1]";
inline constexpr std::string_view UPDATE_FAILURE_PHRASE = "The system could not update an API token because: [_1]";
inline constexpr std::string_view REVOKE_FAILURE_PHRASE = "The system could not revoke an API token because: [_1]";
inline constexpr std::string_view LIST_FAILURE_PHRASE = "The system could not list your API tokens because: [_1]";
inline constexpr std::string_view RESERVED_NAME_PHRASE =
    "The name “[_1]” is reserved for the server’s dashboard connection. Choose another name for your API token.";
inline constexpr std::string_view RESERVED_RENAME_PHRASE =
    "The API token “[_1]” belongs to the server’s dashboard connection, which needs it under this name. To end "
    "that connection, disconnect the server from the dashboard instead of renaming its token.";
// Raised when a revocation names no token ([_1] is the parameter name).
inline constexpr std::string_view MISSING_TOKEN_NAME_TEMPLATE = "You must specify at least one “[_1]”.";
// Raised when create or update has no token name ([_1] is the parameter name).
inline constexpr std::string_view MISSING_NAME_TEMPLATE = "You must specify the “[_1]” parameter.";
// [_1] how many privilege values were refused, [_2] the refused values.
inline constexpr std::string_view BAD_ACLS_TEMPLATE =
    "[_1] of the requested privileges do not exist or are not yours to grant: [_2]";
// The clearing word given with addresses ([_1] the word).
inline constexpr std::string_view CLEAR_WITH_ADDRESSES_TEMPLATE =
    "The address list “[_1]” (any address) cannot be combined with other addresses.";

// Creates a token after refusing, for the superuser, the first-party
// dashboard names.
Velora::Map api_token_create(const Velora::Map& args, ApiCallMetadata& metadata);
// Creates a token under any valid name: the new record plus `token`, the
// plaintext (shown this once; the file keeps only its digest), or an empty map
// on failure. Once the token is saved the call succeeds: a failing accounting
// line, information record or notification is a warning. The token file's
// lock is released right after the save, before the notification is sent.
// The connection service makes the dashboard's token with it.
Velora::Map create_token_unguarded(const Velora::Map& args, ApiCallMetadata& metadata);
// The exported token of an unexpired plaintext token of the caller, or absent.
// Errors propagate.
Velora::Value api_token_get_details(const Velora::Map& args, ApiCallMetadata& metadata);
// {tokens: {name: exported token whose `acls` is its effective privilege map}},
// or an empty map on failure.
Velora::Map api_token_list(const Velora::Map& args, ApiCallMetadata& metadata);
// The changed record, or an empty map on failure or refusal. Without
// privilege arguments the token keeps its privileges.
Velora::Map api_token_update(const Velora::Map& args, ApiCallMetadata& metadata);
// Revokes every token named by token_name and its numbered forms, in the
// order of the arguments, and saves the file when one was removed. Names that
// match no token are no error. Always returns an empty map.
Velora::Map api_token_revoke(const Velora::Map& args, ApiCallMetadata& metadata);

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
