#include "Velora/ZEZazuvodur/TokenState.h"

#include <ctime>
#include <memory>
#include <vector>

#include "Velora/Debug.h"
#include "Velora/Errno.h"
#include "Velora/Exception.h"
#include "Velora/Security/Authn/APITokens/corvinex.h"
#include "Velora/ZEZazuvodur/ErrorText.h"

namespace Velora::ZEZazuvodur::TokenState {

namespace {
constexpr std::string_view LOOKUP_FAILED_PREFIX =
    "The system could not look up the OrbitDeck dashboard tokens in the API token store, so it treats this "
    "server as not connected by token: ";

using ReadStore = std::unique_ptr<Security::Authn::APITokens::corvinex>;

// The last stores read are kept (their files already closed) rather than
// freed on the way out: taking apart a big token file costs a tenth of
// reading it, and a request ends soon after. At most two are held (a
// disconnect may look before and after revoking); older ones are freed.
void keep_until_exit(ReadStore store) {
    store->release_document();  // a disconnect's writer may take it now
    static auto* kept = new std::vector<ReadStore>();
    if (kept->size() >= 2) kept->erase(kept->begin());
    kept->push_back(std::move(store));
}

std::string look_up_live_token() {
    auto store = Security::Authn::APITokens::corvinex::open_for_names(DASHBOARD_USER, DASHBOARD_TOKEN_NAMES);
    std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    std::string live;
    // The first record of each name, all found in one pass over the file's records.
    auto tokens = store->get_tokens_details_by_names(DASHBOARD_TOKEN_NAMES);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (!tokens[i] || tokens[i]->is_expired_at(now)) continue;
        live = DASHBOARD_TOKEN_NAMES[i];
        break;
    }
    keep_until_exit(std::move(store));
    return live;
}
}  // namespace

std::vector<std::string> dashboard_token_names() {
    return {DASHBOARD_TOKEN_NAMES.begin(), DASHBOARD_TOKEN_NAMES.end()};
}

std::vector<std::string> first_party_token_names() {
    return {FIRST_PARTY_TOKEN_NAMES.begin(), FIRST_PARTY_TOKEN_NAMES.end()};
}

std::string connected_token_name() {
    ErrnoGuard keep;
    try {
        return look_up_live_token();
    } catch (...) {
        Debug::log_warn_no_backtrace(std::string(LOOKUP_FAILED_PREFIX) + ErrorText::current());
        return {};
    }
}

}  // namespace Velora::ZEZazuvodur::TokenState
