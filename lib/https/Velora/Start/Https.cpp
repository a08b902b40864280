#include "Velora/Start/Https.h"

#include "Velora/Exception.h"
#include "Velora/Errors/Https.h"
#include "Velora/Start/System.h"

namespace Velora::Start {

void https_layer() {
    static const bool started = [] {
        system_layer();
        Exception::register_types_on_first_use(&Errors::register_https_errors);
        return true;
    }();
    (void)started;
}

}  // namespace Velora::Start
