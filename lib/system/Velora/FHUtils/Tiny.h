// Velora::FHUtils::Tiny: small tests on handles and the select bit string.
#pragma once

#include <initializer_list>
#include <string>

#include "Velora/FHUtils/FileHandle.h"
#include "Velora/Value.h"

namespace Velora::FHUtils::Tiny {

// Whether the value holds a file handle.
bool is_a(const Value& value) noexcept;

// Whether two handles are one: the same object, or both on the same descriptor
// that is neither 0 nor -1.
bool are_same(const FileHandle& first, const FileHandle& second) noexcept;

// The bit string `select` waits on: bit d (bit d%8 of byte d/8) set for each
// descriptor d. Negative descriptors are left out.
std::string to_bitmask(std::initializer_list<HandleRef> handles);

}  // namespace Velora::FHUtils::Tiny
