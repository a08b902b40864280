// Velora::Encoder::ASCII: bytes written as plain ASCII.
#pragma once

#include <string>
#include <string_view>

namespace Velora::Encoder::ASCII {

// Every byte as two lower-case hexadecimal digits, no separators ("C3 28" -> "c328").
std::string to_hex(std::string_view bytes);

}  // namespace Velora::Encoder::ASCII
