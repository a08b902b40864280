/*
 * Starts the system layer, then registers the locking error types for first use; later calls do
 * nothing more.
 */
#include "Velora/Start/Locking.h"

#include "Velora/Exception.h"
#include "Velora/Errors/Locking.h"
#include "Velora/Start/System.h"

namespace Velora::Start {

void locking_layer() {
    static const bool started = [] {
        system_layer();
        Exception::register_types_on_first_use(&Errors::register_locking_errors);
        return true;
    }();
    (void)started;
}

}  // namespace Velora::Start
