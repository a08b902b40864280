#include "Velora/Encoder/Tiny/Rare.h"

#include <cstdio>

namespace Velora::Encoder::Tiny::Rare {

std::string css_encode_str(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80) {
            out += ch;
            continue;
        }
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\%x ", c);
        out += buf;
    }
    return out;
}

}  // namespace Velora::Encoder::Tiny::Rare
