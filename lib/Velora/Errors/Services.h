// Error types of the services layer (token store, access control, form,
// logger, localization).
#pragma once

#include "Velora/Errors/Locking.h"

namespace Velora::Errors {

inline constexpr Exception::Type MISSING_PARAMETER{"MissingParameter", BASE_TYPE};
inline constexpr Exception::Type EMPTY_PARAMETER{"Empty", BASE_TYPE};
// A value the user gave that cannot be used (the localization handle's set_user_locale).
inline constexpr Exception::Type INPUT{"Input", BASE_TYPE};

// Registers the types above; called by Velora::Start::services_layer.
void register_services_errors();

}  // namespace Velora::Errors
