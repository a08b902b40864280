// Velora::ZEZazuvodur::Client: hands the new API key to OrbitDeck during the
// accepting half of the handshake.
//
// The key goes as a JSON object to the dashboard's callback URL (https only,
// the challenge added as a query parameter) over the verifying HTTPS agent,
// which follows no redirect. The dashboard accepted it when the answer is not
// an error or a redirect and its body is empty or a JSON object with neither
// a non-empty `errors` list nor a `message`. Every other outcome raises a
// plain error whose text carries the dashboard's own message, when it gave
// one, as a bounded excerpt; neither the key nor the challenge is ever shown.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Velora/Value.h"

namespace Velora::ZEZazuvodur {

class Client {
public:
    struct Options {
        // Unset is undefined; an empty text is defined.
        std::optional<Value> callback_url;
        std::optional<Value> challenge;
        std::optional<Value> api_key;
        // The privilege names, passed on unchanged.
        std::optional<Value> scope;
    };

    // Returns when the dashboard accepted the key; raises a PlainError otherwise.
    void send_api_key(const Options& options) const;

    // Payload member names and the request's fixed parts.
    static constexpr std::string_view API_KEY_MEMBER = "api_key";
    static constexpr std::string_view TOKEN_NAME_MEMBER = "token_name";
    static constexpr std::string_view SCOPE_MEMBER = "scope";
    static constexpr std::string_view METHOD = "POST";
    static constexpr std::string_view JSON_MEDIA_TYPE = "application/json";
    // The query parameter that carries the challenge, with its `=`.
    static constexpr std::string_view CHALLENGE_PARAMETER = "code=";

    // Error texts (see the table in docs/ARCHITECTURE.md, "Accepting a connection").
    static constexpr std::string_view OPTION_REQUIRED = " is required.";
    static constexpr std::string_view NOT_HTTPS = "The OrbitDeck callback URL must be an https:// address; refused \"";
    static constexpr std::string_view NOT_HTTPS_END = "\".";
    static constexpr std::string_view STATUS_FORMAT = "OrbitDeck refused the API key with HTTP %d (%s).";
    static constexpr std::string_view REDIRECT_FORMAT =
        "OrbitDeck answered the API key with a redirect (HTTP %d %s), which is not an acceptance.";
    static constexpr std::string_view REJECTED = "OrbitDeck did not accept the new API key: ";
    static constexpr std::string_view NOT_AN_OBJECT = "OrbitDeck's answer to the new API key is no JSON object.";
    static constexpr std::string_view NO_MESSAGE = "the dashboard gave no reason for refusing";
    // Joins the messages of an `errors` list.
    static constexpr std::string_view ERRORS_SEPARATOR = ";";
    // The most of a dashboard's own text that an error shows, in bytes.
    static constexpr std::size_t DASHBOARD_TEXT_LIMIT = 512;
};

}  // namespace Velora::ZEZazuvodur
