// Velora::ZEZazuvodur::Support: whether the OrbitDeck connection is offered on this server.
#pragma once

namespace Velora::ZEZazuvodur::Support {

// A server of the standard product type is supported only in the standard
// profile; a server of any other product type always is.
bool is_supported_server();

}  // namespace Velora::ZEZazuvodur::Support
