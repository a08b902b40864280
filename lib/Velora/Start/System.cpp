/*
 * Brings up the base layer, then registers the system errors, once however often it is called.
 */
#include "Velora/Start/System.h"

#include "Velora/Errors/System.h"
#include "Velora/Start/Base.h"

namespace Velora::Start {

void system_layer() {
    static const bool started = [] {
        base_layer();
        Errors::register_system_errors();
        return true;
    }();
    (void)started;
}

}  // namespace Velora::Start
