/*
 * Splits a list into its success flag and its values, then returns the values in the wanted form
 * or raises an error that carries the surplus ones in its metadata.
 */
#include "Velora/OrDie.h"

namespace Velora::OrDie {

namespace detail {
void raise_failure(std::string text, List extra) {
    Map metadata;
    metadata.set(std::string(EXTRA_VALUES_KEY), Value(std::move(extra)));
    throw Exception::create_raw(std::move(text), metadata);
}
}  // namespace detail

Value multi_return(const std::function<List()>& fn, Context::Want want) {
    List got = fn();
    // An empty list counts as a failure with an empty text. For (0, "gone", 7) the error text is
    // "gone" and the extra list is (7).
    bool ok = !got.empty() && got.front().truthy();
    List values(got.empty() ? got.end() : got.begin() + 1, got.end());
    if (!ok) {
        std::string text = values.empty() ? std::string() : values.front().to_string();
        List extra(values.size() > 1 ? values.begin() + 1 : values.end(), values.end());
        detail::raise_failure(std::move(text), std::move(extra));
    }
    if (values.size() > 1) {
        std::string message(SEVERAL_VALUES_TEXT);
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i) message += ' ';
            message += values[i].to_string();
        }
        Context::must_not_be_scalar(want, message);
    }
    if (want == Context::Want::List) return Value(std::move(values));
    return values.empty() ? Value() : values.front();
}

}  // namespace Velora::OrDie
