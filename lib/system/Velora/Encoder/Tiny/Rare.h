// Velora::Encoder::Tiny::Rare: the seldom-used escapers behind Encoder::Tiny.
#pragma once

#include <string>
#include <string_view>

namespace Velora::Encoder::Tiny::Rare {

// A text made safe inside a CSS string or identifier: ASCII letters, digits and
// bytes from 0x80 up stay; every other byte becomes a backslash, its code in
// hexadecimal and a space ("a b" -> "a\20 b").
std::string css_encode_str(std::string_view text);

}  // namespace Velora::Encoder::Tiny::Rare
