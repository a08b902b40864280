// Velora::Umask: sets the process umask for the life of the guard and puts the
// previous one back when the guard ends, on every way out.
//
// If code inside the guard's scope changed the umask, the guard warns (naming
// the umask before the guard, the one it set and the one it found) and still
// restores the umask from before the guard.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace Velora {

class Umask {
public:
    // Pieces of the warning: lead, old, middle, new, tail, current, end.
    static constexpr std::string_view WARN_LEAD = "Restoring umask ";
    static constexpr std::string_view WARN_MIDDLE = " although the umask set by the guard, ";
    static constexpr std::string_view WARN_TAIL = ", had been changed to ";
    static constexpr std::string_view WARN_END = ".";

    explicit Umask(mode_t mask) noexcept;
    ~Umask();
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

    mode_t old_mask() const noexcept { return old_; }
    mode_t new_mask() const noexcept { return new_; }

    // A mask as the warning writes it: "0" and its octal digits ("022", "00").
    static std::string format_mask(mode_t mask);

private:
    mode_t old_;
    mode_t new_;
};

}  // namespace Velora
