// Velora::JSON::Unicode: Unicode escapes of a JSON text rewritten into UTF-8.
//
// Only escapes inside string literals count; an escaped backslash is skipped,
// so "\\u0041" stays as written and an escape outside a string is left for the
// decoder to refuse. The escapes of the quote, the backslash and the control
// characters stay, since the string needs them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Velora::JSON::Unicode {

// Error formats; %04X is the surrogate's code.
inline constexpr std::string_view LEAD_AT_END_FORMAT = "Lead surrogate U+%04X has no tail.";
inline constexpr std::string_view LEAD_NOT_FOLLOWED_FORMAT = "Lead surrogate U+%04X not completed";
inline constexpr std::string_view TAIL_WITHOUT_LEAD_FORMAT = "Tail surrogate U+%04X without a lead";

// Rewrites the text in place; returns the number of escapes found inside
// strings (those kept included). A lead surrogate must be completed by a tail
// escape right after it; anything else raises a PlainError naming the code.
std::size_t replace_unicode_escapes_with_utf8(std::string& text);

// Appends the UTF-8 bytes of a code point (up to U+10FFFF).
void append_utf8(std::string& out, unsigned code);

}  // namespace Velora::JSON::Unicode
