/*
 * Folds numbered form entries into one value list per base name: suffix_number splits each name,
 * _init_from_parseform_hr sorts the entries by number and appends their values to values_, and the
 * accessors read or replace those lists. from_form builds a separate view, while create() builds
 * the process-wide one from parseform() on its first call and hands back the same object
 * afterwards.
 */
#include "Velora/Form/Param.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

#include "Velora/Form.h"

namespace Velora::Form {

namespace {

// The number after a trailing "-" and digits, or -1. A number too long for
// 64 bits counts as the largest: it sorts last and never raises.
std::int64_t suffix_number(std::string_view name, std::size_t* base_length) {
    std::size_t digits = 0;
    while (digits < name.size() && name[name.size() - 1 - digits] >= '0' && name[name.size() - 1 - digits] <= '9')
        ++digits;
    *base_length = name.size();
    // A name made of digits alone, or whose digits do not follow a "-", stays whole: "2024" and
    // "acl2" give -1, while "acl-2" gives 2 and the base "acl".
    if (digits == 0 || digits == name.size() || name[name.size() - 1 - digits] != '-') return -1;
    *base_length = name.size() - 1 - digits;
    std::int64_t n = 0;
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    for (char c : name.substr(name.size() - digits)) {
        int d = c - '0';
        // The test runs before the multiplication because signed overflow is undefined in C++.
        if (n > (max - d) / 10) return max;
        n = n * 10 + d;
    }
    return n;
}

}  // namespace

void Param::_init_from_parseform_hr(const Map& form) {
    struct Entry {
        std::int64_t key;
        std::string base;
        // Points into the caller's map, so the entries must not outlive the form.
        const Value* value;
    };
    std::vector<Entry> entries;
    entries.reserve(form.size());
    for (const auto& [name, value] : form) {
        std::size_t base_length = 0;
        std::int64_t key = suffix_number(name, &base_length);
        entries.push_back({key, name.substr(0, base_length), &value});
    }
    // Stability keeps equal keys in form order: "acl-1" stays ahead of a later "acl-01".
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    for (const auto& e : entries) {
        Value& list = values_[e.base];
        if (!list.is_list()) list = Value::list();
        list.as_list().push_back(*e.value);
    }
}

Param Param::from_form(const Map& form) {
    Param p;
    p._init_from_parseform_hr(form);
    return p;
}

Param& Param::create() {
    static std::unique_ptr<Param> request;
    if (!request) {
        request = std::make_unique<Param>();
        Value form = parseform();
        if (form.is_map()) request->_init_from_parseform_hr(form.as_map());
    }
    return *request;
}

Param Param::create(const Map& options) {
    const Value& form = options.get("parseform_hr");
    // Anything but a map under this key, absence included, falls back to the request's view.
    if (form.is_map()) return from_form(form.as_map());
    return create();
}

std::vector<std::string> Param::names() const { return values_.keys(); }

std::optional<List> Param::param(std::string_view name) const {
    const Value* v = values_.find(name);
    if (!v || !v->is_list()) return std::nullopt;
    return v->as_list();
}

Value Param::param_first(std::string_view name) const {
    const Value* v = values_.find(name);
    if (!v || !v->is_list() || v->as_list().empty()) return Value();
    return v->as_list().front();
}

List Param::param(std::string_view name, List values) {
    values_.set(std::string(name), Value(values));
    return values;
}

}  // namespace Velora::Form
