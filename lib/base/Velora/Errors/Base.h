// Error types of the values-and-errors layer.
#pragma once

#include "Velora/Exception.h"

namespace Velora::Errors {

using Exception::BASE_TYPE;

inline constexpr Exception::Type VALUE_WRONG_KIND{"Value::WrongKind", BASE_TYPE};
// A copy or comparison met a list or map inside itself.
inline constexpr Exception::Type VALUE_CYCLE{"Value::Cycle", BASE_TYPE};
inline constexpr Exception::Type CONTEXT_ERROR{"ContextError", BASE_TYPE};

// Registers the types above; called by Velora::Start::base_layer.
void register_base_errors();

}  // namespace Velora::Errors
