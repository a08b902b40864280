// Velora::Security::Authn::APITokens::Validate::corvinex: the token rules of
// the administration service, which adds one part of its own, `acls` (a list
// of privilege names).
//
//   Validate::corvinex::validate_creation(Map{{"name", "deploy"}, {"expires_at", 0}});
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "Velora/Security/Authn/APITokens/Validate.h"

namespace Velora::Security::Authn::APITokens::Validate {

// The message of an update that changes nothing.
inline constexpr std::string_view NO_UPDATE_TEXT = "Give at least one part of the API token to change.";

class corvinex : public Validator {
public:
    static constexpr std::array<std::string_view, 1> NON_NAME_TOKEN_PART_NAMES = {"acls"};

    // `name` required; no parts but the non-name ones besides it.
    static void validate_creation(const Map& options);
    // `name` required, `new_name` allowed; a map holding only `name` changes
    // nothing and is refused with _err_no_update.
    static void validate_update(const Map& options);
    // expires_at, whitelist_ips, acls.
    static std::vector<std::string> NON_NAME_TOKEN_PARTS();
    static void _validate_common(const Map& options, const ValidationOptions& how = {});
    // `acls`, when given, is a list of texts.
    static void _validate_service_parts(const Map& options);
    static Exception::Error _err_no_update();

private:
    static const Service& service();
};

}  // namespace Velora::Security::Authn::APITokens::Validate
