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

// The date-locale object: ICU's date data of one locale, with what it opened
// kept for the process (its pattern generator, the patterns it answered and
// the date formats made for a pattern and a zone).
class DateLocale {
public:
    // `locale_id` as ICU writes it (`de_CH`). Raises for an empty id.
    static std::shared_ptr<DateLocale> for_locale(const std::string& locale_id);
    ~DateLocale();
    DateLocale(const DateLocale&) = delete;
    DateLocale& operator=(const DateLocale&) = delete;
    const std::string& locale_id() const noexcept { return id_; }

    // Named formats (NAMED_FORMATS): the pattern, or nullopt for another name.
    std::optional<std::string> named_format(std::string_view name) const;
    // The pattern of a CLDR format identifier of the locale (`yMMMd`, `hm`);
    // empty when the text is not one (a pattern is never re-matched to a near
    // identifier). An identifier that ICU keeps under another skeleton (the
    // 12-hour ones, filed with the day period `a`) is looked up as ICU's own
    // best-pattern call does.
    std::string pattern_for_identifier(std::string_view identifier) const;
    std::string long_date_pattern() const;
    // The text of a moment (milliseconds) with a pattern in a zone.
    std::string format(double epoch_millis, const std::string& pattern, const std::string& zone) const;

private:
    DateLocale() = default;
    std::string id_;
    struct Cache;
    std::unique_ptr<Cache> cache_;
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
// ICU's dates end here (in seconds; beyond them it shows these dates instead):
// later or earlier epochs are refused with BAD_DATE_TEXT.
inline constexpr double MAX_EPOCH_SECONDS = 183882168921600.0;   // 5828963-12-20
inline constexpr double MIN_EPOCH_SECONDS = -184303902528000.0;  // 5838270-09-20 BC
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
