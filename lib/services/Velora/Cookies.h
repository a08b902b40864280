// Velora::Cookies: the cookies of the current request.
//
// A small layer of our own for a facility of the surrounding product: the
// process-wide map of cookie name to value, and the parser of HTTP_COOKIE.
#pragma once

#include <cstddef>
#include <string_view>

#include "Velora/Value.h"

namespace Velora::Cookies {

// Values longer than this are dropped (a cookie header of the browser's own
// limits never comes near it).
inline constexpr std::size_t MAX_VALUE_LENGTH = 1024;

// The process-wide map (empty at start).
Map& cookies();
// name=value pairs of a cookie header, separated by ';', blanks around them
// trimmed, a value in double quotes unquoted; pairs without a name, with a
// NUL, or with an overlong value are left out; the first of a repeated name wins.
Map parse(std::string_view header);
// parse() of HTTP_COOKIE (empty when unset).
Map get_cookie_hashref();

}  // namespace Velora::Cookies
