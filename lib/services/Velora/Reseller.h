// Velora::Reseller: the stored privileges of resellers.
//
// One root-owned JSON file per reseller, RESELLERS_DIR/<user>.json, holding a
// map from privilege name to 0 or 1. An account without a file is no reseller
// and holds no stored privilege.
#pragma once

#include <string_view>

#include "Velora/Errors/System.h"
#include "Velora/Value.h"

namespace Velora::Reseller {

inline constexpr std::string_view RESELLERS_DIR = "/var/corvinex/resellers";
inline constexpr std::string_view FILE_SUFFIX = ".json";
inline constexpr Exception::Type INVALID_PARAMETER_TYPE = Errors::INVALID_PARAMETER;

// A new map of the user's stored privileges (empty when the user has no file).
// Raises InvalidParameter for a user name that cannot name a file (empty,
// `.`, `..`, `/`, NUL, too long) and a plain error for a file that is not a regular
// root-owned file holding a JSON map.
Map get_one_reseller_privs(std::string_view user);

}  // namespace Velora::Reseller
