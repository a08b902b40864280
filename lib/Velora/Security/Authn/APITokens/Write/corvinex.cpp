/*
 * Builds a writer in two steps, construction and then _initialize() with the options;
 * open_for_user() does the same with the user as the only option.
 */
#include "Velora/Security/Authn/APITokens/Write/corvinex.h"

namespace Velora::Security::Authn::APITokens::Write {

std::unique_ptr<corvinex> corvinex::open(Map options) {
    std::unique_ptr<corvinex> writer(new corvinex());
    writer->_initialize(options);
    return writer;
}

std::unique_ptr<corvinex> corvinex::open_for_user(std::string_view user) {
    return open(Map{{"user", Value(user)}});
}

}  // namespace Velora::Security::Authn::APITokens::Write
