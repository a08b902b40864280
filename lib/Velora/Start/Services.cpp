#include "Velora/Start/Services.h"

#include "Velora/Errors/Services.h"
#include "Velora/Oakvane/Locale/Phrasemaker/Utils.h"
#include "Velora/Start/Locking.h"

namespace Velora::Start {

void services_layer() {
    static const bool started = [] {
        locking_layer();
        Errors::register_services_errors();
        // Bracket-method rows: one registration function per module.
        Oakvane::Locale::Phrasemaker::Utils::register_methods();
        return true;
    }();
    (void)started;
}

}  // namespace Velora::Start
