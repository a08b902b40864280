/*
 * Registers the error types VALUE_WRONG_KIND and CONTEXT_ERROR with the Exception layer.
 */
#include "Velora/Errors/Base.h"

namespace Velora::Errors {

void register_base_errors() {
    using Exception::register_type;
    register_type(VALUE_WRONG_KIND);
    register_type(CONTEXT_ERROR);
}

}  // namespace Velora::Errors
