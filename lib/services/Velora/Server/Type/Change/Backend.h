// Velora::Server::Type::Change::Backend: what changing a server's roles involves.
// Only the service subdomains of a role are answered here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Velora::Server::Type::Change::Backend {

// The service subdomains that the role class brings (a new list; raises when
// the class is not a role).
std::vector<std::string> get_role_service_subs(std::string_view role_class);

}  // namespace Velora::Server::Type::Change::Backend
