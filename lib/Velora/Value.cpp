#include "Velora/Value.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Velora/Exception.h"

namespace Velora {

namespace {

const Value& absent_value() noexcept {
    static const Value absent;
    return absent;
}

[[noreturn]] void wrong_kind(const Value& v, const char* wanted) {
    throw Exception::create("Value::WrongKind", {{"wanted", wanted}, {"found", v.kind_name()}});
}

// Length of the leading decimal number of a text ("  -12.5e3xyz" -> up to "3").
std::size_t numeric_prefix(std::string_view s, std::size_t& start, bool& integral) noexcept {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' ||
                            s[i] == '\f' || s[i] == '\v'))
        ++i;
    start = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    integral = true;
    if (i < s.size() && s[i] == '.') {
        std::size_t j = i + 1, frac = 0;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j, ++frac;
        if (digits + frac > 0) {
            i = j;
            digits += frac;
            integral = false;
        }
    }
    if (digits == 0) return 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        std::size_t exp = 0;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j, ++exp;
        if (exp) {
            i = j;
            integral = false;
        }
    }
    return i - start;
}

}  // namespace

Value::Value(List l) : v_(std::make_shared<List>(std::move(l))) {}
Value::Value(Map m) : v_(std::make_shared<Map>(std::move(m))) {}
Value::Value(std::shared_ptr<List> l) noexcept : v_(std::move(l)) {
    if (!std::get<std::shared_ptr<List>>(v_)) v_ = std::monostate{};
}
Value::Value(std::shared_ptr<Map> m) noexcept : v_(std::move(m)) {
    if (!std::get<std::shared_ptr<Map>>(v_)) v_ = std::monostate{};
}
Value::Value(std::shared_ptr<ValueObject> o) noexcept : v_(std::move(o)) {
    if (!std::get<std::shared_ptr<ValueObject>>(v_)) v_ = std::monostate{};
}

Value Value::list(std::initializer_list<Value> items) { return Value(List(items)); }

Value Value::map(std::initializer_list<std::pair<std::string, Value>> items) {
    Map m;
    for (const auto& [k, v] : items) m.set(k, v);
    return Value(std::move(m));
}

const char* Value::kind_name() const noexcept {
    switch (kind()) {
        case Kind::Absent: return "absent";
        case Kind::Bool: return "boolean";
        case Kind::Int: return "integer";
        case Kind::Double: return "number";
        case Kind::String: return "string";
        case Kind::Array: return "list";
        case Kind::Dict: return "map";
        case Kind::Object: return "object";
    }
    return "unknown";
}

bool Value::truthy() const noexcept {
    switch (kind()) {
        case Kind::Absent: return false;
        case Kind::Bool: return std::get<bool>(v_);
        case Kind::Int: return std::get<std::int64_t>(v_) != 0;
        case Kind::Double: return std::get<double>(v_) != 0.0;
        case Kind::String: {
            const auto& s = std::get<std::string>(v_);
            return !(s.empty() || s == "0");
        }
        default: return true;
    }
}

bool Value::as_bool() const {
    if (!is_bool()) wrong_kind(*this, "boolean");
    return std::get<bool>(v_);
}
std::int64_t Value::as_int() const {
    if (!is_int()) wrong_kind(*this, "integer");
    return std::get<std::int64_t>(v_);
}
double Value::as_double() const {
    if (is_int()) return static_cast<double>(std::get<std::int64_t>(v_));
    if (!is_double()) wrong_kind(*this, "number");
    return std::get<double>(v_);
}
const std::string& Value::as_string() const {
    if (!is_string()) wrong_kind(*this, "string");
    return std::get<std::string>(v_);
}
std::string& Value::as_string() {
    if (!is_string()) wrong_kind(*this, "string");
    return std::get<std::string>(v_);
}
List& Value::as_list() const { return *list_ptr(); }
Map& Value::as_map() const { return *map_ptr(); }
const std::shared_ptr<List>& Value::list_ptr() const {
    if (!is_list()) wrong_kind(*this, "list");
    return std::get<std::shared_ptr<List>>(v_);
}
const std::shared_ptr<Map>& Value::map_ptr() const {
    if (!is_map()) wrong_kind(*this, "map");
    return std::get<std::shared_ptr<Map>>(v_);
}
const std::shared_ptr<ValueObject>& Value::object_ptr() const {
    if (!is_object()) wrong_kind(*this, "object");
    return std::get<std::shared_ptr<ValueObject>>(v_);
}

std::string Value::to_string() const {
    switch (kind()) {
        case Kind::Absent: return {};
        case Kind::Bool: return std::get<bool>(v_) ? "1" : "";
        case Kind::Int: return std::to_string(std::get<std::int64_t>(v_));
        case Kind::Double: {
            double d = std::get<double>(v_);
            if (std::isnan(d)) return "NaN";
            if (std::isinf(d)) return d < 0 ? "-Inf" : "Inf";
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.15g", d);
            return buf;
        }
        case Kind::String: return std::get<std::string>(v_);
        case Kind::Object: return std::get<std::shared_ptr<ValueObject>>(v_)->class_name();
        default: wrong_kind(*this, "text");
    }
}

std::int64_t Value::to_int() const noexcept {
    switch (kind()) {
        case Kind::Bool: return std::get<bool>(v_) ? 1 : 0;
        case Kind::Int: return std::get<std::int64_t>(v_);
        case Kind::Double: {
            double d = std::get<double>(v_);
            if (std::isnan(d)) return 0;
            if (d >= 9.2233720368547758e18) return INT64_MAX;
            if (d <= -9.2233720368547758e18) return INT64_MIN;
            return static_cast<std::int64_t>(d);
        }
        case Kind::String: {
            const auto& s = std::get<std::string>(v_);
            std::size_t start;
            bool integral;
            std::size_t n = numeric_prefix(s, start, integral);
            if (!n) return 0;
            if (!integral) return Value(to_double()).to_int();
            int saved = errno;
            long long r = std::strtoll(s.c_str() + start, nullptr, 10);
            errno = saved;
            return r;
        }
        default: return 0;
    }
}

double Value::to_double() const noexcept {
    switch (kind()) {
        case Kind::Bool: return std::get<bool>(v_) ? 1.0 : 0.0;
        case Kind::Int: return static_cast<double>(std::get<std::int64_t>(v_));
        case Kind::Double: return std::get<double>(v_);
        case Kind::String: {
            const auto& s = std::get<std::string>(v_);
            std::size_t start;
            bool integral;
            std::size_t n = numeric_prefix(s, start, integral);
            if (!n) return 0.0;
            int saved = errno;
            double r = std::strtod(std::string(s, start, n).c_str(), nullptr);
            errno = saved;
            return r;
        }
        default: return 0.0;
    }
}

const Value& Value::get(std::string_view key) const noexcept {
    if (is_map()) return std::get<std::shared_ptr<Map>>(v_)->get(key);
    return absent_value();
}

const Value& Value::at(std::size_t index) const noexcept {
    if (is_list()) {
        const auto& l = *std::get<std::shared_ptr<List>>(v_);
        if (index < l.size()) return l[index];
    }
    return absent_value();
}

bool Value::has(std::string_view key) const noexcept {
    return is_map() && std::get<std::shared_ptr<Map>>(v_)->contains(key);
}

Value& Value::set(std::string key, Value v) {
    if (is_absent()) v_ = std::make_shared<Map>();
    as_map().set(std::move(key), std::move(v));
    return *this;
}

Value& Value::push(Value v) {
    if (is_absent()) v_ = std::make_shared<List>();
    as_list().push_back(std::move(v));
    return *this;
}

std::size_t Value::size() const noexcept {
    if (is_list()) return std::get<std::shared_ptr<List>>(v_)->size();
    if (is_map()) return std::get<std::shared_ptr<Map>>(v_)->size();
    return 0;
}

Value Value::clone() const {
    switch (kind()) {
        case Kind::Array: {
            List out;
            const auto& in = *std::get<std::shared_ptr<List>>(v_);
            out.reserve(in.size());
            for (const auto& e : in) out.push_back(e.clone());
            return Value(std::move(out));
        }
        case Kind::Dict: {
            Map out;
            const auto& in = *std::get<std::shared_ptr<Map>>(v_);
            out.reserve(in.size());
            for (const auto& [k, e] : in) out.append_new(k, e.clone());
            return Value(std::move(out));
        }
        default: return *this;  // scalars copy; objects are shared
    }
}

bool operator==(const Value& a, const Value& b) noexcept {
    using K = Value::Kind;
    if (a.is_number() && b.is_number()) {
        if (a.is_int() && b.is_int()) return std::get<std::int64_t>(a.v_) == std::get<std::int64_t>(b.v_);
        return a.to_double() == b.to_double();
    }
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case K::Absent: return true;
        case K::Bool: return std::get<bool>(a.v_) == std::get<bool>(b.v_);
        case K::String: return std::get<std::string>(a.v_) == std::get<std::string>(b.v_);
        case K::Array: {
            const auto& x = std::get<std::shared_ptr<List>>(a.v_);
            const auto& y = std::get<std::shared_ptr<List>>(b.v_);
            return x == y || *x == *y;
        }
        case K::Dict: {
            const auto& x = std::get<std::shared_ptr<Map>>(a.v_);
            const auto& y = std::get<std::shared_ptr<Map>>(b.v_);
            return x == y || *x == *y;
        }
        case K::Object:
            return std::get<std::shared_ptr<ValueObject>>(a.v_) ==
                   std::get<std::shared_ptr<ValueObject>>(b.v_);
        default: return false;
    }
}

// ---- Map ----

Map::Map(std::initializer_list<Entry> items) {
    for (const auto& [k, v] : items) set(k, v);
}

Map::Map(const Map& other) : entries_(other.entries_) {}

Map& Map::operator=(const Map& other) {
    if (this != &other) {
        entries_ = other.entries_;
        index_.reset();
    }
    return *this;
}

void Map::rebuild_index() const {
    auto idx = std::make_unique<Index>();
    idx->reserve(entries_.size() * 2);
    for (std::size_t i = 0; i < entries_.size(); ++i) idx->emplace(entries_[i].first, i);
    index_ = std::move(idx);
}

std::size_t Map::find_index(std::string_view key) const noexcept {
    if (entries_.size() < kIndexThreshold) {
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].first == key) return i;
        return npos;
    }
    try {
        if (!index_) rebuild_index();
    } catch (...) {
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].first == key) return i;
        return npos;
    }
    auto it = index_->find(key);
    return it == index_->end() ? npos : it->second;
}

Value* Map::find(std::string_view key) noexcept {
    std::size_t i = find_index(key);
    return i == npos ? nullptr : &entries_[i].second;
}
const Value* Map::find(std::string_view key) const noexcept {
    std::size_t i = find_index(key);
    return i == npos ? nullptr : &entries_[i].second;
}

const Value& Map::get(std::string_view key) const noexcept {
    const Value* v = find(key);
    return v ? *v : absent_value();
}

Value& Map::operator[](std::string_view key) {
    if (Value* v = find(key)) return *v;
    append_new(std::string(key), Value());
    return entries_.back().second;
}

void Map::set(std::string key, Value v) {
    if (Value* cur = find(key)) {
        *cur = std::move(v);
        return;
    }
    append_new(std::move(key), std::move(v));
}

void Map::append_new(std::string key, Value v) {
    entries_.emplace_back(std::move(key), std::move(v));
    if (index_) index_->emplace(entries_.back().first, entries_.size() - 1);
}

Map Map::from_distinct(std::vector<Entry> entries) noexcept {
    Map m;
    m.entries_ = std::move(entries);
    return m;
}

bool Map::erase(std::string_view key) {
    std::size_t i = find_index(key);
    if (i == npos) return false;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    index_.reset();
    return true;
}

void Map::clear() noexcept {
    entries_.clear();
    index_.reset();
}

std::vector<std::string> Map::keys() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back(e.first);
    return out;
}

bool operator==(const Map& a, const Map& b) noexcept {
    if (a.size() != b.size()) return false;
    for (const auto& [k, v] : a.entries_) {
        const Value* o = b.find(k);
        if (!o || !(*o == v)) return false;
    }
    return true;
}

}  // namespace Velora
