/*
 * Registers the base errors on the first call; later calls do nothing.
 */
#include "Velora/Start/Base.h"

#include "Velora/Errors/Base.h"

namespace Velora::Start {

void base_layer() {
    static const bool started = [] {
        Errors::register_base_errors();
        return true;
    }();
    (void)started;
}

}  // namespace Velora::Start
