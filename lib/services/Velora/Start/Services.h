// Start-up of the services layer (see Velora/Start/Base.h).
#pragma once

namespace Velora::Start {

void services_layer();

}  // namespace Velora::Start
