// Velora::API::Errors: the argument errors of the administration API
// (a required parameter missing, a parameter given empty), shared by the API
// argument helpers and the token store so that both raise the same types.
#pragma once

#include <string_view>

#include "Velora/Errors/Services.h"
#include "Velora/Exception.h"

namespace Velora::API::Errors {

inline constexpr Exception::Type MISSING_PARAMETER = ::Velora::Errors::MISSING_PARAMETER;
inline constexpr Exception::Type EMPTY_PARAMETER = ::Velora::Errors::EMPTY_PARAMETER;

// MissingParameter with the named parameter `name`.
Exception::Error missing_parameter(std::string_view name);
// Empty with the named parameter `name`.
Exception::Error empty_parameter(std::string_view name);

}  // namespace Velora::API::Errors
