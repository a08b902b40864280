#include "Velora/Locale.h"

#include "Velora/Exception.h"

namespace Velora::Locale {

namespace {
std::string localize(std::string_view phrase, const List& args) { return lh().makephrase(phrase, args); }
}  // namespace

std::string Handle::makephrase(std::string_view phrase, const List& args) const {
    return Exception::interpolate(phrase, args);
}

Handle& get_handle() {
    static Handle handle{std::string(BASE_TAG)};
    return handle;
}

Handle& lh() {
    static Handle& global_lh = get_handle();
    return global_lh;
}

void install_as_localizer() noexcept { Exception::set_localizer(&localize); }

}  // namespace Velora::Locale
