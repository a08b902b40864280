// Velora::Security::Authn::ApiTokenObject: what the token store hands out for
// each stored record: expiry, client-address list, full-access test, privilege
// filter and the exported description.
//
// The class is chosen by name per service (TOKEN_OBJECT_CLASS_PREFIX followed by
// the service name, e.g. Velora::Security::Authn::APITokens::Object::corvinex);
// each class linked into the program is a module of that name, and loading it
// (Velora::LoadModule) registers its factory.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Velora/Security/Authn/ApiTokenRecord.h"
#include "Velora/Value.h"

namespace Velora::Security::Authn {

class ApiTokenObject : public ValueObject {
public:
    explicit ApiTokenObject(ApiTokenRecord record) : record_(std::move(record)) {}

    const ApiTokenRecord& record() const noexcept { return record_; }
    const std::string& get_name() const noexcept { return record_.name; }
    std::int64_t get_create_time() const noexcept { return record_.create_time; }
    // Seconds since the epoch, or 0 (false) when the token never expires.
    std::int64_t get_expires_at() const noexcept { return record_.expires_at.value_or(0); }
    // Whether the token has expired at `now`: an expiry equal to `now` is still valid.
    bool is_expired_at(std::int64_t now) const noexcept {
        return get_expires_at() != 0 && get_expires_at() < now;
    }
    // The stored address list, or nullptr when the token may be used from anywhere.
    const std::vector<std::string>* get_whitelist_ips() const noexcept {
        return record_.whitelist_ips ? &*record_.whitelist_ips : nullptr;
    }

    // Not limited to a list of privileges: no `acls`, or `acls` holding `all`.
    virtual bool has_full_access() const;
    // Narrows a privilege map (name -> 0/1, `all` granting every privilege
    // named in the map) in place, so that it grants only what the token allows
    // too. Refused privileges are set to 0; nothing the map did not grant
    // becomes granted.
    virtual void filter_acls(Map& privileges) const;
    // A new map describing the token: name, create_time, expires_at (null when
    // never), and whitelist_ips and acls when the record has them.
    virtual Map export_() const;

    Value to_json() const override { return Value(export_()); }
    std::string class_name() const override { return "ApiTokenObject"; }

private:
    ApiTokenRecord record_;
};

using ApiTokenObjectPtr = std::shared_ptr<const ApiTokenObject>;
using ApiTokenObjectFactory = ApiTokenObjectPtr (*)(const ApiTokenRecord&);

// The fixed class-name prefix of token object classes (44 bytes).
inline constexpr std::string_view TOKEN_OBJECT_CLASS_PREFIX = "Velora::Security::Authn::APITokens::Object::";

// The factories of loaded classes, by full class name.
void register_token_object_class(std::string_view class_name, ApiTokenObjectFactory factory);
// Registers the token object classes of lib/ as modules loadable by name
// (from the layer's start-up).
void register_token_object_modules();
// The factory of a registered class, or nullptr.
ApiTokenObjectFactory find_token_object_class(std::string_view class_name) noexcept;

}  // namespace Velora::Security::Authn
