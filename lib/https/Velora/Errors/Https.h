// Error types of the HTTPS client layer.
#pragma once

#include "Velora/Errors/System.h"

namespace Velora::Errors {

// A failure inside the agent: method, url, error, redirects.
inline constexpr Exception::Type HTTP_NETWORK{"HTTP::Network", BASE_TYPE};
// An HTTP error status: method, content_type, content, status, reason, url,
// headers, redirects.
inline constexpr Exception::Type HTTP_STATUS{"HTTP::Status", BASE_TYPE};

// Registers the types above; called by Velora::Start::https_layer.
void register_https_errors();

}  // namespace Velora::Errors
