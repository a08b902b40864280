// Velora::Sys::Hostname internals, for the module and its tests.
#pragma once

#include <string>
#include <string_view>

#include "Velora/Sys/Hostname.h"

namespace Velora::Sys::Hostname {

namespace detail {
// Replaces the canonical-name source (nullptr restores the resolver); for tests.
using CanonicalSource = std::string (*)();
void set_canonical_source(CanonicalSource source) noexcept;
}  // namespace detail

}  // namespace Velora::Sys::Hostname
