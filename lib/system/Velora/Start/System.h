// Start-up of the system layer (see Velora/Start/Base.h).
#pragma once

namespace Velora::Start {

void system_layer();

}  // namespace Velora::Start
