#include "Velora/Start/Connection.h"

#include "Velora/App.h"
#include "Velora/Imports.h"
#include "Velora/Locale.h"
#include "Velora/LoadModule.h"
#include "Velora/Security/Authn/APITokens/Object/corvinex.h"
#include "Velora/Start/Https.h"
#include "Velora/Start/Services.h"

namespace Velora::Start {

void connection_layer() {
    static const bool started = [] {
        services_layer();
        https_layer();
        // The localization handle reads the application name this layer owns.
        Locale::set_appname_source(&App::appname);
        // What the connection service loads by name: the shared logger and
        // localization handle, and the token object class of its store.
        LoadModule::require_module(Imports::LOGGER_MODULE);
        LoadModule::require_module(Imports::LOCALE_MODULE);
        LoadModule::require_module(Security::Authn::APITokens::Object::corvinex::class_name_for_registry());
        return true;
    }();
    (void)started;
}

}  // namespace Velora::Start
