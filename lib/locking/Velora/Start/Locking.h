// Start-up of the locks-and-transactions layer (see Velora/Start/Base.h).
#pragma once

namespace Velora::Start {

void locking_layer();

}  // namespace Velora::Start
