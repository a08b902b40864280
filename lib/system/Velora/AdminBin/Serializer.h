// Velora::AdminBin::Serializer: the data exchange of privileged programs, in JSON.
//
// The names of Velora::JSON under the serializer's own names, plus a
// size-limited file reader, a lenient text reader and a deep copy.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Velora/JSON.h"

namespace Velora::AdminBin::Serializer {

inline constexpr std::size_t MAX_LOAD_LENGTH = JSON::MAX_LOAD_LENGTH;
inline constexpr std::size_t MAX_PRIV_LOAD_LENGTH = JSON::MAX_PRIV_LOAD_LENGTH;

using JSON::File;

inline std::string Dump(const Value& v) { return JSON::Dump(v); }
inline std::string SafeDump(const Value& v) { return JSON::SafeDump(v); }
inline int DumpFile(const File& file, const Value& v) { return JSON::DumpFile(file, v); }
inline Value Load(std::string_view text, std::string_view path = {}) { return JSON::Load(text, path); }
// Strict UTF-8 and strict syntax; the limit applies to streams (0: none).
inline Value LoadFile(const File& file, std::size_t limit = 0, std::string_view path = {}) {
    return JSON::LoadFileNoSetUTF8(file, limit, path);
}
inline int looks_like_serialized_data(std::string_view text) noexcept { return JSON::looks_like_json(text); }
inline int looks_like_serialized_data(int fd) { return JSON::looks_like_json(fd); }

// LoadFile with the limit MAX_LOAD_LENGTH for streams.
Value SafeLoadFile(const File& file, std::string_view path = {});
// Any bytes, valid UTF-8 or not, read with strict syntax.
Value SafeLoad(std::string_view text, std::string_view path = {});
// A deep copy through JSON: only what JSON carries survives (objects become
// what their to_json() returns).
Value clone(const Value& v);

}  // namespace Velora::AdminBin::Serializer
