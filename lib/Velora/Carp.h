// Velora::Carp: stack traces for diagnostics.
//
// safe_longmess gives the message followed by one line per calling frame:
//   <message>
//   \t<function> called at <object>+0x<offset>
// Frames are symbolized from the dynamic symbol tables and, for the program
// itself, from the symbol table of /proc/self/exe, so a build without
// -rdynamic still names its functions. Frames of Velora::Carp, and of the
// modules marked internal (the logger), are left out.
//
// Traces are masked: a line that names a sensitive key or function and holds
// quoted text has every quoted string replaced by MASK. C++ frames carry no
// argument values, so what gets masked is message text. The quoted-string
// patterns (Velora::Regex) are opened only when a line holds a quote.
//
// The process-wide reporter of warnings and uncaught errors (enable,
// spew_on_die, error_count) is Velora/CarpReporter.h; its settings are here,
// where the localization layer reads OUTPUT_FORMAT.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace Velora::Carp {

// The page output format: the HTML word by default.
inline constexpr std::string_view HTML_FORMAT = "html";
inline std::string OUTPUT_FORMAT{HTML_FORMAT};
// Whether the HTML form of a report shows the trace.
inline bool SHOW_TRACE = true;
// Whether ignorable warnings are shown on the page too.
inline bool VERBOSE = false;

// Names of sensitive keys (items of one alternation, matched without regard
// to case inside a quoted key), and of sensitive functions (the same and one
// more). The fifth is the superuser account's name.
inline constexpr std::array<std::string_view, 7> SAFE_LONGMESS_KEY_REGEXP_ITEMS = {
    "(?:pass(?:word|wd|phrase)?|secret)", "hash", "salt", "auth", "root", "key", "credential"};
inline constexpr std::array<std::string_view, 8> SAFE_LONGMESS_FUNCTION_REGEXP_ITEMS = {
    "(?:pass(?:word|wd|phrase)?|secret)", "hash", "salt", "auth", "root", "key", "credential", "Security"};
// What a quoted value of a masked line becomes.
inline constexpr std::string_view MASK = "'[masked secret]'";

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

// The masked form of a trace text: lines split at line ends (empty ones at
// the very end dropped), joined again, one line end after the last.
std::string sanitize_longmess(std::string_view trace);
// Whether values under this key are masked (a key the key items name).
bool is_sensitive_key(std::string_view key);
// Leaves frames whose function names begin with the prefix out of every
// trace ("Velora::Logger::"), so a trace starts at the module's caller.
void mark_internal(std::string_view function_prefix);

namespace detail {
// The masking of one line (already known to need it), in place.
void _sanitize_line(std::string& line);
}  // namespace detail

}  // namespace Velora::Carp
