// Velora::Carp: stack traces for diagnostics.
//
// safe_longmess gives the message followed by one line per calling frame:
//   <message>
//   \t<function> called at <object>+0x<offset>
// Frames are symbolized from the dynamic symbol tables and, for the program
// itself, from the symbol table of /proc/self/exe, so a build without
// -rdynamic still names its functions. Frames of Velora::Carp are left out.
// (Masking of sensitive arguments in these lines comes with the reporter.)
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Velora::Carp {

// Raw return addresses of a call stack: cheap to take, rendered only when shown.
class Trace {
public:
    // The frames of the caller of here(), leaving out `skip` more.
    static Trace here(int skip = 0) noexcept;
    const std::vector<void*>& frames() const noexcept { return frames_; }
    bool empty() const noexcept { return frames_.empty(); }

private:
    std::vector<void*> frames_;
};

// The trace of the current call stack with `message` as its first line; ends
// with exactly one line end.
std::string safe_longmess(std::string_view message = {});
// The same for a trace taken earlier.
std::string safe_longmess(const Trace& trace, std::string_view message = {});

}  // namespace Velora::Carp
