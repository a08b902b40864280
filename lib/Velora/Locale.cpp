/*
 * Keeps one base-language handle per process, made on first use, that the registered module
 * factory and lh() share; once installed, localize() sends the exception factory's phrases through
 * it too.
 */
#include "Velora/Locale.h"

#include <memory>

#include "Velora/Exception.h"
#include "Velora/Imports.h"
#include "Velora/LoadModule.h"

namespace Velora::Locale {

namespace {
std::string localize(std::string_view phrase, const List& args) { return lh().makephrase(phrase, args); }

std::shared_ptr<Handle>& base_handle() {
    static auto handle = std::make_shared<Handle>(std::string(BASE_TAG));
    return handle;
}
}  // namespace

void register_module() {
    // Loading the module by name makes its handle the process's shared one.
    LoadModule::register_module(Imports::LOCALE_MODULE, [](const List&) {
        Imports::set_locale_factory([] { return base_handle(); });
    });
}

std::string Handle::makephrase(std::string_view phrase, const List& args) const {
    // Calls the plain interpolator directly: going through the installed localizer would lead back
    // here without end.
    return Exception::interpolate(phrase, args);
}

Handle& get_handle() { return *base_handle(); }

Handle& lh() {
    static Handle& global_lh = get_handle();
    return global_lh;
}

void install_as_localizer() noexcept { Exception::set_localizer(&localize); }

}  // namespace Velora::Locale
