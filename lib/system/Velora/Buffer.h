// Velora::Buffer: moving bytes from the front of one buffer into another.
#pragma once

#include <cstddef>
#include <string>

namespace Velora::Buffer {

inline constexpr std::size_t DEFAULT_READ_SIZE = 65536;

// Removes the first `count` bytes of the source (all of it when shorter) and
// writes them into the target at `offset`, in place of `count` bytes there
// (fewer when the target is shorter). Returns the bytes replaced. An offset
// beyond the end of the target raises InvalidParameter.
std::string move_bytes_from_buffer_ref_to_buffer_ref(std::string& source, std::string& target,
                                                     std::size_t count, std::size_t offset = 0);

}  // namespace Velora::Buffer
