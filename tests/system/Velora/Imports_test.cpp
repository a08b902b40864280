/*
 * Tests the accessors that hand out the shared logger and locale handle. An accessor without a
 * factory loads the matching module by name, which installs one; the object made is then kept
 * until the facade is reset. Child processes keep these process-wide changes from leaking between
 * cases, and each child returns an empty string on success or the text of the first check that
 * failed.
 */
#include "Velora/Imports.h"
#include "Velora/Imports/internal.h"

#include <gtest/gtest.h>

#include "Velora/Exception.h"
#include "Velora/LoadModule.h"
#include "Velora/Locale.h"
#include "Velora/Logger.h"
#include "support/TestSupport.h"

namespace {
// Count the factory calls. Each child expects to start from zero, so the parent must not run these
// factories.
int g_logger_made = 0;
int g_handle_made = 0;
// A module of this test that, like the logger and the handle, installs its
// factories when it is loaded by name.
constexpr const char* COUNTING_MODULE = "VeloraTest::CountingFactories";
// Registering only makes the name known. The body, and with it the installing of the factories,
// runs when load_zeno_module asks for the name.
Velora::LoadModule::Registration counting_module(COUNTING_MODULE, [](const Velora::List&) {
    Velora::Imports::set_logger_factory([] {
        ++g_logger_made;
        return Velora::Logger::create();
    });
    Velora::Imports::set_locale_factory([] {
        ++g_handle_made;
        return Velora::Locale::get_non_singleton_handle({"en"});
    });
});
}  // namespace

// Each case runs in a child: the loaded-module table and the factories are process-wide.
TEST(Imports, TheLoggerAndTheHandleInstallThemselvesWhenLoadedByName) {
    EXPECT_EQ(VeloraTest::in_child([]() -> std::string {
                  namespace LM = Velora::LoadModule;
                  if (LM::module_is_loaded("Velora::Logger") || LM::module_is_loaded("Velora::Locale"))
                      return "loaded before use";
                  auto logger = Velora::Imports::logger();
                  auto handle = Velora::Imports::locale();
                  if (!LM::module_is_loaded("Velora::Logger") || !LM::module_is_loaded("Velora::Locale"))
                      return "not loaded by the accessors";
                  if (logger != Velora::Logger::create()) return "not the logger of Logger::create";
                  if (handle.get() != &Velora::Locale::lh()) return "not the process-wide handle";
                  // A module already loaded is not initialised again: without a factory the accessor raises.
                  Velora::Imports::detail::_reset_lazy_facade();
                  Velora::Imports::set_logger_factory(nullptr);
                  try {
                      Velora::Imports::logger();
                  } catch (const Velora::PlainError&) {
                      return "";
                  }
                  return "no error without a factory";
              }),
              "");
}

TEST(Imports, SharedObjectsAreMadeOnceUntilReset) {
    EXPECT_EQ(VeloraTest::in_child([]() -> std::string {
                  // Must come before the first accessor call, which would otherwise find no
                  // factory and load the real modules.
                  Velora::LoadModule::load_zeno_module(COUNTING_MODULE);
                  auto a = Velora::Imports::logger();
                  if (a != Velora::Imports::logger() || g_logger_made != 1) return "logger made again";
                  auto h = Velora::Imports::locale();
                  if (h != Velora::Imports::locale() || g_handle_made != 1) return "handle made again";
                  // The factories were installed, so the accessors load nothing.
                  if (Velora::LoadModule::module_is_loaded("Velora::Logger") ||
                      Velora::LoadModule::module_is_loaded("Velora::Locale"))
                      return "a module loaded although a factory was installed";
                  Velora::Imports::detail::_reset_lazy_facade();
                  // Logger::create hands back the same logger again, so only the counter can show
                  // a second call. The locale factory makes a separate handle each time, and h is
                  // still held, so there the pointers can be compared.
                  Velora::Imports::logger();
                  if (Velora::Imports::locale() == h) return "handle kept after reset";
                  if (g_logger_made != 2 || g_handle_made != 2) return "not made again after reset";
                  return "";
              }),
              "");
}
