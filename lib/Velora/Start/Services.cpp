/*
 * Brings up the locking layer, then registers the service errors, the modules and the bracket
 * methods that are later found by name. The work sits in the initializer of a static local, so it
 * runs once and concurrent first callers wait for it to end. connection_layer() calls this before
 * it loads modules by name.
 */
#include "Velora/Start/Services.h"

#include "Velora/Component.h"
#include "Velora/Errors/Services.h"
#include "Velora/Locale.h"
#include "Velora/Logger.h"
#include "Velora/Notify.h"
#include "Velora/Oakvane/Locale/Phrasemaker/Utils.h"
#include "Velora/Oakvane/Locale/Phrasemaker/Utils/Dates.h"
#include "Velora/Oakvane/Locale/Phrasemaker/Utils/LocaleData.h"
#include "Velora/Oakvane/Locale/Phrasemaker/Utils/Numbers.h"
#include "Velora/Oakvane/Locale/Phrasemaker/Utils/Output.h"
#include "Velora/Security/Authn/ApiTokenObject.h"
#include "Velora/Server/Type/Role.h"
#include "Velora/Start/Locking.h"

namespace Velora::Start {

void services_layer() {
    // If a step throws, the static stays uninitialized and the next call runs the whole list again
    // from the top.
    static const bool started = [] {
        locking_layer();
        Errors::register_services_errors();
        Logger::register_module();
        Notify::register_module();
        Locale::register_module();
        Component::register_module();
        Security::Authn::register_token_object_modules();
        // The role classes the server profile loads by name.
        Server::Type::Role::ensure_registered();
        // Bracket-method rows: one registration function per module.
        Oakvane::Locale::Phrasemaker::Utils::register_methods();
        Oakvane::Locale::Phrasemaker::Utils::register_number_methods();
        Oakvane::Locale::Phrasemaker::Utils::register_locale_data_methods();
        Oakvane::Locale::Phrasemaker::Utils::register_date_methods();
        Oakvane::Locale::Phrasemaker::Utils::register_output_methods();
        return true;
    }();
    (void)started;
}

}  // namespace Velora::Start
