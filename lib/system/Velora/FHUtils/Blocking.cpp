#include "Velora/FHUtils/Blocking.h"

#include <fcntl.h>

#include "Velora/Autodie.h"

namespace Velora::FHUtils::Blocking {

void set_non_blocking(HandleRef fh) {
    int flags = Autodie::fcntl(fh, F_GETFL);
    Autodie::fcntl(fh, F_SETFL, flags | O_NONBLOCK);
}

void set_blocking(HandleRef fh) {
    int flags = Autodie::fcntl(fh, F_GETFL);
    Autodie::fcntl(fh, F_SETFL, flags & ~O_NONBLOCK);
}

bool is_set_to_block(HandleRef fh) { return (Autodie::fcntl(fh, F_GETFL) & O_NONBLOCK) == 0; }

}  // namespace Velora::FHUtils::Blocking
