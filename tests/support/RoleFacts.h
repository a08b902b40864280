// Role facts of a scratch installation: one fact file per enabled role.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Velora/Server/Type/Profile.h"
#include "Velora/Server/Type/Role.h"
#include "support/TestSupport.h"

namespace VeloraTest {

// Makes exactly the given roles enabled under the installation root `root`.
inline void set_enabled_roles(const std::string& root, const std::vector<std::string_view>& roles) {
    std::string dir = root + std::string(Velora::Server::Type::Role::ROLE_FACTS_DIR);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (auto role : roles) write_file(root + Velora::Server::Type::Role::fact_file(role), "");
}

// The roles a node server of the profile has enabled (its required ones).
inline std::vector<std::string_view> node_roles(std::string_view profile) {
    return Velora::Server::Type::Profile::get_meta().at(profile).enabled_roles;
}

}  // namespace VeloraTest
