// Velora::PublicSuffix: the public-suffix list, parsed once per process.
//
// The certificate check of the HTTPS agent (Velora::HTTP::FastSSLVerify)
// refuses a wildcard name whose base, or the name it covers, is a public
// suffix. The list comes from the distribution's public_suffix_list.dat under
// the installation root (a dependency the setup installs: without it every
// look-up raises, naming where it was looked for); its
// parsed form is cached per effective user (a serializer file) and rebuilt
// when the list changes size, becomes newer than the cache, or VERSION changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Velora/Value.h"

namespace Velora {

class PublicSuffix {
public:
    // Changing it invalidates every cache written before.
    static constexpr std::string_view VERSION = "1.0";
    // Where the list is read from (under the installation root).
    static constexpr std::string_view LIST_SOURCE = "/usr/share/publicsuffix/public_suffix_list.dat";
    // Per-user cache directories live below this one (under the installation root).
    static constexpr std::string_view CACHE_BASE_DIR = "/var/cache/velora";
    static constexpr std::string_view CACHE_DATA_NAME = "domains";
    static constexpr mode_t CACHE_DIR_MODE = 0700;
    static constexpr mode_t CACHE_FILE_MODE = 0640;

    static constexpr std::string_view NO_LIST_TEXT =
        "No public-suffix list could be loaded to check certificates.";

    // Names that count as top-level domains without a look-up.
    static bool is_simple_tld(std::string_view name) noexcept;

    // Rule bits, per rule key (the rule without "*." or "!").
    enum : std::uint8_t {
        EXACT = 1,      // "key"
        WILDCARD = 2,   // "*.key"
        EXCEPTION = 4,  // "!key"
        ICANN_SHIFT = 0,
        PRIVATE_SHIFT = 3,
    };

    struct Match {
        std::string rest;    // the labels before the suffix ("" when none)
        std::string suffix;  // the public suffix (A-labels, lower case)
    };

    // The process-wide list object, created empty on first use and loaded
    // on its first look-up.
    static PublicSuffix& get_io_socket_ssl_publicsuffix_handle();

    // The public suffix of a domain and what is left before it; the domain
    // is lower-cased and turned into A-labels first. Without a listed rule
    // the last label is the suffix. `icann_only` leaves the PRIVATE section out.
    Match public_suffix(std::string_view domain, bool icann_only = false);
    // Whether the name is itself a public suffix.
    bool is_public_suffix(std::string_view name, bool icann_only = false);
    // The suffix and one more label, or nothing when the domain is empty,
    // starts with a dot, or is a public suffix itself.
    std::optional<std::string> registrable_domain(std::string_view domain, bool icann_only = false);

    // 1 when the name has no dot, is one of the simple top-level names, or
    // is its own public suffix; else 0.
    int domain_isa_tld(std::string_view name);

    bool loaded() const noexcept { return !rules_.empty(); }

    // The cache file of the effective user, and removing it (failures ignored).
    static std::string cache_path();
    static void clear_cache() noexcept;
    static std::string list_source_path();

    // Parses the list's text: a map of rule keys to their bits ("rules") and
    // the number of rules whose labels could not be made A-labels ("skipped").
    static Map parse_list(std::string_view text);
    // A name in lower-case A-labels, or nothing when it cannot be converted.
    static std::optional<std::string> to_ascii(std::string_view name);

private:
    void _ensure_loaded();
    bool _load_cached_publicsuffix_db();
    void _write_cached_publicsuffix_db(const Map& data);
    void _take(const Map& data);

    std::unordered_map<std::string, std::uint8_t> rules_;
};

}  // namespace Velora
