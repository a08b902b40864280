/*
 * Passes a role class on to the Role module and returns its service subdomains unchanged.
 */
#include "Velora/Server/Type/Change/Backend.h"

#include "Velora/Server/Type/Role.h"

namespace Velora::Server::Type::Change::Backend {

std::vector<std::string> get_role_service_subs(std::string_view role_class) {
    return Role::service_subdomains(role_class);
}

}  // namespace Velora::Server::Type::Change::Backend
