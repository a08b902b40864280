// Velora::Server::Type: what kind of server this is.
//
// Interim layer: only the product type is answered here, read from a small
// setting file under the installation root. The DNS-only marker and the rest of
// the server type facts replace this body later without changing its callers.
#pragma once

#include <string>
#include <string_view>

namespace Velora::Server::Type {

// The product-type setting: one line naming the product edition the server runs.
inline constexpr std::string_view PRODUCT_TYPE_FILE = "/etc/corvinex/product_type";

// The product type (its first line, without surrounding white space); the empty
// text when the setting is missing or unreadable.
std::string get_product_type();

namespace detail {
// The first line of a small setting file under the root, trimmed; empty when unreadable.
std::string read_setting_line(std::string_view layout_path);
}  // namespace detail

}  // namespace Velora::Server::Type
