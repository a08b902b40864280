#include "Velora/Start/Connection.h"

#include "Velora/App.h"
#include "Velora/Component.h"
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
        // localization handle, the token object class of its store, and the
        // component registry that a reseller's privilege set consults.
        LoadModule::require_module(Imports::LOGGER_MODULE);
        LoadModule::require_module(Imports::LOCALE_MODULE);
        LoadModule::require_module(Security::Authn::APITokens::Object::corvinex::class_name_for_registry());
        LoadModule::require_module(Component::MODULE_NAME);
        return true;
    }();
    (void)started;
}

}  // namespace Velora::Start
