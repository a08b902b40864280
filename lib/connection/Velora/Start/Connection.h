// Start-up of the connection-service layer (see Velora/Start/Base.h).
#pragma once

namespace Velora::Start {

void connection_layer();

}  // namespace Velora::Start
