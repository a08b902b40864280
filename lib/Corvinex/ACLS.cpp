#include "Corvinex/ACLS.h"

#include <cstdlib>
#include <string>

namespace Corvinex::ACLS {

namespace {
bool g_initialized = false;

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Narrows the set to what the authenticating token allows.
void narrow_to_token(Velora::Map& set, const std::string& user, const std::string& token_name) {
    // The token store is not wired in yet: a token-authenticated request gets no
    // privilege rather than the user's full set.
    (void)user;
    (void)token_name;
    set = defaults();
}
}  // namespace

Velora::Map& ACL() {
    static Velora::Map acl;
    return acl;
}

Velora::Map& defaults() {
    static Velora::Map map;
    return map;
}

Velora::Value init_acls() {
    Velora::Map& acl = ACL();
    if (!acl.empty()) return 1;
    std::string user = env("REMOTE_USER");
    if (user.empty()) {
        acl = defaults();
        g_initialized = true;
        return {};
    }
    Velora::Map set = defaults();
    if (user == SUPERUSER) set.set("all", 1);
    std::string token_name = env("CVX_API_TOKEN_NAME");
    if (!token_name.empty()) narrow_to_token(set, user, token_name);
    acl = std::move(set);
    g_initialized = true;
    return 1;
}

bool acls_are_initialized() { return g_initialized; }

bool hasroot() { return ACL().get("all").truthy(); }

int clear_acls() {
    ACL().clear();
    g_initialized = false;
    return 1;
}

}  // namespace Corvinex::ACLS
