/*
 * Decides what a stored API token may do and keeps the table of token object factories by class
 * name. The full-access test comes first in the privilege filter, and the export starts from the
 * record's stored form. Registering the modules only files a loader for the class; its factory
 * enters the table when that module is loaded, so an earlier lookup gets nullptr.
 */
#include "Velora/Security/Authn/ApiTokenObject.h"

#include <algorithm>
#include <unordered_map>

#include "Velora/LoadModule.h"
#include "Velora/Security/Authn/APITokens/Object/corvinex.h"

namespace Velora::Security::Authn {

namespace {

std::unordered_map<std::string, ApiTokenObjectFactory>& classes() {
    static std::unordered_map<std::string, ApiTokenObjectFactory> table;
    return table;
}

}  // namespace

bool ApiTokenObject::has_full_access() const {
    if (!record_.acls) return true;
    return std::find(record_.acls->begin(), record_.acls->end(), "all") != record_.acls->end();
}

// An empty `acls` list is not full access: it refuses every privilege. With acls {a} and the map
// {all: 1, a: 0, b: 0}, a becomes 1 by way of `all`, b stays 0 and `all` ends as 0.
void ApiTokenObject::filter_acls(Map& privileges) const {
    if (has_full_access()) return;
    const auto& allowed = *record_.acls;
    auto token_allows = [&](const std::string& name) {
        return std::find(allowed.begin(), allowed.end(), name) != allowed.end();
    };
    // `all` stood for every privilege the map names; once it goes, a privilege
    // the token keeps must be granted on its own.
    const bool map_grants_all = privileges.get("all").truthy();
    for (auto& [name, value] : privileges) {
        if (name == "all") continue;
        bool granted = value.truthy() || map_grants_all;
        value = (granted && token_allows(name)) ? Value(1) : Value(0);
    }
    // Tested first so that a map without `all` does not gain the key.
    if (privileges.contains("all")) privileges.set("all", 0);
}

Map ApiTokenObject::export_() const {
    Map m = record_.to_value().as_map();
    // A record may hold 0 instead of nothing for a token that never expires; both are exported as
    // null.
    if (!get_expires_at()) m.set("expires_at", Value());
    return m;
}

void register_token_object_modules() {
    // Loading a token object class by name registers its factory.
    using APITokens::Object::corvinex;
    LoadModule::register_module(corvinex::class_name_for_registry(), [](const List&) {
        register_token_object_class(corvinex::class_name_for_registry(), &corvinex::create);
    });
}

void register_token_object_class(std::string_view class_name, ApiTokenObjectFactory factory) {
    classes()[std::string(class_name)] = factory;
}

ApiTokenObjectFactory find_token_object_class(std::string_view class_name) noexcept {
    auto& t = classes();
    auto it = t.find(std::string(class_name));
    return it == t.end() ? nullptr : it->second;
}

}  // namespace Velora::Security::Authn
