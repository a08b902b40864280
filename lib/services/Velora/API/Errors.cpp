#include "Velora/API/Errors.h"

#include <string>

namespace Velora::API::Errors {

namespace {
}  // namespace

Exception::Error missing_parameter(std::string_view name) {
    return Exception::create(MISSING_PARAMETER, {{"name", Value(name)}});
}

Exception::Error empty_parameter(std::string_view name) {
    return Exception::create(EMPTY_PARAMETER, {{"name", Value(name)}});
}

}  // namespace Velora::API::Errors
