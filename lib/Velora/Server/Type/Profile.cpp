/*
 * Works out the profile name from the product type first and the role facts second, and remembers
 * the answer until _reset_cache().
 */
#include "Velora/Server/Type/Profile.h"

#include <optional>

#include "Velora/Server/Type.h"

namespace Velora::Server::Type::Profile {

namespace {
std::optional<std::string>& cached() {
    static std::optional<std::string> profile;
    return profile;
}
}  // namespace

std::string get_current_profile() {
    auto& cache = cached();
    if (cache) return *cache;
    std::string product = Type::get_product_type();
    // An empty product type is treated like the standard one: both go on to the role facts, while
    // "dnsonly" is returned as it is.
    if (!product.empty() && product != Constants::STANDARD) return *(cache = product);
    std::string roles = Type::detail::read_setting_line(ROLE_FACTS_FILE);
    for (auto node : {Constants::DNSNODE, Constants::MAILNODE, Constants::DATABASENODE})
        if (roles == node) return *(cache = std::string(node));
    return *(cache = std::string(Constants::STANDARD));
}

void _reset_cache() { cached().reset(); }

}  // namespace Velora::Server::Type::Profile
