#include "Velora/ZEZazuvodur/TokenState.h"

namespace Velora::ZEZazuvodur::TokenState {

std::vector<std::string> dashboard_token_names() {
    return {DASHBOARD_TOKEN_NAMES.begin(), DASHBOARD_TOKEN_NAMES.end()};
}

std::vector<std::string> first_party_token_names() {
    return {FIRST_PARTY_TOKEN_NAMES.begin(), FIRST_PARTY_TOKEN_NAMES.end()};
}

}  // namespace Velora::ZEZazuvodur::TokenState
