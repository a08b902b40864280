#include "Velora/Start/Services.h"

#include "Velora/Component.h"
#include "Velora/Exception.h"
#include "Velora/Errors/Services.h"
#include "Velora/Locale.h"
#include "Velora/Logger.h"
#include "Velora/Notify.h"
#include "Velora/Oakvane/Locale/Phrasemaker.h"
#include "Velora/Oakvane/Locale/Phrasemaker/Utils.h"
#include "Velora/Oakvane/Locale/Phrasemaker/Utils/Dates.h"
#include "Velora/Oakvane/Locale/Phrasemaker/Utils/LocaleData.h"
#include "Velora/Oakvane/Locale/Phrasemaker/Utils/Numbers.h"
#include "Velora/Oakvane/Locale/Phrasemaker/Utils/Output.h"
#include "Velora/Security/Authn/ApiTokenObject.h"
#include "Velora/Start/Locking.h"

namespace Velora::Start {

void services_layer() {
    static const bool started = [] {
        locking_layer();
        Exception::register_types_on_first_use(&Errors::register_services_errors);
        Logger::register_module();
        Notify::register_module();
        Locale::register_module();
        Component::register_module();
        Security::Authn::register_token_object_modules();
        // Bracket-method rows: one registration function per module, run when
        // the first phrase looks a method up.
        namespace PM = Oakvane::Locale::Phrasemaker;
        PM::Utils::register_methods();
        PM::add_methods_on_first_use(&PM::Utils::register_number_methods);
        PM::add_methods_on_first_use(&PM::Utils::register_locale_data_methods);
        PM::add_methods_on_first_use(&PM::Utils::register_date_methods);
        PM::add_methods_on_first_use(&PM::Utils::register_output_methods);
        return true;
    }();
    (void)started;
}

}  // namespace Velora::Start
