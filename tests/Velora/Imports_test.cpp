#include "Velora/Imports.h"

#include <gtest/gtest.h>

#include "Velora/Exception.h"
#include "Velora/LoadModule.h"

// Stand-ins for the logger and the handle, which live above this layer.
namespace Velora {
class Logger {
public:
    int serial;
};
class LocalizationHandle {
public:
    int serial;
};
}  // namespace Velora

namespace {
int g_made = 0;
// The handle's module installs its factory when it is loaded by name.
Velora::LoadModule::Registration locale_module("Velora::Locale", [](const Velora::List&) {
    Velora::Imports::set_locale_factory(
        [] { return std::make_shared<Velora::LocalizationHandle>(Velora::LocalizationHandle{++g_made}); });
});
}  // namespace

TEST(Imports, SharedObjectsAreMadeOnceUntilReset) {
    // No logger module is linked here.
    EXPECT_THROW(Velora::Imports::logger(), Velora::Exception::Error);
    Velora::Imports::set_logger_factory([] { return std::make_shared<Velora::Logger>(Velora::Logger{++g_made}); });
    auto a = Velora::Imports::logger();
    EXPECT_EQ(a, Velora::Imports::logger());

    auto h = Velora::Imports::locale();  // loads Velora::Locale by name
    EXPECT_TRUE(Velora::LoadModule::module_is_loaded("Velora::Locale"));
    EXPECT_EQ(h, Velora::Imports::locale());
    EXPECT_EQ(g_made, 2);

    Velora::Imports::detail::_reset_lazy_facade();
    EXPECT_NE(Velora::Imports::logger()->serial, a->serial);
    EXPECT_NE(Velora::Imports::locale()->serial, h->serial);
}
