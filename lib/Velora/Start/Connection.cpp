#include "Velora/Start/Connection.h"

#include "Velora/Start/Services.h"

namespace Velora::Start {

void connection_layer() {
    static const bool started = [] {
        services_layer();
        return true;
    }();
    (void)started;
}

}  // namespace Velora::Start
