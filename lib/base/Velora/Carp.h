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
// argument values, so what gets masked is message text. The work is linear
// in the text: each quoted text is found once and tested.
//
// One rule says which names are sensitive, for the traces, the logger's
// dumps and the error factory's texts: a name that holds one of the key
// items anywhere, without regard to case (is_sensitive_key).
//
// The process-wide reporter of warnings and uncaught errors (enable,
// spew_on_die, error_count) is Velora/CarpReporter.h; its settings are here,
// where the localization layer reads OUTPUT_FORMAT.
#pragma once

#include <array>
#include <cstddef>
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

// The words that make a key or parameter name sensitive, found anywhere in
// it without regard to case ("db_password", "X-Api-Key", "auth_token",
// "Credentials"): the trace's key items and the names of the secrets the
// system stores (tokens, cookies, sessions, connect challenges). "root" is
// the superuser account's name.
inline constexpr std::array<std::string_view, 12> SAFE_LONGMESS_KEY_REGEXP_ITEMS = {
    "pass", "secret", "hash", "salt", "auth", "root", "key", "credential", "token", "cookie", "session", "challenge"};
// The words that make a function sensitive: the same and one more.
inline constexpr std::string_view SAFE_LONGMESS_FUNCTION_ONLY_ITEM = "Security";
inline constexpr auto SAFE_LONGMESS_FUNCTION_REGEXP_ITEMS = [] {
    std::array<std::string_view, SAFE_LONGMESS_KEY_REGEXP_ITEMS.size() + 1> items{};
    for (std::size_t i = 0; i < SAFE_LONGMESS_KEY_REGEXP_ITEMS.size(); ++i) items[i] = SAFE_LONGMESS_KEY_REGEXP_ITEMS[i];
    items.back() = SAFE_LONGMESS_FUNCTION_ONLY_ITEM;
    return items;
}();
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
// the very end dropped), joined again, one line end after the last. A line
// is masked when it holds a quote and either a quoted key that holds a key
// item ('api_key' =>, "Password":, ('db_pass', ...) or a function name (the
// text before its first `(`) with a function item in one of its parts.
std::string sanitize_longmess(std::string_view trace);
// Whether values under this key or parameter name are masked: the name holds
// one of the key items, in any case.
bool is_sensitive_key(std::string_view key) noexcept;
// Leaves frames whose function names begin with the prefix out of every
// trace ("Velora::Logger::"), so a trace starts at the module's caller.
void mark_internal(std::string_view function_prefix);

namespace detail {
// The masking of one line (already known to need it), in place: every quoted
// text, in single or double quotes, becomes MASK. A backslash takes the next
// byte into the text; a quote with a letter, digit or underscore before it
// opens nothing, and one with such a character after it ends nothing, so an
// apostrophe inside a word ('O'Brien') stays inside its text; a text that is
// never closed runs to the end of the line.
void _sanitize_line(std::string& line);
}  // namespace detail

}  // namespace Velora::Carp
