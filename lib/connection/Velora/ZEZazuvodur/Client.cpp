#include "Velora/ZEZazuvodur/Client.h"

#include <cstdio>
#include <vector>

#include "Client/internal.h"
#include "Velora/Encoder/Excerpt.h"
#include "Velora/Encoder/URI.h"
#include "Velora/Exception.h"
#include "Velora/HTTP/Client.h"
#include "Velora/JSON.h"
#include "Velora/ZEZazuvodur/ErrorText.h"
#include "Velora/ZEZazuvodur/TokenState.h"

namespace Velora::ZEZazuvodur {

namespace {

constexpr std::string_view HTTPS_PREFIX = "https://";
// Stands for the query of the callback URL (it holds the challenge) wherever an error text repeats it.
constexpr std::string_view HIDDEN = "****";

bool starts_with_https(std::string_view url) {
    if (url.size() < HTTPS_PREFIX.size()) return false;
    for (std::size_t i = 0; i < HTTPS_PREFIX.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != HTTPS_PREFIX[i]) return false;
    }
    return true;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Shorter values are not told apart from ordinary text by value: masking a
// one-letter challenge would mask that letter in every word. (The URL that
// carries the challenge is replaced whole, whatever its length.)
constexpr std::size_t MIN_MASKED_SECRET = 8;

std::string masked(std::string text, const client_detail::Secrets& secrets) {
    for (const auto& secret : secrets)
        if (secret.size() >= MIN_MASKED_SECRET) replace_all(text, secret, HIDDEN);
    return text;
}

// The dashboard's own text as our errors show it: the secrets masked first
// (a cut could leave most of one), then bounded, no control bytes.
std::string dashboard_text(std::string_view text, const client_detail::Secrets& secrets) {
    return Encoder::Excerpt::shown(masked(std::string(text), secrets), Client::DASHBOARD_TEXT_LIMIT);
}

std::string format_status(std::string_view format, const Value& status, const Value& reason) {
    const std::string shown_reason = Encoder::Excerpt::shown(reason.text_or_empty());
    int n = std::snprintf(nullptr, 0, std::string(format).c_str(), static_cast<int>(status.to_int()),
                          shown_reason.c_str());
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    std::snprintf(out.data(), out.size() + 1, std::string(format).c_str(), static_cast<int>(status.to_int()),
                  shown_reason.c_str());
    return out;
}

// Decodes a body; anything that is not a JSON object gives nothing.
std::optional<Map> object_of(std::string_view body) {
    try {
        Value v = JSON::Load(body);
        if (v.is_map()) return v.as_map();
    } catch (...) {
    }
    return std::nullopt;
}

// The agent's texts repeat the URL, whose query carries the challenge, and a
// dashboard may echo what it was sent: neither the challenge nor the key is shown.
std::string without_secrets(std::string text, const std::string& url, const client_detail::Secrets& secrets) {
    replace_all(text, HTTP::mask_url_credentials(url), client_detail::_shown_url(url));
    return masked(std::move(text), secrets);
}

}  // namespace

void Client::send_api_key(const Options& options) const {
    const std::pair<std::string_view, const std::optional<Value>*> required[] = {
        {"callback_url", &options.callback_url},
        {"challenge", &options.challenge},
        {"api_key", &options.api_key},
        {"scope", &options.scope},
    };
    for (const auto& [name, value] : required)
        if (!*value || !(*value)->is_defined()) throw PlainError(std::string(name) + std::string(OPTION_REQUIRED));

    const std::string url = options.callback_url->to_string();
    if (!starts_with_https(url))
        throw PlainError(std::string(NOT_HTTPS) + client_detail::_shown_url(url) + std::string(NOT_HTTPS_END));

    Map payload;
    payload.set(std::string(API_KEY_MEMBER), *options.api_key);
    payload.set(std::string(TOKEN_NAME_MEMBER), std::string(TokenState::FIRST_PARTY_TOKEN_NAME));
    payload.set(std::string(SCOPE_MEMBER), *options.scope);
    const std::string challenge = options.challenge->to_string();
    const std::string target = client_detail::_url_with_challenge(url, challenge);
    const client_detail::Secrets secrets{Encoder::URI::uri_encode_str(challenge), challenge,
                                         options.api_key->to_string()};
    try {
        client_detail::_post_url(target, Value(std::move(payload)), secrets);
    } catch (const PlainError& e) {
        throw PlainError(without_secrets(e.what(), target, secrets));
    }
}

namespace client_detail {

std::string _url_with_challenge(std::string_view url, std::string_view challenge) {
    // The challenge belongs to the query, which ends where a fragment begins.
    const std::size_t hash = url.find('#');
    const std::string_view head = url.substr(0, hash);
    std::string out(head);
    out += head.find('?') != std::string_view::npos ? '&' : '?';
    out += Client::CHALLENGE_PARAMETER;
    out += Encoder::URI::uri_encode_str(challenge);
    if (hash != std::string_view::npos) out += url.substr(hash);
    return out;
}

std::string _shown_url(std::string_view url) {
    // Masked whole first: a raw "#" or "?" in a password would cut it in two.
    std::string shown = HTTP::mask_url_credentials(url);
    const std::size_t query = shown.find_first_of("?#");
    if (query != std::string::npos) shown = shown.substr(0, query) + "?" + std::string(HIDDEN);
    return Encoder::Excerpt::shown(shown, Client::DASHBOARD_TEXT_LIMIT);
}

void _post_url(const std::string& url, const Value& payload, const Secrets& secrets) {
    HTTP::AgentOptions agent;
    // A redirect would take the key elsewhere: it comes back as the answer instead.
    agent.max_redirect = 0;
    // The key is a credential: the peer is verified whatever the no-verify marker says.
    agent.verify_SSL = true;
    HTTP::Client client(agent);
    client.die_on_http_error();

    HTTP::RequestOptions request;
    request.headers.set("Content-Type", std::string(Client::JSON_MEDIA_TYPE));
    request.headers.set("Accept", std::string(Client::JSON_MEDIA_TYPE));
    request.content = JSON::Dump(payload);

    std::optional<HTTP::Client::Response> response;
    try {
        response.emplace(client.request(Client::METHOD, url, request));
    } catch (...) {
        throw PlainError(_error_message(std::current_exception(), secrets) + "\n");
    }
    const std::int64_t status = response->status();
    if (status >= 300 && status <= 399)
        throw PlainError(format_status(Client::REDIRECT_FORMAT, Value(status), Value(response->reason())));
    if (auto reason = _callback_rejection_reason(response->content(), secrets))
        throw PlainError(std::string(Client::REJECTED) + *reason + "\n");
}

std::string _error_message(const std::exception_ptr& error, const Secrets& secrets) {
    try {
        std::rethrow_exception(error);
    } catch (const Exception::Error& e) {
        if (e.isa(HTTP::STATUS_ERROR)) {
            std::string detail = _api_error_detail(e.content().text_or_empty(), secrets);
            if (!detail.empty()) return detail;
            return format_status(Client::STATUS_FORMAT, e.status(), e.reason());
        }
        return e.get_string_no_id();
    } catch (...) {
        return ErrorText::chomp(Exception::get_string(error));
    }
}

std::optional<std::string> _callback_rejection_reason(std::string_view body, const Secrets& secrets) {
    if (body.empty()) return std::nullopt;
    std::optional<Map> object = object_of(body);
    if (!object) return std::string(Client::NOT_AN_OBJECT);
    if (auto errors = _errors_message(object->get("errors"))) return dashboard_text(*errors, secrets);
    const Value& message = object->get("message");
    if (message.is_defined()) {
        std::string text = message.is_scalar() ? message.to_string() : JSON::Dump(message);
        return text.empty() ? std::string(Client::NO_MESSAGE) : dashboard_text(text, secrets);
    }
    return std::nullopt;
}

std::string _api_error_detail(std::string_view body, const Secrets& secrets) {
    if (body.empty()) return {};
    std::optional<Map> object = object_of(body);
    if (!object) return {};
    if (auto errors = _errors_message(object->get("errors"))) return dashboard_text(*errors, secrets);
    const Value& message = object->get("message");
    if (!message.is_defined()) return {};
    return dashboard_text(message.is_scalar() ? message.to_string() : JSON::Dump(message), secrets);
}

std::optional<std::string> _errors_message(const Value& errors) {
    if (!errors.is_list() || errors.as_list().empty()) return std::nullopt;
    std::string joined;
    bool any = false;
    for (const Value& e : errors.as_list()) {
        std::string text;
        if (e.is_map()) {
            const Value& m = e.as_map().get("message");
            if (m.is_scalar() && m.is_defined()) text = m.to_string();
        } else if (e.is_scalar() && e.is_defined()) {
            text = e.to_string();
        }
        if (text.empty()) continue;
        if (any) joined += Client::ERRORS_SEPARATOR;
        joined += text;
        any = true;
    }
    if (!any) return std::string(Client::NO_MESSAGE);
    return joined;
}

}  // namespace client_detail
}  // namespace Velora::ZEZazuvodur
