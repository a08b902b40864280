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

namespace Fallback::detail {
// The files the C library's resolver reads for a host lookup.
inline constexpr std::string_view SWITCH_FILE = "/etc/nsswitch.conf";
inline constexpr std::string_view HOSTS_FILE = "/etc/hosts";

// What the host table says of a name, read as the resolver reads it.
struct TableAnswer {
    enum Kind {
        FOUND,         // `name` is the canonical name
        ASK_RESOLVER,  // a configuration or table not read here, or no line names it
        NONE,          // a FIFO stands at one of the paths: the resolver would wait on it
    } kind;
    std::string name;
};
// The canonical name of `name` when the switch configuration sends host
// lookups to the host table first and a line of the table names it.
TableAnswer from_host_table(std::string_view name, const std::string& switch_file, const std::string& hosts_file);
}  // namespace Fallback::detail

}  // namespace Velora::Sys::Hostname
