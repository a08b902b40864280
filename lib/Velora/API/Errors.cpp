#include "Velora/API/Errors.h"

#include <string>

namespace Velora::API::Errors {

namespace {
const bool registered = [] {
    Exception::register_type(MISSING_PARAMETER, Exception::BASE_TYPE, "The parameter “[_1]” is required.",
                             {"name"});
    Exception::register_type(EMPTY_PARAMETER, Exception::BASE_TYPE, "The parameter “[_1]” may not be empty.",
                             {"name"});
    return true;
}();
}  // namespace

Exception::Error missing_parameter(std::string_view name) {
    (void)registered;
    return Exception::create(MISSING_PARAMETER, {{"name", Value(name)}});
}

Exception::Error empty_parameter(std::string_view name) {
    (void)registered;
    return Exception::create(EMPTY_PARAMETER, {{"name", Value(name)}});
}

}  // namespace Velora::API::Errors
