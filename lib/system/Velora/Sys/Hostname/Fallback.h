// Velora::Sys::Hostname::Fallback: the canonical name of this node, as the
// system's resolver gives it (host files and DNS, as the resolver is
// configured). When the name-service switch sends host lookups to the host
// table first, the table is read here as the resolver reads it, which spares
// every request the resolver's own set-up; every other configuration, and a
// name the table lacks, is the resolver's.
#pragma once

#include <string>
#include <string_view>

namespace Velora::Sys::Hostname::Fallback {

// The canonical name of the kernel's node name, or "" when it has none.
std::string get_canonical_hostname();
// The canonical name the resolver gives for a name, or "".
std::string canonical_name_of(std::string_view name);

}  // namespace Velora::Sys::Hostname::Fallback
