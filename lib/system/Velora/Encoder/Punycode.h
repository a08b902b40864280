// Velora::Encoder::Punycode: the Bootstring coder for Unicode text (RFC 3492).
//
// It works on the whole text, not per label: no `xn--` prefix is added or
// looked for, and dots are ordinary basic code points. Texts are UTF-8.
// Inputs are capped (MAX_INPUT_BYTES) because decoding costs grow with the
// square of the length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Velora::Encoder::Punycode {

inline constexpr std::size_t MAX_INPUT_BYTES = 4096;

inline constexpr std::string_view TOO_LONG_TEXT = "Punycode input is too long";
inline constexpr std::string_view BAD_UTF8_TEXT = "Punycode input is not valid UTF-8";
inline constexpr std::string_view BAD_INPUT_TEXT = "Invalid punycode input";
inline constexpr std::string_view OVERFLOW_TEXT = "Punycode overflow";

// UTF-8 text -> its punycode (basic code points first, then the delimiter
// and the deltas). Raises PlainError for invalid UTF-8 or a too long input.
std::string punycode_encode_str(std::string_view text);
// Punycode -> UTF-8 text. Raises PlainError for a bad digit, a non-basic
// byte, an overflow (RFC 3492 section 6.4), a result that is not a Unicode
// scalar value, or a too long input.
std::string punycode_decode_str(std::string_view text);

}  // namespace Velora::Encoder::Punycode
