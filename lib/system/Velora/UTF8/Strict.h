// Velora::UTF8::Strict: the strict UTF-8 check applied before a file is decoded.
//
// Well-formed means RFC 3629: no overlong forms, no encoded surrogates, nothing
// above U+10FFFF; noncharacters (U+FFFE, U+FFFF, ...) are accepted.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Velora::UTF8::Strict {

// The message format of the failure; %s is a bounded excerpt around the first
// invalid byte in hexadecimal, with its offset (see EXCERPT_BYTES).
inline constexpr std::string_view INVALID_UTF8_FORMAT = "Text is not valid UTF-8 (hex): %s";
// The most input bytes an error text shows.
inline constexpr std::size_t EXCERPT_BYTES = 64;

// Whether the bytes are well-formed UTF-8 (no allocation, no error).
bool is_valid(std::string_view bytes) noexcept;
// The offset of the first byte that starts no well-formed sequence, or npos.
std::size_t invalid_offset(std::string_view bytes) noexcept;

// Returns the text when it is well-formed UTF-8; otherwise raises a PlainError
// from INVALID_UTF8_FORMAT, filled with at most EXCERPT_BYTES of the input
// around the first invalid byte, in hexadecimal, and that byte's offset. The
// input is never copied into the error whole. errno is left as the caller had it.
const std::string& decode(const std::string& bytes);
std::string decode(std::string_view bytes);

}  // namespace Velora::UTF8::Strict
