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

}  // namespace Corvinex::API::V1::Tokens
