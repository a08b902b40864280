// Velora::AdminBin::Serializer::FailOK: the serializer for callers that must never fail by it.
#pragma once

#include <string_view>

#include "Velora/AdminBin/Serializer.h"

namespace Velora::AdminBin::Serializer::FailOK {

// 1 when the serializer is available: it is linked in, so always, and the
// load-failure warning has no occasion.
int LoadModule();
// The decoded file (no limit, strict UTF-8), or absent on any failure.
Value LoadFile(const File& file, std::string_view path = {});

}  // namespace Velora::AdminBin::Serializer::FailOK
