// Output methods and output contexts of Velora::Oakvane::Locale::Phrasemaker::Utils.
//
// `output` (a bracket method) renders a text with an output function
// (`output_<name>`, a row of the handle's class or a parent) for the handle's
// context: plain, html or ansi. Contexts live in the handle's
// `output_context`. In html every attribute and URL goes through the HTML
// sanitiser (Utils/HTML.h); the phrase's own text is markup and stays as it
// is.
#pragma once

#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "Velora/Oakvane/Locale/Phrasemaker.h"
#include "Velora/Value.h"

namespace Velora::Oakvane::Locale::Phrasemaker::Utils {

// `output_nbsp`: the no-break space, the same in every context.
inline constexpr std::string_view OUTPUT_NBSP = "\xC2\xA0";

// Output functions are the methods OUTPUT_PREFIX + name.
inline constexpr std::string_view OUTPUT_PREFIX = "output_";

// Context names and their stored values (plain: absent, html: 0, ansi: 1).
inline constexpr std::string_view CONTEXT_PLAIN = "plain";
inline constexpr std::string_view CONTEXT_HTML = "html";
inline constexpr std::string_view CONTEXT_ANSI = "ansi";
inline constexpr std::string_view UNKNOWN_CONTEXT_LEAD = "Output context ";
inline constexpr std::string_view UNKNOWN_CONTEXT_TAIL = " is not known";

// Embedded methods in a phrase's own text given to `output`; the quick test
// for any of them is EMBEDDED_TRIGGER.
//   {name(argument)}  output_<name> with the argument (`\)` for a `)` in it)
//   chr(N)            output_chr of N (a number or one character)
//   numf(N)           numf of N
//   amp()             output_amp
inline constexpr char EMBEDDED_TRIGGER = '(';
inline constexpr std::string_view EMBEDDED_CALL_MARK = ")}";
inline constexpr std::string_view EMBEDDED_CHR = "chr(";
inline constexpr std::string_view EMBEDDED_NUMF = "numf(";
inline constexpr std::string_view EMBEDDED_AMP = "amp()";
// `output`'s function whose first argument (the link text) is processed too.
inline constexpr std::string_view LINK_FUNCTION = "url";
// An argument of chr() is at most this long.
inline constexpr std::size_t EMBEDDED_CHR_MAX = 8;

// output_url: configuration keys, and the type value that opens a new window.
inline constexpr std::string_view URL_PLAIN_KEY = "plain";
inline constexpr std::string_view URL_HTML_KEY = "html";
inline constexpr std::string_view URL_TYPE_KEY = "_type";
inline constexpr std::string_view URL_OFFSITE_TYPE = "offsite";
// output_acronym: this value leads the caller's `class`.
inline constexpr std::string_view ACRONYM_CLASS = "initialism";

// The named-character table.
Map get_grapheme_helper_hashref();

// Contexts.
Value set_context(Engine& h, std::optional<std::string_view> name = std::nullopt,
                  std::source_location where = std::source_location::current());
std::string get_context(Engine& h);
bool context_is(Engine& h, std::string_view name);
inline bool context_is_html(Engine& h) { return context_is(h, CONTEXT_HTML); }
inline bool context_is_ansi(Engine& h) { return context_is(h, CONTEXT_ANSI); }
inline bool context_is_plain(Engine& h) { return context_is(h, CONTEXT_PLAIN); }
// The previous context name when the switch took effect.
std::optional<std::string> set_context_html(Engine& h);
std::optional<std::string> set_context_ansi(Engine& h);
std::optional<std::string> set_context_plain(Engine& h);
// makephrase in that context; the previous context is back afterwards,
// whichever way makephrase ends.
Value makephrase_html_context(Engine& h, std::string_view key, const List& args = {});
Value makephrase_ansi_context(Engine& h, std::string_view key, const List& args = {});
Value makephrase_plain_context(Engine& h, std::string_view key, const List& args = {});

// Attribute text ` name="value"...` of name, value pairs (a trailing map adds
// its entries), sanitised by Utils/HTML: names that are not plain attribute
// names or are event handlers are dropped, values are escaped, and only the
// first attribute of a name (compared without case) is written. `drop`:
// names left out; `additions`: name -> a value put in front of the caller's
// (joined by a space) or added. The caller's map is not changed.
std::string attribute_text(const List& attributes, std::initializer_list<std::string_view> drop = {},
                           const Map* additions = nullptr);

// Bracket methods.
Value output(Engine& h, const MethodArgs& args);
Value output_chr(Engine& h, const MethodArgs& args);

// The rows of this module. Idempotent.
void register_output_methods();

}  // namespace Velora::Oakvane::Locale::Phrasemaker::Utils
