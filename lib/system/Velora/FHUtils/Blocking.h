// Velora::FHUtils::Blocking: switches a handle between blocking and non-blocking
// mode. Failures raise the fcntl error of Velora::Autodie.
#pragma once

#include "Velora/FHUtils/FileHandle.h"

namespace Velora::FHUtils::Blocking {

void set_non_blocking(HandleRef fh);
void set_blocking(HandleRef fh);
// Whether O_NONBLOCK is clear.
bool is_set_to_block(HandleRef fh);

}  // namespace Velora::FHUtils::Blocking
