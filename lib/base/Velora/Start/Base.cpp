/*
 * Hands over the registrar of the base error types, once per process.
 */
#include "Velora/Start/Base.h"

#include "Velora/Exception.h"
#include "Velora/Errors/Base.h"

namespace Velora::Start {

void base_layer() {
    // Concurrent first calls wait here; if the initialiser throws, the next call retries.
    static const bool started = [] {
        Exception::register_types_on_first_use(&Errors::register_base_errors);
        return true;
    }();
    (void)started;
}

}  // namespace Velora::Start
