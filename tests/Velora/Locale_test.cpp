/*
 * Checks that the process has one locale handle, that it fills bracket arguments, and that
 * exceptions and Imports both reach it.
 */
#include "Velora/Locale.h"

#include <gtest/gtest.h>

#include "Velora/Exception.h"
#include "Velora/Imports.h"

TEST(Locale, HandleIsProcessWideAndFillsBracketArguments) {
    auto& lh = Velora::Locale::lh();
    EXPECT_EQ(&lh, &Velora::Locale::lh());
    EXPECT_EQ(lh.language_tag(), Velora::Locale::BASE_TAG);
    EXPECT_EQ(lh.makephrase("Disconnect failed: [_1] ([_2])", {"boom", 2}), "Disconnect failed: boom (2)");
    // A tilde before a bracket makes it literal text, so no argument is looked up.
    EXPECT_EQ(lh.makephrase("No arguments ~[here~]"), "No arguments [here]");
}

TEST(Locale, BecomesTheExceptionFactorysLocalizer) {
    Velora::Locale::install_as_localizer();
    auto err = Velora::Exception::create("Velora::Exception", "Lost [_1]", {"it"});
    EXPECT_NE(err.to_locale_string_no_id().find("Lost it"), std::string::npos);
    // The localizer is process-wide; clearing it keeps later tests from getting localized texts.
    Velora::Exception::set_localizer(nullptr);
}

TEST(Locale, IsTheSharedHandleOfImports) {
    EXPECT_EQ(Velora::Imports::locale().get(), &Velora::Locale::lh());
}
