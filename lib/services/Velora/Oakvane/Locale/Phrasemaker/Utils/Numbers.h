// Numbers, plurals, lists and byte sizes: bracket methods of
// Velora::Oakvane::Locale::Phrasemaker::Utils (rows of Utils::CLASS_NAME,
// replacing the engine's quant, numerate and numf), on the handle's main
// locale-data object (Utils/LocaleData.h).
//
// A number argument of quant, numerate and numf may be the two-element form
// (number, maximum decimals).
#pragma once

#include <string>
#include <string_view>

#include "Velora/Oakvane/Locale/Phrasemaker.h"

namespace Velora::Oakvane::Locale::Phrasemaker::Utils {

// A form holding it is a format: the formatted number goes in its place.
inline constexpr std::string_view QUANT_PLACEHOLDER = "%s";
// Between the number and its form in quant.
inline constexpr char QUANT_SEPARATOR = ' ';
// list_and_quoted, list_or_quoted: the quoting mode for the call.
inline constexpr std::string_view QUOTED_LIST_MODE = "all";
inline constexpr std::string_view LIST_QUOTE_MODE_KEY = "list_quote_mode";
// Default maximum decimals.
inline constexpr int QUANT_DEFAULT_DECIMALS = 3;
inline constexpr int BYTES_DEFAULT_DECIMALS = 2;
// format_bytes below 1024: this phrase, with the two-element form.
inline constexpr std::string_view BYTES_PHRASE = "[quant,_1,%s byte,%s bytes]";
// Between the count and the maximum in the byte-phrase cache key.
inline constexpr char BYTES_CACHE_SEPARATOR = ':';
// Units of the tiers from 1024 up (1024-based: KiB is written KB, as usual
// in this product's interface).
inline constexpr std::string_view BYTE_UNITS[] = {"KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};

Value numf(Engine& h, const MethodArgs& args);
Value quant(Engine& h, const MethodArgs& args);
Value numerate(Engine& h, const MethodArgs& args);
Value join(Engine& h, const MethodArgs& args);
Value list_and(Engine& h, const MethodArgs& args);
Value list_or(Engine& h, const MethodArgs& args);
Value list_and_quoted(Engine& h, const MethodArgs& args);
Value list_or_quoted(Engine& h, const MethodArgs& args);
Value format_bytes(Engine& h, const MethodArgs& args);

// The rows of this module. Idempotent.
void register_number_methods();

}  // namespace Velora::Oakvane::Locale::Phrasemaker::Utils
