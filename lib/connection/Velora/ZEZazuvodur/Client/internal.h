// Velora::ZEZazuvodur::Client internals, for the module and its tests.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Velora/Value.h"
#include "Velora/ZEZazuvodur/Client.h"

namespace Velora::ZEZazuvodur::client_detail {

// Texts that a dashboard's message must not show (the key, the challenge):
// each is masked before the message is cut to its bound.
using Secrets = std::vector<std::string>;

// The URL with the challenge added as a query parameter (before any fragment).
std::string _url_with_challenge(std::string_view url, std::string_view challenge);
// The URL as error texts show it: no query, no fragment, no user or password.
std::string _shown_url(std::string_view url);
// Posts the payload; returns when the dashboard accepted it, raises otherwise.
void _post_url(const std::string& url, const Value& payload, const Secrets& secrets = {});
// The text to report for a failed request.
std::string _error_message(const std::exception_ptr& error, const Secrets& secrets = {});
// The rejection a 2xx body means, or nothing for an acceptance.
std::optional<std::string> _callback_rejection_reason(std::string_view body, const Secrets& secrets = {});
// The dashboard's message in an error body, or the empty text.
std::string _api_error_detail(std::string_view body, const Secrets& secrets = {});
// The messages of an `errors` member joined, or nothing.
std::optional<std::string> _errors_message(const Value& errors);

}  // namespace Velora::ZEZazuvodur::client_detail
