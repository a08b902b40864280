// Velora::Imports: the process's shared logger and localization handle.
//
// Both are created on first use and shared by every module that asks. This
// layer sits below the logger and the localization handle, so it only
// declares them: each of those modules installs its factory here (from its
// load initialiser or at start-up). Until one has, the accessor loads the
// module by name ("Velora::Logger", "Velora::Locale"), whose initialiser is
// expected to install it.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

namespace Velora {
class Logger;
namespace Locale {
class Handle;  // the localization handle
}
}  // namespace Velora

namespace Velora::Imports {

// The modules that install the factories, loaded by name on first use.
inline constexpr std::string_view LOGGER_MODULE = "Velora::Logger";
inline constexpr std::string_view LOCALE_MODULE = "Velora::Locale";

using LoggerFactory = std::function<std::shared_ptr<Logger>()>;
using LocaleFactory = std::function<std::shared_ptr<Locale::Handle>()>;

void set_logger_factory(LoggerFactory factory);
void set_locale_factory(LocaleFactory factory);

// The shared logger / handle. Raises when the module is not linked or
// installed no factory.
std::shared_ptr<Logger> logger();
std::shared_ptr<Locale::Handle> locale();

}  // namespace Velora::Imports
