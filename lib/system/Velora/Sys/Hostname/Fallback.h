// Velora::Sys::Hostname::Fallback: the canonical name of this node, from the
// system's resolver (host files and DNS, as the resolver is configured).
#pragma once

#include <string>
#include <string_view>

namespace Velora::Sys::Hostname::Fallback {

// The canonical name of the kernel's node name, or "" when it has none.
std::string get_canonical_hostname();
// The canonical name the resolver gives for a name, or "".
std::string canonical_name_of(std::string_view name);

}  // namespace Velora::Sys::Hostname::Fallback
