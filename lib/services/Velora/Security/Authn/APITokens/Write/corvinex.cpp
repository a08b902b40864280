#include "Velora/Security/Authn/APITokens/Write/corvinex.h"

#include <algorithm>

#include "Velora/Security/Authn/APITokens/Validate/corvinex.h"

namespace Velora::Security::Authn::APITokens::Write {

std::unique_ptr<corvinex> corvinex::open(Map options) {
    std::unique_ptr<corvinex> writer(new corvinex());
    writer->_initialize(options);
    return writer;
}

std::unique_ptr<corvinex> corvinex::open_for_user(std::string_view user) {
    return open(Map{{"user", Value(user)}});
}

std::vector<std::string> corvinex::non_name_token_parts() const { return Validate::corvinex::NON_NAME_TOKEN_PARTS(); }

void corvinex::_validate_for_create(const Map& options) const { Validate::corvinex::validate_creation(options); }

void corvinex::_validate_for_update(const Map& options) const { Validate::corvinex::validate_update(options); }

void corvinex::_normalize_token_data(Map& record) const {
    if (const Value& acls = record.get("acls"); acls.is_list()) {
        std::vector<std::string> names;
        for (const auto& a : acls.as_list()) names.push_back(a.to_string());
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        List sorted;
        for (auto& n : names) sorted.emplace_back(std::move(n));
        record.set("acls", Value(std::move(sorted)));
    } else {
        record.erase("acls");
    }
    if (const Value& ips = record.get("whitelist_ips"); ips.is_list())
        record.set("whitelist_ips", Value(_normalize_ip_list(ips.as_list())));
    else
        record.erase("whitelist_ips");
    // Whole seconds: 0 means no expiry; an empty one is none given (stored
    // empty, it would make the file unreadable); a text of digits is stored as
    // its number (clamped to the 64-bit range).
    if (const Value& ex = record.get("expires_at"); ex.is_scalar() && ex.is_defined()) {
        if (ex.to_string() == "0" || ex.to_string().empty()) record.set("expires_at", Value());
        else if (!ex.is_int()) record.set("expires_at", Value(ex.to_int()));
    }
}

}  // namespace Velora::Security::Authn::APITokens::Write
