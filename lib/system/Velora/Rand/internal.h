// Velora::Rand internals, for the module and its tests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Velora/Rand.h"

namespace Velora::Rand {

namespace detail {
// A candidate name for a template and suffix (a fresh trailer each call).
std::string make_name(std::string_view tmpl, std::string_view suffix);
// `getranddata` with that count and the default alphabet.
std::string _rand_trailer(std::size_t count);
}  // namespace detail

}  // namespace Velora::Rand
