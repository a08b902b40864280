// Start-up of the HTTPS client layer (see Velora/Start/Base.h).
#pragma once

namespace Velora::Start {

void https_layer();

}  // namespace Velora::Start
