// Velora::OrDie: adapters between functions that raise typed errors and
// functions that return a two-part result (Velora::Result<T>).
//
//   Result<Data> r = OrDie::convert_die_to_multi_return([&] { return load_or_die(path); });
//   Data d = OrDie::multi_return([&] { return load(path); });   // raises on failure
//
// The dynamic form of multi_return serves callers whose two-part result is a
// list (success flag, then the values or an error text) and whose wanted
// result form is known only at run time.
#pragma once

#include <exception>
#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "Velora/Context.h"
#include "Velora/Exception.h"
#include "Velora/Result.h"
#include "Velora/Value.h"

namespace Velora::OrDie {

// Metadata key of the error raised by multi_return: the values after the text.
inline constexpr std::string_view EXTRA_VALUES_KEY = "extra_results";
// Lead of the context error when several values meet a caller wanting one.
inline constexpr std::string_view SEVERAL_VALUES_TEXT = "More than one value: ";

namespace detail {
template <typename T>
struct is_result : std::false_type {};
template <typename T>
struct is_result<Result<T>> : std::true_type {};

// The error of a false success flag: the base type, the text, the further values.
[[noreturn]] void raise_failure(std::string text, List extra);
}  // namespace detail

// Calls `fn` (which returns a Result<T>) and returns its value, or raises
// its error text as an error of the base type.
template <typename F>
    requires detail::is_result<std::invoke_result_t<F&>>::value
auto multi_return(F&& fn) {
    auto result = fn();
    if (!result) detail::raise_failure(result.error(), {});
    if constexpr (!std::is_same_v<decltype(result), Result<void>>) return std::move(result).value();
}

// The list form: `fn` returns (flag, values...). On a false flag raises the
// first value as text with the rest under EXTRA_VALUES_KEY. Otherwise returns
// the values as a list when `want` is List, else the first of them; a caller
// wanting a single value from several gets the context error.
Value multi_return(const std::function<List()>& fn, Context::Want want);

// Calls `fn` and catches any error: Result ok with its value, or failed with
// the error's text (Velora::Exception::get_string). The caller must use the
// result ([[nodiscard]] Result).
template <typename F>
auto convert_die_to_multi_return(F&& fn) -> Result<std::invoke_result_t<F&>> {
    using T = std::invoke_result_t<F&>;
    try {
        if constexpr (std::is_void_v<T>) {
            fn();
            return Result<void>::ok();
        } else {
            return Result<T>::ok(fn());
        }
    } catch (...) {
        return Result<T>::fail(Exception::get_string(std::current_exception()));
    }
}

}  // namespace Velora::OrDie
