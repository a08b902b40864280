#include "Velora/Imports.h"

#include <gtest/gtest.h>

#include "Velora/Exception.h"
#include "Velora/LoadModule.h"
#include "Velora/Locale.h"
#include "Velora/Logger.h"

namespace {
int g_logger_made = 0;
int g_handle_made = 0;
// The handle's module installs its factory when it is loaded by name.
Velora::LoadModule::Registration locale_module("Velora::Locale", [](const Velora::List&) {
    Velora::Imports::set_locale_factory([] {
        ++g_handle_made;
        return std::make_shared<Velora::Locale::Handle>("en");
    });
});
}  // namespace

TEST(Imports, SharedObjectsAreMadeOnceUntilReset) {
    // No module registered as Velora::Logger here, and no factory yet.
    EXPECT_THROW(Velora::Imports::logger(), Velora::Exception::Error);
    Velora::Imports::set_logger_factory([] {
        ++g_logger_made;
        return Velora::Logger::create();
    });
    auto a = Velora::Imports::logger();
    EXPECT_EQ(a, Velora::Imports::logger());
    EXPECT_EQ(g_logger_made, 1);

    auto h = Velora::Imports::locale();  // loads Velora::Locale by name
    EXPECT_TRUE(Velora::LoadModule::module_is_loaded("Velora::Locale"));
    EXPECT_EQ(h, Velora::Imports::locale());
    EXPECT_EQ(g_handle_made, 1);

    Velora::Imports::detail::_reset_lazy_facade();
    Velora::Imports::logger();
    EXPECT_NE(Velora::Imports::locale(), h);
    EXPECT_EQ(g_logger_made, 2);
    EXPECT_EQ(g_handle_made, 2);
}
