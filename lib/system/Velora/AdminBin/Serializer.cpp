#include "Velora/AdminBin/Serializer.h"

namespace Velora::AdminBin::Serializer {

Value SafeLoadFile(const File& file, std::string_view path) {
    return JSON::LoadFileNoSetUTF8(file, MAX_LOAD_LENGTH, path);
}

// Strings are bytes: a text that is not UTF-8 is simply read as it is.
Value SafeLoad(std::string_view text, std::string_view path) { return JSON::LoadNoSetUTF8(text, path); }

Value clone(const Value& v) {
    std::string text = JSON::Dump(v);
    return JSON::LoadNoSetUTF8(text);
}

}  // namespace Velora::AdminBin::Serializer
