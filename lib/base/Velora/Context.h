// Velora::Context: a function insists on the form of result its caller wants.
//
// In C++ the form is mostly the type: a function that must be called for a
// list returns a List (or a vector), one whose result must be used is
// [[nodiscard]]. Where the wanted form is data at run time (adapters that
// serve dynamic callers, see Velora::OrDie), the caller passes a Want and
// these checks raise the context error.
//
// The error is a ContextError with a literal text:
//   "Context " word " refused (" message ")."   or   "Context " word " refused."
#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include "Velora/Errors/Base.h"

namespace Velora::Context {

enum class Want { List, Scalar, Void };

inline constexpr Exception::Type ERROR_TYPE = Errors::CONTEXT_ERROR;
inline constexpr std::string_view ERROR_LEAD = "Context ";
inline constexpr std::string_view ERROR_MIDDLE = " refused (";
inline constexpr std::string_view ERROR_END = ").";
inline constexpr std::string_view ERROR_END_NO_MESSAGE = " refused.";
inline constexpr std::string_view WORD_LIST = "list";
inline constexpr std::string_view WORD_SCALAR = "single value";
inline constexpr std::string_view WORD_VOID = "ignored result";

// The text of a context error (what _die_context raises).
std::string context_error_text(std::string_view word, std::string_view message);
[[noreturn]] void die_context(std::string_view word, std::string_view message);

// 1 when the caller wants a list; otherwise raises with the calling
// function's name followed directly by `message`.
int must_be_list(Want want, std::string_view message = {},
                 std::source_location caller = std::source_location::current());
// Raises when the caller wants a single value; a discarded result passes.
int must_not_be_scalar(Want want, std::string_view message);
// Raises, without a message, when the caller discards the result.
void must_not_be_void(Want want);

}  // namespace Velora::Context
