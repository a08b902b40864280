#include "Velora/Security/Authn/APITokens/Validate/corvinex.h"

#include "Velora/Errors/Services.h"

namespace Velora::Security::Authn::APITokens::Validate {

const Validator::Service& corvinex::service() {
    static const Service s{NON_NAME_TOKEN_PART_NAMES, &corvinex::_validate_service_parts, &corvinex::_err_no_update};
    return s;
}

void corvinex::validate_creation(const Map& options) { _validate_creation(options, service()); }

void corvinex::validate_update(const Map& options) { _validate_update(options, service()); }

std::vector<std::string> corvinex::NON_NAME_TOKEN_PARTS() { return _non_name_token_parts(service()); }

void corvinex::_validate_common(const Map& options, const ValidationOptions& how) {
    Validator::_validate_common(options, how, service());
}

void corvinex::_validate_service_parts(const Map& options) {
    const Value& acls = options.get("acls");
    if (!acls.is_defined()) return;
    if (!acls.is_list())
        throw Exception::create(Errors::INVALID_PARAMETER, NOT_A_LIST_TEMPLATE, {Value("acls"), Value(acls.kind_name())});
    for (const auto& entry : acls.as_list())
        if (!entry.is_string())
            throw Exception::create(Errors::INVALID_PARAMETER, ENTRY_NOT_TEXT_TEMPLATE,
                                    {Value("acls"), Value(entry.kind_name())});
}

Exception::Error corvinex::_err_no_update() { return Exception::create(Exception::BASE_TYPE, NO_UPDATE_TEXT); }

}  // namespace Velora::Security::Authn::APITokens::Validate
