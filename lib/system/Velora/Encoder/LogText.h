// Velora::Encoder::LogText: outside text as a log line may hold it, so that
// no field of a record (message, level, service, program name) can end the
// line or start a forged one.
//
// The log's rule (Lines::Continued): a line break is written followed by a
// tab, so whatever follows it is a continuation line, never a record of its
// own; every other control byte (NUL to 0x1f, DEL) but tab as \xHH, lower-case
// hex. Other bytes, invalid UTF-8 included, stay as they are. Lines::Joined
// keeps a text on one line: every control byte, line break and tab included,
// as \xHH (the form of excerpts in error texts).
#pragma once

#include <string>
#include <string_view>

namespace Velora::Encoder::LogText {

enum class Lines { Continued, Joined };

// Appends the escaped text to `out`.
void append_escaped(std::string& out, std::string_view text, Lines lines = Lines::Continued);
std::string escaped(std::string_view text, Lines lines = Lines::Continued);

}  // namespace Velora::Encoder::LogText
