// Velora::Server::Type: what kind of server this is.
//
// The product type is read from a small setting file under the installation
// root; a DNS-only server is marked by the existence of a marker file there.
#pragma once

#include <string>
#include <string_view>

namespace Velora::Server::Type {

// The product-type setting: one line naming the product edition the server runs.
inline constexpr std::string_view PRODUCT_TYPE_FILE = "/etc/corvinex/product_type";

// The DNS-only marker: its existence makes the server DNS-only; its contents
// are not read.
inline constexpr std::string_view DNSONLY_FILE = "/var/velora/dnsonly";
// Raised (filled with the marker path and the system error's text) when the
// marker's existence cannot be told.
inline constexpr std::string_view DNSONLY_ERROR_FORMAT = "stat(%s): %s";

// 1 when the marker exists (following symbolic links: a dangling link is no
// marker), 0 when it does not; any other outcome of the test raises a plain
// error naming the path. Tested on every call.
int is_dnsonly();
// Whether this is a server of the sibling product: never.
inline constexpr bool is_quillmark() noexcept { return false; }
// The marker's path under the installation root.
std::string _get_dnsonly_file_path();

// The product type (its first line, without surrounding white space); the empty
// text when the setting is missing or unreadable.
std::string get_product_type();

namespace detail {
// The first line of a small setting file under the root, trimmed; empty when unreadable.
std::string read_setting_line(std::string_view layout_path);
}  // namespace detail

}  // namespace Velora::Server::Type
