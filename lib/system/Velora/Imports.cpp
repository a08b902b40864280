/*
 * Holds one lazily created logger and one locale handle, each in a function-local slot with its
 * factory. An accessor returns the slot's object, or loads the module to get a factory and then
 * calls it.
 */
#include "Velora/Imports.h"

#include <string>

#include "Imports/internal.h"
#include "Velora/Exception.h"
#include "Velora/LoadModule.h"

namespace Velora::Imports {

namespace {
template <typename T>
struct Shared {
    std::function<std::shared_ptr<T>()> factory;
    std::shared_ptr<T> object;

    std::shared_ptr<T> get(std::string_view module) {
        // Once an object exists, installing another factory has no effect until the object is
        // reset.
        if (object) return object;
        if (!factory) LoadModule::load_zeno_module(module);
        if (!factory) throw PlainError(std::string(module) + " installed no factory for its shared object");
        object = factory();
        return object;
    }
};

Shared<Logger>& shared_logger() {
    // Built on first call, so a factory can be installed during another file's static
    // initialisation.
    static Shared<Logger> s;
    return s;
}
Shared<Locale::Handle>& shared_locale() {
    static Shared<Locale::Handle> s;
    return s;
}
}  // namespace

void set_logger_factory(LoggerFactory factory) { shared_logger().factory = std::move(factory); }
void set_locale_factory(LocaleFactory factory) { shared_locale().factory = std::move(factory); }

std::shared_ptr<Logger> logger() { return shared_logger().get(LOGGER_MODULE); }
std::shared_ptr<Locale::Handle> locale() { return shared_locale().get(LOCALE_MODULE); }

namespace detail {
void _reset_lazy_facade() noexcept {
    // The factories stay, so the next access needs no module load.
    shared_logger().object.reset();
    shared_locale().object.reset();
}
}  // namespace detail

}  // namespace Velora::Imports
