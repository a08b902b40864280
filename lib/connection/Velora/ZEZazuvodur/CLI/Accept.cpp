// The accepting half of the handshake. Kept apart from CLI.cpp: only this
// source posts to the dashboard, so a program that never accepts (the CGI)
// links neither it nor the HTTPS client.
#include <ctime>
#include <optional>

#include "internal.h"
#include "Corvinex/ACLS.h"
#include "Corvinex/API/V1/Tokens.h"
#include "Velora/Errno.h"
#include "Velora/Exception.h"
#include "Velora/Security/Authn/APITokens/corvinex.h"
#include "Velora/ZEZazuvodur/CLI.h"
#include "Velora/ZEZazuvodur/Challenge.h"
#include "Velora/ZEZazuvodur/Client.h"
#include "Velora/ZEZazuvodur/ErrorText.h"
#include "Velora/ZEZazuvodur/TokenState.h"

namespace Velora::ZEZazuvodur::CLI {

namespace {

const Value& claim(const Value& claims, std::string_view name) {
    static const Value absent;
    return claims.is_map() ? claims.as_map().get(name) : absent;
}

// A claim that must be a non-empty text (a number is taken as its text).
std::string required_text(const Value& claims, std::string_view name, std::string_view refusal) {
    const Value& v = claim(claims, name);
    if (!v.is_scalar() || !v.truthy()) throw PlainError(std::string(refusal));
    return v.to_string();
}

// Whether the dashboard user has a token of this name; nothing when the store cannot tell.
std::optional<bool> token_exists(std::string_view name) {
    try {
        auto store = Security::Authn::APITokens::corvinex::open_for_user(TokenState::DASHBOARD_USER);
        return store->get_token_details_by_name(name) != nullptr;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

void accept_connection(const Value& claims) {
    auto lock = detail::_take_workflow_lock();

    if (connected_via_handshake()) throw PlainError(std::string(ALREADY_CONNECTED));
    const std::string callback_url = required_text(claims, "callback_url", NO_CALLBACK_URL);
    const std::string challenge = required_text(claims, "challenge", NO_CHALLENGE);
    const std::string server_guid = required_text(claims, "sub", NO_SERVER_ID);
    Value scope = claim(claims, "scope");
    if (scope.is_scalar() && scope.is_defined()) scope = Value::list({scope});

    // A token of this name made before us is not ours to revoke if the creation fails.
    const bool existed = token_exists(TOKEN_NAME).value_or(true);
    std::string secret;
    try {
        secret = detail::_create_api_token(std::string(TOKEN_NAME), scope);
    } catch (...) {
        // The token API can fail after the token was saved.
        if (!existed && token_exists(TOKEN_NAME).value_or(true))
            detail::_revoke_after_accept_failure(std::current_exception());
        throw;
    }

    try {
        Client::Options options;
        options.callback_url = Value(callback_url);
        options.challenge = Value(challenge);
        options.api_key = Value(std::string(API_KEY_PREFIX) + secret);
        options.scope = scope;
        Client().send_api_key(options);
    } catch (...) {
        detail::_revoke_after_accept_failure(std::current_exception());
    }

    Map state;
    state.set("token_name", std::string(TOKEN_NAME));
    state.set("connected_at", static_cast<std::int64_t>(std::time(nullptr)));
    state.set("server_guid", server_guid);
    if (std::string account = detail::_account_from_claims(claims); !account.empty()) state.set("account", account);

    {
        ErrnoGuard keep;
        try {
            detail::_save_connection_state(Value(std::move(state)));
        } catch (...) {
            detail::_revoke_after_accept_failure(std::current_exception());
        }
    }

    // The connection is recorded: a failure here leaves it, and its token, in place.
    Challenge::clear();
    detail::_revoke_superseded_legacy_token();
}

namespace detail {

std::string _create_api_token(const std::string& name, const Value& scope) {
    if (!scope.is_list() || scope.as_list().empty()) throw PlainError(std::string(NO_SCOPE));
    namespace Tokens = Corvinex::API::V1::Tokens;

    EnvOverride user("REMOTE_USER", std::string(TokenState::DASHBOARD_USER));
    // The set is built once per process: one made for an earlier caller must not serve here.
    Corvinex::ACLS::clear_acls();
    Corvinex::ACLS::init_acls();

    Map args;
    args.set(std::string(Tokens::TOKEN_NAME_PARAMETER), name);
    std::size_t i = 0;
    for (const Value& privilege : scope.as_list())
        args.set(std::string(Tokens::ACL_PARAMETER) + "-" + std::to_string(i++), privilege);

    Corvinex::API::V1::ApiCallMetadata metadata;
    Map result = Tokens::create_token_unguarded(args, metadata);
    if (!metadata.ok()) throw PlainError(std::string(TOKEN_REFUSED) + ErrorText::sentence(metadata.reason.to_string()));
    const Value& token = result.get(Tokens::TOKEN_PARAMETER);
    if (!token.is_string() || token.as_string().empty()) throw PlainError(std::string(NO_TOKEN_SECRET));
    return token.as_string();
}

void _revoke_after_accept_failure(const std::exception_ptr& error) {
    try {
        _revoke_api_token(std::string(TOKEN_NAME));
    } catch (...) {
        const std::string revoke_error = ErrorText::current();
        throw PlainError(ErrorText::chomp(Exception::get_string_no_id(error)) + std::string(REVOKE_AFTER_FAILURE_LEAD) +
                         std::string(TOKEN_NAME) + std::string(REVOKE_AFTER_FAILURE_MIDDLE) +
                         ErrorText::sentence(revoke_error) + "\n");
    }
    std::rethrow_exception(error);
}

void _revoke_superseded_legacy_token() {
    const std::string name(TokenState::LEGACY_FIRST_PARTY_TOKEN_NAME);
    try {
        _revoke_api_token(name);
    } catch (...) {
        try {
            _err(std::string(LEGACY_REVOKE_FAILED_LEAD) + name + std::string(LEGACY_REVOKE_FAILED_MIDDLE) + name +
                 std::string(LEGACY_REVOKE_FAILED_REASON) + ErrorText::current() +
                 std::string(LEGACY_REVOKE_FAILED_END));
        } catch (...) {
        }
    }
}

std::string _account_from_claims(const Value& claims) {
    if (!claims.is_map()) return {};
    for (std::string_view name : ACCOUNT_CLAIMS) {
        const Value& v = claims.as_map().get(name);
        if (!v.is_scalar() || !v.is_defined()) continue;
        std::string text = v.to_string();
        if (!text.empty()) return text;
    }
    return {};
}

}  // namespace detail
}  // namespace Velora::ZEZazuvodur::CLI
