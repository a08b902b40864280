// Velora::ZEZazuvodur::Challenge internals, for the module and its tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Velora/ZEZazuvodur/Challenge.h"

namespace Velora::ZEZazuvodur::Challenge {

namespace detail {
std::string _generate_and_save();
Value _load();
}  // namespace detail

}  // namespace Velora::ZEZazuvodur::Challenge
