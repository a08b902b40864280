// Dates, conditional texts and embedded argument references: bracket methods
// of Velora::Oakvane::Locale::Phrasemaker::Utils (rows of Utils::CLASS_NAME).
// Dates are formatted by ICU (reached through Velora::ICU, opened on first use).
//
// A date argument is nothing or an empty text (now), a field map, an epoch
// text `<seconds>[.<fraction>][:<zone>]`, any other text (now, in that zone),
// or a DateObject.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Velora/Oakvane/Locale/Phrasemaker.h"
#include "Velora/Value.h"

namespace Velora::Oakvane::Locales {

// The date-locale object: ICU's date data of one locale.
class DateLocale {
public:
    // `locale_id` as ICU writes it (`de_CH`). Raises for an empty id.
    static std::shared_ptr<DateLocale> for_locale(const std::string& locale_id);
    const std::string& locale_id() const noexcept { return id_; }

    // Named formats (NAMED_FORMATS): the pattern, or nullopt for another name.
    std::optional<std::string> named_format(std::string_view name) const;
    // The pattern of an exact CLDR format identifier (`yMMMd`); empty when the
    // text is not one (a pattern is never re-matched to a near identifier).
    std::string pattern_for_identifier(std::string_view identifier) const;
    std::string long_date_pattern() const;

private:
    std::string id_;
};

// `date_format_long`, `time_format_short`, `datetime_format_full`, ...
inline constexpr std::string_view NAMED_FORMAT_KINDS[] = {"date_format_", "time_format_", "datetime_format_"};
inline constexpr std::string_view NAMED_FORMAT_STYLES[] = {"full", "long", "medium", "short"};

}  // namespace Velora::Oakvane::Locales

namespace Velora::Oakvane::Locale::Phrasemaker::Utils {

// A moment and the zone it is shown in.
class DateObject : public ValueObject {
public:
    DateObject(double epoch_seconds, std::string zone_name) : epoch(epoch_seconds), zone(std::move(zone_name)) {}
    Value to_json() const override { return Value(epoch); }
    std::string class_name() const override { return "DateObject"; }
    double epoch;
    std::string zone;
};

// Epochs and plain zone texts without a zone are in this zone.
inline constexpr std::string_view DEFAULT_TIME_ZONE = "UTC";
// current_year's format: a pattern (not a format identifier), so the year is
// shown in full with the locale's digits.
inline constexpr std::string_view CURRENT_YEAR_FORMAT = "yyyy";
// is_future: a text of only these is an epoch already.
inline constexpr std::string_view EPOCH_CHARACTERS = "0123456789.";
// asis: the output function it calls.
inline constexpr std::string_view ASIS_FUNCTION = "asis";

inline constexpr std::string_view DATE_LOAD_TEXT = "Date formats cannot be loaded:";
inline constexpr std::string_view CONVERT_TEXT =
    "The bracket method convert is not available; convert the value before you pass it on.";
inline constexpr std::string_view UNKNOWN_ZONE_TEXT = "Unknown time zone: ";
inline constexpr std::string_view BAD_FIELD_TEXT = "Unknown date field: ";
inline constexpr std::string_view BAD_DATE_TEXT = "Invalid date fields";
// ICU's zone for names it does not know.
inline constexpr std::string_view UNKNOWN_ZONE_ID = "Etc/Unknown";
// Zone names longer than this are refused before ICU sees them.
inline constexpr std::size_t MAX_ZONE_LENGTH = 64;

// Date from a date argument; `copy`: a date object given is copied.
std::shared_ptr<DateObject> date_object(const Value& date, bool copy);

// A format: absent, a text (named format, identifier or pattern) or a callable
// given a copy of the date.
using DateFormat = std::variant<std::monostate, std::string, std::function<Value(const DateObject&)>>;
std::string format_datetime(Engine& h, const Value& date, const DateFormat& format = {});

// Embedded argument references: every `_N` of the text becomes the running
// phrase's N-th argument (empty text beyond the arguments, for `_0`, or
// outside any running phrase). Replaced arguments are not scanned again.
std::string expand_embedded_references(const Engine& h, std::string_view text);

Value datetime(Engine& h, const MethodArgs& args);
Value current_year(Engine& h, const MethodArgs& args);
Value is_future(Engine& h, const MethodArgs& args);
Value is_defined(Engine& h, const MethodArgs& args);
Value boolean(Engine& h, const MethodArgs& args);
Value comment(Engine& h, const MethodArgs& args);
Value asis(Engine& h, const MethodArgs& args);
Value convert(Engine& h, const MethodArgs& args);

// The rows of this module. Idempotent.
void register_date_methods();

}  // namespace Velora::Oakvane::Locale::Phrasemaker::Utils
