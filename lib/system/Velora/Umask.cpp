#include "Velora/Umask.h"

#include <sys/stat.h>

#include <cstdio>

#include "Velora/Hooks.h"

namespace Velora {

Umask::Umask(mode_t mask) noexcept : old_(::umask(mask)), new_(mask & 0777) {}

Umask::~Umask() {
    // umask(2) sets and returns in one step: the old mask is back before we look.
    mode_t current = ::umask(old_);
    if (current != new_) {
        try {
            std::string text(WARN_LEAD);
            text += format_mask(old_);
            text += WARN_MIDDLE;
            text += format_mask(new_);
            text += WARN_TAIL;
            text += format_mask(current);
            text += WARN_END;
            Hooks::warn(text);
        } catch (...) {
            // No memory for the warning: the umask is restored all the same.
        }
    }
}

std::string Umask::format_mask(mode_t mask) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0%o", static_cast<unsigned>(mask));
    return buf;
}

}  // namespace Velora
