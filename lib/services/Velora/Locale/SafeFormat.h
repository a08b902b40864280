// Velora::Locale::SafeFormat: printf-style formatting for texts that come from
// lexicons and callers, never from the program itself.
//
// Phrases are written by translators, so the format is data: it never reaches
// the C library's format functions. Conversions: %s %d %i %u %f %F %e %E %g %G
// %x %X %o %c and %%, with the flags "-+ 0#", an explicit argument index
// (%2$s, which translators use to reorder), a width and a precision. Widths and
// precisions above MAX_FIELD are refused, as are %n and `*` widths; any other
// conversion character is copied as it stands. A missing argument formats as
// the empty text or 0.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Velora/Value.h"

namespace Velora::Locale::SafeFormat {

// The largest width or precision a format may ask for.
inline constexpr std::size_t MAX_FIELD = 1024;


// `args` are the values the format's conversions take, first one first; the
// range [first, first + count) of `args` is used (so a caller can pass a
// method's parameter list without copying it).
std::string format(std::string_view fmt, const Value* args, std::size_t count);
inline std::string format(std::string_view fmt, const List& args) {
    return format(fmt, args.data(), args.size());
}

}  // namespace Velora::Locale::SafeFormat
