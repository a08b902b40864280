#include "Velora/Security/Authn/APITokens/corvinex.h"

#include "Velora/Exception.h"

namespace Velora::Security::Authn::APITokens {

std::unique_ptr<corvinex> corvinex::open(Map options) {
    std::unique_ptr<corvinex> store(new corvinex());
    store->_initialize(options);
    return store;
}

std::unique_ptr<corvinex> corvinex::open_for_user(std::string_view user) {
    return open(Map{{"user", Value(user)}});
}

std::unique_ptr<corvinex> corvinex::open_for_names(std::string_view user, std::span<const std::string_view> names) {
    std::unique_ptr<corvinex> store(new corvinex());
    store->_only_names = names;
    Map options{{"user", Value(user)}};
    store->_initialize(options);
    store->_only_names = {};
    return store;
}

std::vector<bool> corvinex::known_not_to_hold(std::string_view user, std::span<const std::string_view> names) {
    try {
        return detail::left_document_lacks(detail::get_filename(SERVICE_NAME, user), names);
    } catch (...) {
        return std::vector<bool>(names.size(), false);
    }
}

std::unique_ptr<detail::StoreTransaction> corvinex::_create_transaction(const std::string& user) {
    if (!_only_names.empty()) return detail::open_reader_transaction(_get_filename(user), _only_names);
    return detail::open_reader_transaction(_get_filename(user));
}

}  // namespace Velora::Security::Authn::APITokens
