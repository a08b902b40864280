// Error types of the services layer (token store, access control, form,
// logger, localization).
#pragma once

#include "Velora/Errors/Locking.h"

namespace Velora::Errors {

inline constexpr Exception::Type MISSING_PARAMETER{"MissingParameter", BASE_TYPE};
inline constexpr Exception::Type EMPTY_PARAMETER{"Empty", BASE_TYPE};
// A value the user gave that cannot be used (the localization handle's set_user_locale).
inline constexpr Exception::Type INPUT{"Input", BASE_TYPE};
// Required parts missing (named parameter `names`, the list of them).
inline constexpr Exception::Type MISSING_PARAMETERS{"MissingParameters", BASE_TYPE};
// Parts that the call does not know (a literal text naming them).
inline constexpr Exception::Type UNKNOWN_PARAMETERS{"UnknownParameters", BASE_TYPE};
// A name already held by another entry.
inline constexpr Exception::Type ENTRY_ALREADY_EXISTS{"EntryAlreadyExists", BASE_TYPE};

// Registers the types above; called by Velora::Start::services_layer.
void register_services_errors();

}  // namespace Velora::Errors
