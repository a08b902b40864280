// The connection service's start-up, as the CGI runs it.
#include "Velora/Start/Connection.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "Velora/Errors/Services.h"
#include "Velora/Imports.h"
#include "Velora/Locale.h"
#include "Velora/LoadModule.h"
#include "Velora/Security/Authn/APITokens/Object/corvinex.h"
#include "support/Fixtures.h"

namespace L = Velora::LoadModule;

TEST(StartConnection, EveryModuleLoadedByNameIsRegisteredAndLoads) {
    Velora::Start::connection_layer();
    Velora::Start::connection_layer();  // a second call changes nothing
    const auto& required = L::required_modules();
    for (std::string_view name : {Velora::Imports::LOGGER_MODULE, Velora::Imports::LOCALE_MODULE,
                                  std::string_view("Velora::Security::Authn::APITokens::Object::corvinex")})
        EXPECT_NE(std::find(required.begin(), required.end(), name), required.end()) << name;
    EXPECT_TRUE(L::missing_required_modules().empty());
    for (const auto& name : required) EXPECT_NO_THROW(L::load_zeno_module(name)) << name;
}

TEST(StartConnection, TheLayersErrorTypesAreRegistered) {
    Velora::Start::connection_layer();
    // Registered types render from their templates.
    auto e = Velora::Exception::create(Velora::Errors::IO_FLOCK, {{"path", "/x"}, {"operation", 2}, {"error", "busy"}});
    EXPECT_EQ(e.to_string_no_id(), "The system failed to lock “/x” with the operation “2”: busy");
    EXPECT_TRUE(e.isa(Velora::Errors::IO));
    auto m = Velora::Exception::create(Velora::Errors::MISSING_PARAMETER, {{"name", "user"}});
    EXPECT_EQ(m.to_string_no_id(), "The parameter “user” is required.");
}

// The start only names the modules' bracket-method rows; the first phrase
// that calls one adds them. ctest runs every case in a process of its own, so
// this phrase is the process's first.
TEST(StartConnection, EveryModulesBracketMethodsWorkInTheFirstPhrase) {
    VeloraTest::ScratchRoot root;
    Velora::Start::connection_layer();
    const struct {
        const char* phrase;
        Velora::List args;
        const char* expected;
    } cases[] = {
        {"[quant,_1,file,files] in [boolean,_2,one,no] folder", {1234, 1}, "1,234 files in one folder"},
        {"[output,strong,_1]", {"x"}, "<strong>x</strong>"},
        {"[numf,_1]", {1234567}, "1,234,567"},
    };
    for (const auto& c : cases) EXPECT_EQ(Velora::Locale::lh().makephrase(c.phrase, c.args).to_string(), c.expected) << c.phrase;
}
