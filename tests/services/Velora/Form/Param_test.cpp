#include "Velora/Form/Param.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "support/TestSupport.h"

using Velora::List;
using Velora::Map;
using Velora::Value;
using Velora::Form::Param;

TEST(FormParam, FoldingRepeats) {
    Param p = Param::from_form(Map{{"x-10", "k"}, {"x", "a"}, {"x-9", "j"}, {"x-0", "b"}, {"item-5", "i"},
                                   {"acl-", "dash"}, {"acl-01", "one"}, {"acl-99999999999999999999", "big"},
                                   {"acl-3", "three"}, {"_ERRORS_", Value::list({"e1", "e2"})}});
    EXPECT_EQ(Value(*p.param("x")), Value::list({"a", "b", "j", "k"}));
    EXPECT_EQ(p.param_first("x"), Value("a"));
    EXPECT_EQ(Value(*p.param("item")), Value::list({"i"}));
    EXPECT_EQ(Value(*p.param("acl-")), Value::list({"dash"}));
    // An over-long number saturates: last, and no error.
    EXPECT_EQ(Value(*p.param("acl")), Value::list({"one", "three", "big"}));
    EXPECT_EQ(Value(*p.param("_ERRORS_")), Value::list({Value::list({"e1", "e2"})}));
    EXPECT_FALSE(p.param("nosuch"));
    EXPECT_FALSE(p.param_first("nosuch").is_defined());
    auto names = p.names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"_ERRORS_", "acl", "acl-", "item", "x"}));
    EXPECT_EQ(Value(p.param("x", List{Value("z")})), Value::list({"z"}));
    EXPECT_EQ(Value(*p.param("x")), Value::list({"z"}));
}

TEST(FormParam, TheRequestsViewIsParsedOnceAndKeptApart) {
    auto out = VeloraTest::in_child([] {
        ::setenv("QUERY_STRING", "a=1&a=2&b=3", 1);
        ::setenv("REQUEST_METHOD", "GET", 1);
        ::unsetenv("CONTENT_LENGTH");
        Param& first = Param::create();
        std::string r = Value(*first.param("a")).as_list().size() == 2 ? "two" : "wrong";
        // A view of API arguments leaves the request's view alone.
        Param args = Param::create(Map{{"parseform_hr", Value::map({{"a", "x"}})}});
        ::setenv("QUERY_STRING", "c=4", 1);
        Param& again = Param::create();
        r += &again == &first ? " same" : " other";
        r += again.param("a") && again.param("a")->size() == 2 ? " request" : " args";
        r += args.param_first("a") == Value("x") ? " x" : " ?";
        return r;
    });
    EXPECT_EQ(out, "two same request x");
}
