// Velora::Rand::Get: the system's random material.
//
// Strings over an alphabet with every symbol equally likely, raw random bytes,
// and uniform integers below a limit. Bytes come from the kernel's
// random-bytes call, else the random character device, else (strings only)
// the process's ordinary pseudo-random generator. Symbols already drawn are
// pooled per alphabet and handed out across calls; a forked child drops the
// pools it inherited before it hands anything out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Velora/Errors/System.h"
#include "Velora/Value.h"

namespace Velora::Rand::Get {

inline constexpr std::size_t BYTES_PER_UINT64 = 8;
inline constexpr std::size_t MAX_GETRANDOM_BYTES = 256;
inline constexpr int MAX_RAND_INT_ATTEMPTS = 50;
inline constexpr std::uint64_t MAX_RAND_INT_LIMIT = 9223372036854775808ULL;  // 2^63
inline constexpr unsigned MAX_SINGLE_BYTE_LIMIT = 256;

inline constexpr std::size_t DEFAULT_LENGTH = 10;
inline constexpr std::size_t DEFAULT_PRELOAD = 200;  // units of 16 bytes

// The default alphabet: the ten digits, then 53 further symbols.
inline constexpr std::string_view DEFAULT_ALPHABET =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_";
// Given in place of an alphabet: raw bytes of any value.
inline constexpr std::string_view RAW_BYTES = "octets";
// The characters a length or a limit (and an epoch value) may be written with.
inline constexpr std::string_view ACCEPTED_NUMBER_CHARS = "0123456789";

// The invalid-argument type of every argument check in the system.
inline constexpr Exception::Type INVALID_PARAMETER = Errors::INVALID_PARAMETER;
// The type of failures of integer generation.
inline constexpr Exception::Type ENTROPY_ERROR = Errors::ENTROPY;

inline constexpr std::string_view BAD_ALPHABET_SIZE_TEXT =
    "The alphabet must be a list of between 1 and 256 single-byte symbols.";

// Warnings written when a source fails (texts beside the system's own).
inline constexpr std::string_view GETRANDOM_FAILED_WARNING = "getrandom() failed: ";
inline constexpr std::string_view FALLBACK_WARNING = "Kernel random sources unusable.";

// The kernel's random character device.
extern std::string random_source;

// Whether a text is a whole number written only with ACCEPTED_NUMBER_CHARS.
bool is_accepted_number(std::string_view text) noexcept;

// A text of `length` symbols (absent, 0 or "" for 10) over `alphabet`: absent
// for the default alphabet, a list of 1 to 256 one-character symbols (order
// kept, duplicates weight a symbol), or RAW_BYTES. `preload` (0 for 200) is
// the pool's refill target in units of 16 bytes.
std::string getranddata(const Value& length = {}, const Value& alphabet = {},
                        std::size_t preload = 0);

// Empties every alphabet pool and the integer pool.
void clear_pool();

// An integer in [0, limit), limit a whole number up to 2^63 (an integer or its
// text); without a limit a full unsigned 64-bit value.
std::uint64_t get_rand_int(const Value& limit = {});

}  // namespace Velora::Rand::Get
