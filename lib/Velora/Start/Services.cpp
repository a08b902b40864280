#include "Velora/Start/Services.h"

#include "Velora/Errors/Services.h"
#include "Velora/Start/Locking.h"

namespace Velora::Start {

void services_layer() {
    static const bool started = [] {
        locking_layer();
        Errors::register_services_errors();
        return true;
    }();
    (void)started;
}

}  // namespace Velora::Start
