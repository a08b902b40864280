/*
 * Checks the guards that refuse a call made for the wrong kind of result. An accepted kind lets
 * the guard return; a refused one raises a typed error. error_of turns that error into its text
 * without the id, or into "no error", so one comparison covers both outcomes.
 */
#include "Velora/Context.h"

#include <gtest/gtest.h>

#include "Velora/Exception.h"

namespace C = Velora::Context;
using C::Want;

namespace {
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const Velora::Exception::Error& e) {
        EXPECT_TRUE(e.isa(C::ERROR_TYPE));
        return e.to_string_no_id();
    }
    return "no error";
}
}  // namespace

int context_test_lister(Want want) { return C::must_be_list(want, " wants a list"); }

TEST(Context, MustBeListNamesTheCallingFunction) {
    EXPECT_EQ(context_test_lister(Want::List), 1);
    for (Want w : {Want::Scalar, Want::Void}) {
        std::string text = error_of([&] { context_test_lister(w); });
        EXPECT_EQ(text.rfind(std::string(C::ERROR_LEAD) + std::string(C::WORD_LIST) + std::string(C::ERROR_MIDDLE), 0), 0u) << text;
        EXPECT_NE(text.find("context_test_lister(Velora::Context::Want) wants a list)."), std::string::npos) << text;
    }
}

TEST(Context, ScalarAndVoidChecks) {
    EXPECT_EQ(C::must_not_be_scalar(Want::List, "m"), 1);
    EXPECT_EQ(C::must_not_be_scalar(Want::Void, "m"), 1);  // a discarded result passes
    EXPECT_EQ(error_of([] { C::must_not_be_scalar(Want::Scalar, "one of many"); }),
              "Context single value refused (one of many).");
    // With no message given, the bracketed part seen in the scalar case above is left out of the
    // text.
    EXPECT_EQ(error_of([] { C::must_not_be_void(Want::Void); }), "Context ignored result refused.");
    EXPECT_EQ(error_of([] { C::must_not_be_void(Want::Scalar); }), "no error");
}
