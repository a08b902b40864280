// Velora::Hash: a short, fast hash text for names that must fit in a file name.
//
// Not a cryptographic digest: it only has to spread long names well enough that
// two different names rarely share a hashed lock-file name.
#pragma once

#include <string>
#include <string_view>

namespace Velora::Hash {

// 16 lower-case hexadecimal digits (64-bit FNV-1a of the bytes).
std::string get_fastest_hash(std::string_view text);

}  // namespace Velora::Hash
