// Velora::LoadFile::ReadFast: unbuffered reads from a handle, resumed after
// interruption by a signal.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "Velora/FHUtils/FileHandle.h"

namespace Velora::LoadFile::ReadFast {

// The most bytes asked for by one read of read_all_fast (a plain file is asked
// for what is left of it, when that is less).
inline constexpr std::size_t READ_ALL_CHUNK = 262144;
// A failed read raises a plain error: this text, then the system's error text.
inline constexpr std::string_view READ_ERROR_LEAD = "Failed to read file: ";

// One read of up to `length` bytes: at `offset` of the buffer (padded with NUL
// bytes up to it; the buffer ends after what was read), else replacing its
// content. Returns the bytes read, 0 at end of file.
std::size_t read_fast(FHUtils::HandleRef fh, std::string& buffer, std::size_t length,
                      std::optional<std::size_t> offset = std::nullopt);

// Appends everything up to end of file to the buffer. On a failed read what
// was read before stays in the buffer.
void read_all_fast(FHUtils::HandleRef fh, std::string& buffer);

}  // namespace Velora::LoadFile::ReadFast
