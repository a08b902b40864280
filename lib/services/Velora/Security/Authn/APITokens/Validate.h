// Velora::Security::Authn::APITokens::Validate: the rules a token's parts must
// meet before the writer creates or changes it.
//
// Validate is a namespace: Validator holds the rules common to every service,
// and each service's class (Validate::corvinex) derives from it and adds its
// own parts. Both are used through static functions only. A rule that fails
// raises a typed error; a call that passes returns nothing. The first failure
// ends a validation: nothing is collected across parts.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Velora/Exception.h"
#include "Velora/Value.h"

namespace Velora::Security::Authn::APITokens::Validate {

// Which parts a validation requires and which it allows besides the non-name parts.
struct ValidationOptions {
    std::vector<std::string> required_parts;
    std::vector<std::string> optional_parts;
};

// The fixed texts of the rules (templates are filled with the values named beside them).
inline constexpr std::string_view EXTRA_PARTS_LEAD = "The API token does not accept these options: ";
inline constexpr std::string_view EXTRA_PARTS_SEPARATOR = ",";
// The most of a refused value an error shows, and how many extra part names.
inline constexpr std::size_t SHOWN_VALUE_BYTES = 64;
inline constexpr std::size_t SHOWN_EXTRA_PARTS = 10;
// [_1] the expiry
inline constexpr std::string_view EXPIRED_TEMPLATE = "The expiry time “[_1]” lies in the past.";
// [_1] the name, [_2] the maximum length, [_3] the number of allowed characters, [_4] their descriptions
inline constexpr std::string_view BAD_NAME_TEMPLATE =
    "The API token name “[_1]” is not valid. A token name must have between 1 and [_2] characters, each one of "
    "these [_3] characters: [_4]. Choose a name of these characters only, and try again.";
// [_1] the number of entries
inline constexpr std::string_view TOO_MANY_IPS_TEMPLATE =
    "An API token may list at most 100 addresses or networks; this list has [_1].";
// [_1] the number of refused entries (1), [_2] the entry
inline constexpr std::string_view BAD_IP_TEMPLATE =
    "The address list holds [_1] entry that is not a valid IP address, IPv4 network or IPv6 prefix: “[_2]”.";
// [_1] the option, [_2] what it holds
inline constexpr std::string_view NOT_A_LIST_TEMPLATE = "The token option “[_1]” must be a list, not [_2].";
// [_1] the option, [_2] what the entry is
inline constexpr std::string_view ENTRY_NOT_TEXT_TEMPLATE = "Each entry of the token option “[_1]” must be a text, not [_2].";

class Validator {
public:
    // The longest allowed token name.
    static constexpr std::size_t MAX_LENGTH = 50;
    // The most entries an address list may have.
    static constexpr std::size_t MAX_WHITELIST_IPS = 100;
    // The allowed name characters as the user is told them (64 characters).
    static constexpr std::array<std::string_view, 5> NAME_ALLOWED_CHARS = {"a-z", "A-Z", "0-9", "-", "_"};
    static constexpr std::size_t NAME_ALLOWED_CHAR_COUNT = 64;
    // The non-name parts every service has, before its own.
    static constexpr std::array<std::string_view, 2> COMMON_NON_NAME_TOKEN_PARTS = {"expires_at", "whitelist_ips"};

    static bool is_allowed_name_char(char c) noexcept;

    // The rules of the single parts.
    static void _validate_expires_at(const Value& value);
    static void _validate_token_name(const Value& value);
    static void _validate_whitelist_ips(const Value& value);
    static void _validate_ip_or_range(const Value& entry);

protected:
    // What a service adds to the common rules.
    struct Service {
        std::span<const std::string_view> non_name_parts;
        void (*validate_service_parts)(const Map& options);
        Exception::Error (*err_no_update)();
    };

    static std::vector<std::string> _non_name_token_parts(const Service& service);
    static void _validate_common(const Map& options, const ValidationOptions& how, const Service& service);
    static void _validate_creation(const Map& options, const Service& service);
    static void _validate_update(const Map& options, const Service& service);
};

}  // namespace Velora::Security::Authn::APITokens::Validate
