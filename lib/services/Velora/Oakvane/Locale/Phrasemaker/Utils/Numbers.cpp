#include "Velora/Oakvane/Locale/Phrasemaker/Utils/Numbers.h"

#include <cmath>

#include "Velora/Exception.h"
#include "Velora/Locale/SafeFormat.h"
#include "Velora/Oakvane/Locale/Phrasemaker/Utils.h"
#include "Velora/Oakvane/Locale/Phrasemaker/Utils/LocaleData.h"
#include "Velora/Oakvane/Locale/Phrasemaker/Utils/Output.h"
#include "Velora/Oakvane/Locales.h"

namespace Velora::Oakvane::Locale::Phrasemaker::Utils {

namespace {


// The number and its maximum decimals from a plain number or the two-element form.
struct NumberArg {
    Value number;
    Value decimals;
};
NumberArg number_arg(const Value& v, Value default_decimals) {
    if (v.is_list()) {
        const List& l = v.as_list();
        return {l.empty() ? Value() : l[0], l.size() > 1 ? l[1] : default_decimals};
    }
    return {v, std::move(default_decimals)};
}

// The items, list arguments replaced by their elements (one level).
std::vector<std::string> flat_items(const MethodArgs& args, std::size_t from) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < args.size(); ++i) {
        const Value& v = args[i];
        if (v.is_list()) {
            for (const Value& e : v.as_list()) out.push_back(text_of(e));
        } else {
            out.push_back(text_of(v));
        }
    }
    return out;
}

std::string fill(const std::string& form, const std::string& number) {
    Value arg(number);
    return Velora::Locale::SafeFormat::format(form, &arg, 1);
}

// The number as shown and its form (quant and numerate share the choice).
struct Chosen {
    Locales::FormattedNumber number;
    const Value* form = nullptr;  // among the arguments; nullptr without forms
    bool special_zero = false;
    std::string form_text() const { return form ? text_of(*form) : std::string(); }
};
Chosen choose(Engine& h, const MethodArgs& args) {
    NumberArg n = number_arg(args[0], Value(QUANT_DEFAULT_DECIMALS));
    Locales::LocaleData& loc = main_locales(h);
    // One formatting gives both the text and the category of what is shown.
    Chosen c;
    c.number = loc.format_number(n.number, n.decimals);
    const std::size_t forms = args.size() > 0 ? args.size() - 1 : 0;
    if (forms == 0) return c;
    const std::size_t i = loc.plural_form_index(c.number.category.empty() ? "other" : c.number.category,
                                                c.number.zero, forms, c.special_zero);
    c.form = &args[1 + i];
    return c;
}

bool is_format(const std::string& form) { return form.find(QUANT_PLACEHOLDER) != std::string::npos; }

// Tier bounds (powers of 1024) as doubles: 2^70 and 2^80 exceed int64.
double tier_bound(int tier) {
    double bound = 1;
    for (int i = 0; i < tier; ++i) bound *= 1024;  // exact: powers of two
    return bound;
}

}  // namespace

Value numf(Engine& h, const MethodArgs& args) {
    NumberArg n = number_arg(args[0], args[1]);
    return Value(main_locales(h).get_formatted_decimal(n.number, n.decimals));
}

Value quant(Engine& h, const MethodArgs& args) {
    Chosen c = choose(h, args);
    // No forms (or an absent one): the number alone.
    if (!c.form || c.form->is_absent()) return Value(std::move(c.number.text));
    std::string form = c.form_text();
    if (is_format(form)) return Value(fill(form, c.number.text));
    if (c.special_zero && c.number.zero) return Value(std::move(form));
    std::string out;
    out.reserve(c.number.text.size() + 1 + form.size());
    out += c.number.text;
    out += QUANT_SEPARATOR;
    out += form;
    return Value(std::move(out));
}

Value numerate(Engine& h, const MethodArgs& args) {
    Chosen c = choose(h, args);
    std::string form = c.form_text();
    if (is_format(form)) return Value(fill(form, c.number.text));
    return Value(std::move(form));
}

Value join(Engine&, const MethodArgs& args) {
    const std::string sep = text_of(args[0]);
    std::string out;
    bool first = true;
    for (const auto& item : flat_items(args, 1)) {
        if (!first) out += sep;
        out += item;
        first = false;
    }
    return Value(std::move(out));
}

Value list_and(Engine& h, const MethodArgs& args) { return Value(main_locales(h).get_list_and(flat_items(args, 0))); }
Value list_or(Engine& h, const MethodArgs& args) { return Value(main_locales(h).get_list_or(flat_items(args, 0))); }

Value list_and_quoted(Engine& h, const MethodArgs& args) {
    MiscOverride mode(main_locales(h), LIST_QUOTE_MODE_KEY, Value(QUOTED_LIST_MODE));
    return h.call_method("list_and", args);
}
Value list_or_quoted(Engine& h, const MethodArgs& args) {
    MiscOverride mode(main_locales(h), LIST_QUOTE_MODE_KEY, Value(QUOTED_LIST_MODE));
    return h.call_method("list_or", args);
}

Value format_bytes(Engine& h, const MethodArgs& args) {
    Value bytes = args[0];
    // What numf refuses is refused here too (a text that is no decimal number
    // is not a count of 0 or of its leading digits).
    Locales::check_number(bytes);
    if (!bytes.truthy() && !(bytes.is_double() && std::isnan(bytes.as_double()))) bytes = Value(0);
    if (bytes.is_string()) {
        // A count given as text is a number from here on (absent-like texts are 0).
        const std::string& s = bytes.as_string();
        bytes = s.find_first_of(".eE") == std::string::npos && s.size() < 19 ? Value(bytes.to_int())
                                                                               : Value(bytes.to_double());
    }
    Value decimals(BYTES_DEFAULT_DECIMALS);
    if (args[1].is_defined()) {
        double m = std::fabs(args[1].is_int() ? static_cast<double>(args[1].as_int()) : args[1].to_double());
        decimals = Value(static_cast<std::int64_t>(std::isnan(m) ? 0 : std::min(m, 1e6)));
    }
    // The no-break space of the output methods, fixed for the process.
    static const std::string nbsp(OUTPUT_NBSP);

    // The absolute value in double: |-2^63| does not fit int64.
    const double magnitude = bytes.is_int() ? std::fabs(static_cast<double>(bytes.as_int())) : std::fabs(bytes.to_double());
    if (std::isnan(magnitude)) return Value(main_locales(h).get_formatted_decimal(bytes, decimals));
    if (magnitude < 1024) {
        std::string key = text_of(bytes);
        key += BYTES_CACHE_SEPARATOR;
        key += text_of(decimals);
        auto it = h._format_bytes_cache.find(key);
        if (it != h._format_bytes_cache.end() && !it->second.empty()) return Value(it->second);
        Value phrase = h.makephrase(BYTES_PHRASE, List{Value(List{bytes, decimals})});
        std::string text = text_of(phrase);
        h._format_bytes_cache[key] = text;
        return Value(std::move(text));
    }
    int tier = 1;
    while (tier < 8 && magnitude >= tier_bound(tier + 1)) ++tier;
    const double value = (bytes.is_int() ? static_cast<double>(bytes.as_int()) : bytes.to_double()) / tier_bound(tier);
    std::string out = main_locales(h).get_formatted_decimal(Value(value), decimals);
    out += nbsp;
    out += BYTE_UNITS[tier - 1];
    return Value(std::move(out));
}

void register_number_methods() {
    // Once a process (a function-local static: no lock call when single-threaded).
    static const bool done = [] {
        add_methods(CLASS_NAME, {{"numf", &numf},
                                 {"quant", &quant},
                                 {"numerate", &numerate},
                                 {"join", &join},
                                 {"list_and", &list_and},
                                 {"list_or", &list_or},
                                 {"list_and_quoted", &list_and_quoted},
                                 {"list_or_quoted", &list_or_quoted},
                                 {"format_bytes", &format_bytes}});
        return true;
    }();
    (void)done;
}

}  // namespace Velora::Oakvane::Locale::Phrasemaker::Utils
