/*
 * Builds one process-wide privilege set from the environment. The first build starts from the
 * defaults, adds `all` for the superuser and, when a token name is set, lets that token's filter
 * cut the set down. Later calls keep a non-empty set until clear_acls empties it.
 */
#include "Corvinex/ACLS.h"

#include <cstdlib>
#include <string>

#include "Velora/Security/Authn/APITokens/corvinex.h"

namespace Corvinex::ACLS {

namespace {
bool g_initialized = false;

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Narrows the set to what the authenticating token allows.
void narrow_to_token(Velora::Map& set, const std::string& user, const std::string& token_name) {
    auto store = Velora::Security::Authn::APITokens::corvinex::open_for_user(user);
    auto token = store->get_token_details_by_name(token_name);
    if (!token) {
        // A token the user's store does not know grants nothing.
        set = defaults();
        return;
    }
    token->filter_acls(set);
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
    // Emptiness, not g_initialized, decides whether to build, so a user whose set came out empty
    // is worked out again on the next call.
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
    // Stored only once complete: if the token store throws, the shared set stays empty and the
    // flag unset.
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
