// Velora::HTTP::FastSSLVerify: the HTTPS agent that verifies certificates.
//
// Requests go over libcurl (OpenSSL) to https URLs only, with the peer's
// certificate and name verified against the installation's CA bundle, at
// least at MIN_SECURITY_LEVEL, and a wildcard certificate name refused when
// its base, or the name it covers, is a public suffix (Velora::PublicSuffix),
// or when that list cannot be loaded. Redirects are followed here, hop by hop,
// each hop kept. A failure inside the agent (URL, connection, TLS, time-out,
// limits) comes back as status 599 with the error text as content and the
// INTERNAL_FAILURE_FIELD mark; Velora::HTTP::Client turns it into a typed error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Velora/Value.h"

namespace Velora {
class PublicSuffix;
}

namespace Velora::HTTP {

// While a regular root-owned file not writable by others is here (under the
// installation root), new agents do not verify certificates.
inline constexpr std::string_view NO_VERIFY_TOUCHFILE_PATH = "/var/velora/ssl_no_verify";
// The CA bundle agents trust unless told otherwise (under the installation root).
inline constexpr std::string_view CA_BUNDLE_PATH = "/etc/ssl/certs/ca-certificates.crt";

inline constexpr std::string_view DEFAULT_AGENT = "Velora-HTTP-Client/1.0";
// Seconds without a byte moving before a request fails; also the connect limit.
inline constexpr double DEFAULT_TIMEOUT = 60;
// A whole request, every hop included, ends after this many times the inactivity limit.
inline constexpr int TOTAL_TIMEOUT_FACTOR = 5;
inline constexpr int DEFAULT_MAX_REDIRECT = 5;
inline constexpr std::int64_t DEFAULT_MAX_SIZE = 16 * 1024 * 1024;
// Largest header block of one answer, in bytes (interim 1xx answers included).
inline constexpr std::int64_t MAX_HEADER_SIZE = 256 * 1024;

// Largest single header line of one answer, in bytes (libcurl's own limit).
inline constexpr std::int64_t MAX_HEADER_LINE_SIZE = 100 * 1024;
// The agent raises its own security level to this when the system's is lower
// (2: no RSA, DSA or DH key under 2048 bits, no SHA-1 signature).
inline constexpr int MIN_SECURITY_LEVEL = 2;

// The status and reason of a failure inside the agent. A peer may answer 599
// too: the raw map of the agent's own failure alone carries
// INTERNAL_FAILURE_FIELD (true).
inline constexpr int INTERNAL_STATUS = 599;
inline constexpr std::string_view INTERNAL_REASON = "Internal Exception";
inline constexpr std::string_view INTERNAL_FAILURE_FIELD = "_vl_internal";
// The most of a peer's text (a Location, a reason phrase) that an error shows, in bytes.
inline constexpr std::size_t PEER_TEXT_LIMIT = 200;

// TLS options of an agent.
struct SSLOptions {
    // The CA bundle to trust; empty: CA_BUNDLE_PATH under the installation root.
    std::string SSL_ca_file;
    // The public-suffix list the name check uses; the agent always sets it.
    PublicSuffix* SSL_verifycn_publicsuffix = nullptr;
};

struct AgentOptions {
    // Unset: verify, unless the no-verify marker is present.
    std::optional<bool> verify_SSL;
    SSLOptions SSL_options;
    // Headers sent with every request, by lower-case name.
    Map default_headers;
    std::string agent = std::string(DEFAULT_AGENT);
    double timeout = DEFAULT_TIMEOUT;
    // Non-zero: the connect and inactivity limit of this agent's requests.
    double connect_timeout = 0;
    int max_redirect = DEFAULT_MAX_REDIRECT;
    // Largest response body taken, in bytes.
    std::int64_t max_size = DEFAULT_MAX_SIZE;
    // "host:port:address" entries that bypass name resolution.
    std::vector<std::string> resolve;
};

struct RequestOptions {
    // Header name to text (or a list of texts for a repeated header).
    Map headers;
    std::optional<std::string> content;
};

// The text with the user and password of every URL in it replaced by "****",
// also when a raw "/", "?" or "#" in the password cuts the authority short.
std::string mask_url_credentials(std::string_view text);
// A URL as an error shows it: credentials masked, then cut to PEER_TEXT_LIMIT
// bytes, control bytes escaped.
std::string shown_url(std::string_view url);

class FastSSLVerify {
public:
    explicit FastSSLVerify(AgentOptions options = {});
    virtual ~FastSSLVerify() = default;
    FastSSLVerify(const FastSSLVerify&) = default;
    FastSSLVerify& operator=(const FastSSLVerify&) = default;

    // A raw response map: status, reason, protocol, url, headers, content,
    // success and, after redirects, `redirects` (the earlier hops, oldest first).
    Map request(std::string_view method, std::string_view url, const RequestOptions& options = {});

    bool verify_SSL() const noexcept { return verify_; }
    const SSLOptions& SSL_options() const noexcept { return opts_.SSL_options; }
    double connect_timeout() const noexcept { return opts_.connect_timeout; }
    const AgentOptions& options() const noexcept { return opts_; }

    // Whether the no-verify marker counts now.
    static bool no_verify_marker_present();

protected:
    Map& default_headers() noexcept { return opts_.default_headers; }

private:
    AgentOptions opts_;
    bool verify_ = true;
};

}  // namespace Velora::HTTP
