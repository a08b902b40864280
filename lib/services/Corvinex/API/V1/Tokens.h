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
// A parameter given as something other than a text ([_1] the parameter, [_2] what it is).
inline constexpr std::string_view NOT_A_TEXT_TEMPLATE = "The parameter “[_1]” must be a text, not [_2].";
// The clearing word given with addresses ([_1] the word).
inline constexpr std::string_view CLEAR_WITH_ADDRESSES_TEMPLATE =
    "The address list “[_1]” (any address) cannot be combined with other addresses.";

// A caller whose privileges an API token narrowed (Corvinex::ACLS::
// is_narrowed_by_token) gives a token no more than it holds itself: a token
// it creates without privilege arguments gets the caller's own privileges,
// and one it changes keeps only those of its privileges the caller holds.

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

}  // namespace Corvinex::API::V1::Tokens
