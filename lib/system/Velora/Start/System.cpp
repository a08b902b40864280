/*
 * Starts the base layer, then registers the system error types, once however often or concurrently
 * it is called.
 */
#include "Velora/Start/System.h"

#include "Velora/Exception.h"
#include "Velora/Errors/System.h"
#include "Velora/Start/Base.h"

namespace Velora::Start {

void system_layer() {
    static const bool started = [] {
        base_layer();
        Exception::register_types_on_first_use(&Errors::register_system_errors);
        return true;
    }();
    (void)started;
}

}  // namespace Velora::Start
