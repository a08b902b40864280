/*
 * Brings up the system layer, then registers the locking errors, once however often it is called.
 */
#include "Velora/Start/Locking.h"

#include "Velora/Errors/Locking.h"
#include "Velora/Start/System.h"

namespace Velora::Start {

void locking_layer() {
    static const bool started = [] {
        system_layer();
        Errors::register_locking_errors();
        return true;
    }();
    (void)started;
}

}  // namespace Velora::Start
