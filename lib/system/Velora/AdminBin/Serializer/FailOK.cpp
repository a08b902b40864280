#include "Velora/AdminBin/Serializer/FailOK.h"

namespace Velora::AdminBin::Serializer::FailOK {

int LoadModule() { return 1; }

Value LoadFile(const File& file, std::string_view path) {
    if (!LoadModule()) return Value();
    try {
        return Serializer::LoadFile(file, 0, path);
    } catch (...) {
        return Value();
    }
}

}  // namespace Velora::AdminBin::Serializer::FailOK
