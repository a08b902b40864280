// Velora::HTTP::Client: the HTTPS agent with response objects and typed errors.
//
// Every answer comes back as a Client::Response that keeps its redirect chain.
// A failure inside the agent (its status 599, marked as its own) always raises
// NETWORK_ERROR; after die_on_http_error() a peer's status of 400 or more (599
// included) raises STATUS_ERROR, whose `reason` is the peer's phrase as an
// error may show it (bounded, control bytes escaped).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Velora/Errors/Https.h"
#include "Velora/Exception.h"
#include "Velora/HTTP/FastSSLVerify.h"

namespace Velora::HTTP {

// Parameters: method, url, error, redirects (a list of Client::Response).
inline constexpr Exception::Type NETWORK_ERROR = Errors::HTTP_NETWORK;
// Parameters: method, content_type (the Content-Type header), content,
// status, reason, url, headers, redirects.
inline constexpr Exception::Type STATUS_ERROR = Errors::HTTP_STATUS;

class Client : public FastSSLVerify {
public:
    class Response : public ValueObject {
    public:
        // From a raw response map (its `redirects` list kept as the chain).
        explicit Response(Map raw);

        std::int64_t status() const;
        const std::string& reason() const;
        const std::string& content() const;
        const Map& headers() const;
        // A header by name, any case (a list when the header was repeated).
        Value header(std::string_view name) const;
        const std::string& url() const;
        const std::string& protocol() const;
        bool success() const;

        // The earlier hops, oldest first; empty when there were none.
        std::vector<Response> redirects() const;
        // The fields as a plain map, `redirects` null when there were none.
        Map TO_JSON() const;
        Value to_json() const override { return Value(TO_JSON()); }
        std::string class_name() const override { return "Velora::HTTP::Client::Response"; }

    private:
        Map fields_;
        Value _vl_redirects;
    };

    explicit Client(AgentOptions options = {});

    // From now on a status of 400 or more raises (returns the object).
    Client& die_on_http_error() noexcept {
        die_on_http_error_ = true;
        return *this;
    }
    // From now on such statuses are returned (returns the object).
    Client& return_on_http_error() noexcept {
        die_on_http_error_ = false;
        return *this;
    }
    bool dies_on_http_error() const noexcept { return die_on_http_error_; }

    Response request(std::string_view method, std::string_view url, const RequestOptions& options = {});

    // Default headers are kept by lower-case name.
    int set_default_header(std::string_view name, Value value);
    Value delete_default_header(std::string_view name);

    static std::string normalize_header_name(std::string_view name);

private:
    bool die_on_http_error_ = false;
};

}  // namespace Velora::HTTP
