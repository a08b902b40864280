// Velora::Fcntl::Constants: the named numbers the file code shares (open flags,
// descriptor flags, advisory locks, seek origins, file types), by name.
//
// The platform headers define these names as macros, so they are reached by
// text here: value("O_CREAT"). C++ callers that want a number use the macros.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace Velora::Fcntl::Constants {

struct Constant {
    std::string_view name;
    std::int64_t value;
};

// Every constant, in a fixed order.
const std::array<Constant, 35>& all() noexcept;
// The value of a constant, or nothing for a name that is not one.
std::optional<std::int64_t> value(std::string_view name) noexcept;

}  // namespace Velora::Fcntl::Constants
