// Velora::Server::Type::Profile::Descriptions: what each server profile is
// called and what it is for, as shown to administrators.
#pragma once

#include <string_view>

#include "Velora/Value.h"

namespace Velora::Server::Type::Profile::Descriptions {

// The two members of a description record.
inline constexpr std::string_view NAME_KEY = "name";
inline constexpr std::string_view DESCRIPTION_KEY = "description";

// A map from profile name to its record (NAME_KEY, DESCRIPTION_KEY). A fresh copy.
Value get_descriptions();

namespace detail {
// Replaces the table (tests); an absent value brings back the system's own.
void set_descriptions(Value table);
}  // namespace detail

}  // namespace Velora::Server::Type::Profile::Descriptions
