/*
 * Enters this layer's error types in the registry, each directly under the base type.
 */
#include "Velora/Errors/Base.h"

namespace Velora::Errors {

void register_base_errors() {
    using Exception::register_type;
    register_type(VALUE_WRONG_KIND);
    // Operation fills [_1] and kind fills [_2]: "A list that holds itself cannot be copied."
    register_type(VALUE_CYCLE, "A [_2] that holds itself cannot be [_1].", {"operation", "kind"});
    register_type(CONTEXT_ERROR);
}

}  // namespace Velora::Errors
