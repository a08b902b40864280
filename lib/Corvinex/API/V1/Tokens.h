// Corvinex::API::V1::Tokens: the administration API for the caller's own API
// tokens. The caller is the administrator named by REMOTE_USER; every function
// works on that user's token file, takes the call's arguments map and its
// ApiCallMetadata, fills the metadata and returns a data map. Failures inside
// a call are reported through the metadata (result 0, localized reason).
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>
#include <string_view>

#include "Corvinex/API/V1/Utils.h"
#include "Velora/Value.h"

namespace Corvinex::API::V1::Tokens {

// The action word of a revocation in the accounting log (14 bytes).
inline constexpr std::string_view REVOKE_ACTION = "REVOKEAPITOKEN";
// The failure phrase of a revocation; [_1] is the error text (54 bytes).
inline constexpr std::string_view REVOKE_FAILURE_PHRASE = "The system could not revoke an API token because: [_1]";
// Raised when a revocation names no token (41 bytes; [_1] is the parameter name).
inline constexpr std::string_view MISSING_TOKEN_NAME_TEMPLATE = "You must specify at least one “[_1]”.";
// The token-name parameter; its numbered forms token_name-1, token_name-2 ... repeat it.
inline constexpr std::string_view TOKEN_NAME_PARAMETER = "token_name";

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

// One accounting line (with its line end) for `when`, in local time.
std::string accounting_line(std::string_view action, std::string_view token_name, std::time_t when);
// Appends the line for `action` on `token_name`; an unopenable log is a warning only.
bool _update_accounting_log(std::string_view action, std::string_view token_name);

}  // namespace detail
}  // namespace Corvinex::API::V1::Tokens
