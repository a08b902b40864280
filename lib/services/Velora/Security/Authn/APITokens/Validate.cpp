/*
 * Checks the options given for creating or updating an API token and raises a typed error at the
 * first rule that fails. Creation and update both pass through _validate_common, differing in the
 * part names they allow. It settles which names are present and permitted before it looks at
 * values, then lets the service check its own parts through the function pointer in Service. No
 * state is kept between calls, and the options are not changed.
 */
#include "Velora/Security/Authn/APITokens/Validate.h"

#include <algorithm>
#include <ctime>

#include "Velora/Encoder/Excerpt.h"
#include "Velora/Errors/Services.h"
#include "Velora/IP/Network.h"
#include "Velora/Set.h"
#include "Velora/Validate/IP.h"
#include "Velora/Validate/Time.h"

namespace Velora::Security::Authn::APITokens::Validate {

namespace {

using Encoder::Excerpt::shown;

// Zero, false and an empty list count as present here: just an undefined value or an empty text is
// empty.
bool is_empty(const Value& v) { return !v.is_defined() || (v.is_string() && v.as_string().empty()); }

List texts(const std::vector<std::string>& names) {
    List out;
    out.reserve(names.size());
    for (const auto& n : names) out.emplace_back(n);
    return out;
}

}  // namespace

// These ranges give 26 + 26 + 10 + 2 = 64 characters. The refusal text takes its list and count
// from NAME_ALLOWED_CHARS and NAME_ALLOWED_CHAR_COUNT, so all three must change together.
bool Validator::is_allowed_name_char(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

void Validator::_validate_expires_at(const Value& value) {
    if (is_empty(value)) return;
    try {
        Velora::Validate::Time::epoch_or_die(value);
    } catch (const Exception::Error&) {
        // The same refusal, showing an excerpt of a long value rather than all of it.
        if (!value.is_scalar() || value.to_string().size() <= SHOWN_VALUE_BYTES) throw;
        // A value of up to 64 bytes keeps the original error; a longer one gets the same template
        // with an excerpt.
        throw Exception::create(Errors::INVALID_PARAMETER, Velora::Validate::Time::BAD_EPOCH_TEMPLATE,
                                {Value(shown(value.to_string(), SHOWN_VALUE_BYTES))});
    }
    std::int64_t when = value.to_int();
    // Zero is exempt from the past check. The current second still passes: at time 1000, 1000 is
    // accepted and 999 refused.
    if (when != 0 && when < static_cast<std::int64_t>(::time(nullptr)))
        throw Exception::create(Errors::INVALID_PARAMETER, EXPIRED_TEMPLATE,
                                {Value(shown(value.to_string(), SHOWN_VALUE_BYTES))});
}

// An integer is accepted and judged by its decimal text, so 42 is checked as "42". The length is
// counted in bytes.
void Validator::_validate_token_name(const Value& value) {
    std::string name;
    bool ok = value.is_string() || value.is_int();
    if (ok) {
        name = value.to_string();
        ok = !name.empty() && name.size() <= MAX_LENGTH;
        for (char c : name) ok = ok && is_allowed_name_char(c);
    }
    if (ok) return;
    List chars;
    for (auto d : NAME_ALLOWED_CHARS) chars.emplace_back(d);
    // The name is still empty here when the type was wrong or the text was empty, so the message
    // falls back to the value itself, or to its kind when it is not a scalar.
    throw Exception::create(Errors::INVALID_PARAMETER, BAD_NAME_TEMPLATE,
                            {Value(value.is_scalar() ? shown(name.empty() ? value.to_string() : name)
                                                     : std::string(value.kind_name())),
                             Value(static_cast<std::int64_t>(MAX_LENGTH)),
                             Value(static_cast<std::int64_t>(NAME_ALLOWED_CHAR_COUNT)), Value(std::move(chars))});
}

void Validator::_validate_whitelist_ips(const Value& value) {
    if (!value.is_defined()) return;
    if (!value.is_list())
        throw Exception::create(Errors::INVALID_PARAMETER, NOT_A_LIST_TEMPLATE,
                                {Value("whitelist_ips"), Value(value.kind_name())});
    // Empty entries count towards this limit although they are skipped afterwards.
    if (value.size() > MAX_WHITELIST_IPS)
        throw Exception::create(Errors::INVALID_PARAMETER, TOO_MANY_IPS_TEMPLATE,
                                {Value(static_cast<std::int64_t>(value.size()))});
    for (const auto& entry : value.as_list()) _validate_ip_or_range(entry);
}

void Validator::_validate_ip_or_range(const Value& entry) {
    if (entry.is_string() && entry.as_string().empty()) return;
    if (!entry.is_string())
        throw Exception::create(Errors::INVALID_PARAMETER, ENTRY_NOT_TEXT_TEMPLATE,
                                {Value("whitelist_ips"), Value(entry.kind_name())});
    const std::string& text = entry.as_string();
    // Both the syntax check and the network parser must accept the text. The loop over the list
    // stops at the first refusal, hence the fixed count of 1 in the error.
    if (Velora::Validate::IP::is_valid_ip_cidr_or_prefix(text) && IP::Network::parse(text)) return;
    throw Exception::create(Errors::INVALID_PARAMETER, BAD_IP_TEMPLATE, {Value(1), Value(shown(text))});
}

std::vector<std::string> Validator::_non_name_token_parts(const Service& service) {
    std::vector<std::string> parts(COMMON_NON_NAME_TOKEN_PARTS.begin(), COMMON_NON_NAME_TOKEN_PARTS.end());
    parts.insert(parts.end(), service.non_name_parts.begin(), service.non_name_parts.end());
    return parts;
}

void Validator::_validate_common(const Map& options, const ValidationOptions& how, const Service& service) {
    std::vector<std::string> missing;
    // Missing names are gathered first, so one error reports them all.
    for (const auto& part : how.required_parts)
        if (is_empty(options.get(part))) missing.push_back(part);
    if (!missing.empty())
        throw Exception::create(Errors::MISSING_PARAMETERS, {{"names", Value(texts(missing))}});

    std::vector<std::string> known = how.required_parts;
    known.insert(known.end(), how.optional_parts.begin(), how.optional_parts.end());
    for (auto& p : _non_name_token_parts(service)) known.push_back(std::move(p));
    List extra = Set::difference(texts(options.keys()), {texts(known)});
    if (!extra.empty()) {
        std::string text(EXTRA_PARTS_LEAD);
        const std::size_t n = std::min(extra.size(), SHOWN_EXTRA_PARTS);
        for (std::size_t i = 0; i < n; ++i) {
            if (i) text += EXTRA_PARTS_SEPARATOR;
            text += shown(extra[i].as_string());
        }
        // With 12 unknown options, ten are named and the text ends in "… (2 more)".
        if (extra.size() > n) text += "… (" + std::to_string(extra.size() - n) + " more)";
        throw Exception::create_raw(Errors::UNKNOWN_PARAMETERS, std::move(text));
    }

    if (const Value& v = options.get("expires_at"); v.is_defined()) _validate_expires_at(v);
    if (const Value& v = options.get("name"); v.is_defined()) _validate_token_name(v);
    // Unlike an empty expiry, an empty new_name is refused, because the name rule needs at least
    // one character.
    if (const Value& v = options.get("new_name"); v.is_defined()) _validate_token_name(v);
    if (const Value& v = options.get("whitelist_ips"); v.is_defined()) _validate_whitelist_ips(v);
    // Runs last, so the service's rules can rely on the common parts having passed.
    service.validate_service_parts(options);
}

void Validator::_validate_creation(const Map& options, const Service& service) {
    _validate_common(options, ValidationOptions{{"name"}, {}}, service);
}

void Validator::_validate_update(const Map& options, const Service& service) {
    _validate_common(options, ValidationOptions{{"name"}, {"new_name"}}, service);
    // A name is already assured, so a single option can only be that name. Any second key counts
    // as a change, even one with an undefined value.
    if (options.size() == 1 && options.get("name").truthy()) throw service.err_no_update();
}

}  // namespace Velora::Security::Authn::APITokens::Validate
