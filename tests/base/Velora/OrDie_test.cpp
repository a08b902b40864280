/*
 * Covers both directions between returned failures and exceptions. multi_return calls a function
 * and either hands back its values or throws its failure; convert_die_to_multi_return catches what
 * a function throws and returns a failed Result. In the list form the first element is the success
 * flag.
 */
#include "Velora/OrDie.h"

#include <gtest/gtest.h>

namespace {
const bool test_type_registered = (Velora::Exception::register_type("Test::Convert", ""), true);
}  // namespace

namespace O = Velora::OrDie;
using Velora::List;
using Velora::Result;
using Velora::Value;
using Velora::Context::Want;

TEST(OrDieMultiReturn, ListFormFailureRaisesTheTextWithTheRestAsMetadata) {
    try {
        // The 0 marks failure, "it broke" becomes the error text, and only the 2 is left as an
        // extra value.
        O::multi_return([] { return List{0, "it broke", 2}; }, Want::List);
        FAIL() << "no error";
    } catch (const Velora::Exception::Error& e) {
        EXPECT_EQ(e.type(), Velora::Exception::BASE_TYPE);
        EXPECT_EQ(e.to_string_no_id(), "it broke");
        const Value& extra = e.get(O::EXTRA_VALUES_KEY);
        ASSERT_TRUE(extra.is_list());
        ASSERT_EQ(extra.size(), 1u);
        EXPECT_EQ(extra.at(0).to_int(), 2);
    }
}

TEST(OrDieMultiReturn, ListFormSuccessFollowsTheWantedForm) {
    Value both = O::multi_return([] { return List{1, "a", "b"}; }, Want::List);
    ASSERT_TRUE(both.is_list());
    // The flag is stripped, so index 1 is "b".
    EXPECT_EQ(both.at(1).to_string(), "b");
    EXPECT_EQ(O::multi_return([] { return List{1, "a"}; }, Want::Scalar).to_string(), "a");
    // Void takes the first of several values quietly, where Scalar raises for the same list.
    EXPECT_EQ(O::multi_return([] { return List{1, "a", "b"}; }, Want::Void).to_string(), "a");
    try {
        O::multi_return([] { return List{1, "a", "b"}; }, Want::Scalar);
        FAIL() << "no error";
    } catch (const Velora::Exception::Error& e) {
        EXPECT_TRUE(e.isa(Velora::Context::ERROR_TYPE));
        EXPECT_NE(e.to_string_no_id().find(std::string(O::SEVERAL_VALUES_TEXT) + "a b"), std::string::npos);
    }
}

TEST(OrDieMultiReturn, TypedFormReturnsTheValueOrRaises) {
    EXPECT_EQ(O::multi_return([] { return Result<int>::ok(7); }), 7);
    O::multi_return([] { return Result<void>::ok(); });
    try {
        O::multi_return([] { return Result<int>::fail("no data"); });
        FAIL() << "no error";
    } catch (const Velora::Exception::Error& e) {
        EXPECT_EQ(e.to_string_no_id(), "no data");
        EXPECT_EQ(e.get(O::EXTRA_VALUES_KEY).size(), 0u);
    }
}

TEST(OrDieConvert, ErrorsBecomeFailedResultsWithTheirText) {
    auto typed = Velora::Exception::create_raw("Test::Convert", "typed failure");
    // Without the explicit return type the lambda would deduce void, and the result would not be a
    // Result<int>.
    Result<int> r = O::convert_die_to_multi_return([&]() -> int { throw typed; });
    ASSERT_FALSE(r);
    // A typed error yields its get_string text; a PlainError below yields just its message.
    EXPECT_EQ(r.error(), Velora::Exception::get_string(typed));
    Result<void> plain = O::convert_die_to_multi_return([] { throw Velora::PlainError("plain"); });
    EXPECT_EQ(plain.error(), "plain");

    Result<List> ok = O::convert_die_to_multi_return([] { return List{"x", "y"}; });
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok.value().size(), 2u);
    // A function returning nothing still gives a Result that tests true.
    EXPECT_TRUE(O::convert_die_to_multi_return([] {}));
}
