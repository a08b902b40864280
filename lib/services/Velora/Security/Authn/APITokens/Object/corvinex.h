// Velora::Security::Authn::APITokens::Object::corvinex: the token object of the
// administration service. The generic ApiTokenObject rules are the service's
// rules; this class gives them the name the store looks up.
#pragma once

#include <string>

#include "Velora/Security/Authn/ApiTokenObject.h"

namespace Velora::Security::Authn::APITokens::Object {

class corvinex : public ApiTokenObject {
public:
    using ApiTokenObject::ApiTokenObject;
    static constexpr std::string_view SERVICE_NAME = "corvinex";
    static std::string class_name_for_registry() {
        return std::string(TOKEN_OBJECT_CLASS_PREFIX) + std::string(SERVICE_NAME);
    }
    static ApiTokenObjectPtr create(const ApiTokenRecord& record) {
        return std::make_shared<const corvinex>(record);
    }
    std::string class_name() const override { return class_name_for_registry(); }
};

}  // namespace Velora::Security::Authn::APITokens::Object
