#include "Velora/FHUtils/Tiny.h"

namespace Velora::FHUtils::Tiny {

bool is_a(const Value& value) noexcept {
    if (!value.is_object()) return false;
    return dynamic_cast<const FileHandle*>(value.object_ptr().get()) != nullptr;
}

bool are_same(const FileHandle& first, const FileHandle& second) noexcept {
    if (&first == &second) return true;
    int fd = first.fd();
    return fd != 0 && fd != -1 && fd == second.fd();
}

std::string to_bitmask(std::initializer_list<HandleRef> handles) {
    std::string bits;
    for (const auto& h : handles) {
        int fd = h.fd();
        if (fd < 0) continue;
        auto byte = static_cast<std::size_t>(fd) / 8;
        if (bits.size() <= byte) bits.resize(byte + 1, '\0');
        bits[byte] = static_cast<char>(static_cast<unsigned char>(bits[byte]) | (1u << (fd % 8)));
    }
    return bits;
}

}  // namespace Velora::FHUtils::Tiny
