/*
 * Registers the services layer's error types with the exception registry; where a message template
 * is given, its [_1] stands for the named parameter listed after it.
 */
#include "Velora/Errors/Services.h"

namespace Velora::Errors {

void register_services_errors() {
    using Exception::register_type;
    register_type(MISSING_PARAMETER, "The parameter “[_1]” is required.", {"name"});
    register_type(EMPTY_PARAMETER, "The parameter “[_1]” may not be empty.", {"name"});
    register_type(INPUT);
    register_type(MISSING_PARAMETERS, "These parameters are required: [_1]", {"names"});
    register_type(UNKNOWN_PARAMETERS);
    register_type(ENTRY_ALREADY_EXISTS);
}

}  // namespace Velora::Errors
