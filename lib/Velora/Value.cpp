/*
 * Implements the dynamic value and its ordered map. A text belongs to one value, while lists, maps
 * and objects sit in counted pool nodes that copies share; share() takes a reference and release()
 * gives it up, and both matter only for kinds from String on. The as_ accessors raise on a wrong
 * kind, whereas the to_int() and to_double() conversions fall back to zero. Map keeps its entries
 * in a vector and adds a hash index of their positions only when a look-up in a larger map needs
 * one.
 */
#include "Velora/Value.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Velora/Errors/Base.h"
#include "Velora/Exception.h"

namespace Velora {

namespace {

// One shared absent value, so that look-ups returning a reference have something to refer to when
// nothing is found.
const Value& absent_value() noexcept {
    static const Value absent;
    return absent;
}

// Calling as_int() on a text, for example, raises with wanted "integer" and found "string".
[[noreturn]] void wrong_kind(const Value& v, const char* wanted) {
    throw Exception::create(Errors::VALUE_WRONG_KIND, {{"wanted", wanted}, {"found", v.kind_name()}});
}

// Length of the leading decimal number of a text ("  -12.5e3xyz" -> up to "3").
std::size_t numeric_prefix(std::string_view s, std::size_t& start, bool& integral) noexcept {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' ||
                            s[i] == '\f' || s[i] == '\v'))
        ++i;
    // White space is left out of the returned length: "  -12.5e3xyz" gives start 2 and length 7,
    // with integral false.
    start = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    integral = true;
    if (i < s.size() && s[i] == '.') {
        std::size_t j = i + 1, frac = 0;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j, ++frac;
        // A point counts when a digit stands on at least one side of it: "5." and ".5" are
        // numbers, "." alone is not.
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
        // An exponent without digits is not part of the number: "2e+" ends after the "2" and stays
        // integral.
        if (exp) {
            i = j;
            integral = false;
        }
    }
    return i - start;
}

}  // namespace

namespace {

// One object in a pool block of its size.
template <typename T, typename... Args>
T* pool_new(Args&&... args) {
    void* p = Memory::Pool::allocate(sizeof(T));
    try {
        return new (p) T(std::forward<Args>(args)...);
    } catch (...) {
        // No value owns the block yet, so it has to go back to the pool here before the error
        // travels on.
        Memory::Pool::deallocate(p, sizeof(T));
        throw;
    }
}

// Returns true to exactly one owner, who must then free the node. If two owners of a count of 2
// drop it together, one fetch_sub returns 2 and the other 1, and only the latter frees. The
// acquire ordering makes the other owners' earlier writes visible before the node is destroyed.
template <typename N>
bool drop_reference(N* n) noexcept {
    // A sole owner needs no atomic update: nobody else can reach the node.
    return n->refs.load(std::memory_order_acquire) == 1 || n->refs.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

// Used for object nodes; lists and maps go through free_last_node(), which must first rescue their
// children.
template <typename N>
void drop_node(N* n) noexcept {
    if (!drop_reference(n)) return;
    n->~N();
    Memory::Pool::deallocate(n, sizeof(N));
}

}  // namespace

Value::Value(std::string s) : k_(Kind::String) { s_ = pool_new<std::string>(std::move(s)); }
Value::Value(std::string_view s) : k_(Kind::String) { s_ = pool_new<std::string>(s); }
Value::Value(List l) : k_(Kind::Array) { l_ = pool_new<detail::ListNode>(std::move(l)); }
Value::Value(Map m) : k_(Kind::Dict) { m_ = pool_new<detail::MapNode>(std::move(m)); }
Value::Value(std::shared_ptr<ValueObject> o) {
    // A null pointer leaves the value absent, so a value of kind Object holds a real object.
    if (o) {
        o_ = pool_new<detail::ObjectNode>(std::move(o));
        k_ = Kind::Object;
    }
}

// Expects the other value's pointer to be in place already, as the copy constructor leaves it
// after take_bits().
void Value::share() {
    switch (k_) {
        case Kind::String:
            try {
                s_ = pool_new<std::string>(*s_);
            } catch (...) {
                k_ = Kind::Absent;  // this copy never owned the original text
                throw;
            }
            break;
        // Relaxed order is enough to add a reference: the value being copied already holds one, so
        // the node cannot go away meanwhile.
        case Kind::Array: l_->refs.fetch_add(1, std::memory_order_relaxed); break;
        case Kind::Dict: m_->refs.fetch_add(1, std::memory_order_relaxed); break;
        case Kind::Object: o_->refs.fetch_add(1, std::memory_order_relaxed); break;
        default: break;
    }
}

namespace {

// Moves a child that is a list or map to the stack of those still to free; one
// that cannot be moved there (no memory) is freed with its parent instead.
void defer(Value& child, List& pending) noexcept {
    // Other kinds stay where they are and are freed by the parent's own destructor.
    if (child.kind() != Value::Kind::Array && child.kind() != Value::Kind::Dict) return;
    try {
        pending.push_back(std::move(child));
    } catch (...) {
    }
}

}  // namespace

// Lists and maps are freed from a stack of their own rather than by recursion,
// so a value nested a million levels deep is destroyed like a flat one.
bool Value::free_last_node(List& pending) noexcept {
    if (k_ == Kind::Array) {
        // While another value still refers to the node its children must stay in it, so nothing is
        // moved out.
        if (!drop_reference(l_)) return false;
        for (Value& child : l_->item) defer(child, pending);
        // The nested lists and maps moved to the stack are absent here, so this destructor does
        // not descend into them.
        l_->~ListNode();
        Memory::Pool::deallocate(l_, sizeof(detail::ListNode));
    } else {
        if (!drop_reference(m_)) return false;
        for (auto& entry : m_->item) defer(entry.second, pending);
        m_->~MapNode();
        Memory::Pool::deallocate(m_, sizeof(detail::MapNode));
    }
    return true;
}

void Value::release() noexcept {
    switch (k_) {
        case Kind::String:
            s_->~basic_string();
            Memory::Pool::deallocate(s_, sizeof(std::string));
            break;
        case Kind::Array:
        case Kind::Dict: {
            // In the pool: grown through malloc, it made malloc merge all the
            // small text buffers just freed, document after document.
            List pending;
            // For [[1], ["a"]] this frees the outer list and leaves both inner lists on the stack;
            // the loop then frees them one by one, stacking any lists and maps found inside them.
            free_last_node(pending);
            while (!pending.empty()) {
                // Taken off the stack before it is freed, because freeing it can push children and
                // so reallocate the stack.
                Value next(std::move(pending.back()));
                pending.pop_back();
                // The nodes of a big document lie all over memory: the one
                // after this is fetched while this one is freed.
                if (!pending.empty()) __builtin_prefetch(pending.back().l_);
                next.free_last_node(pending);
                // Its reference is already given up; without this the destructor of next would
                // release the same node again.
                next.k_ = Kind::Absent;
            }
            break;
        }
        case Kind::Object: drop_node(o_); break;
        default: break;
    }
    k_ = Kind::Absent;
}

// Through a temporary, so that a value held inside this one survives being
// assigned to it.
Value& Value::operator=(const Value& o) {
    if (this != &o) {
        // The copy is made before anything is released, so if it fails for lack of memory this
        // value keeps its old content.
        Value copy(o);
        *this = std::move(copy);
    }
    return *this;
}

Value& Value::operator=(Value&& o) noexcept {
    if (this != &o) {
        Value taken(std::move(o));
        // Kinds below String own nothing, so they are simply overwritten.
        if (k_ >= Kind::String) release();
        k_ = taken.k_;
        take_bits(taken);
        // The bits belong to this value now; marking the temporary absent keeps its destructor
        // from releasing them.
        taken.k_ = Kind::Absent;
    }
    return *this;
}

Value Value::list(std::initializer_list<Value> items) { return Value(List(items)); }

Value Value::map(std::initializer_list<std::pair<std::string, Value>> items) {
    Map m;
    // A repeated key keeps its first place and takes the last value.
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
        case Kind::Bool: return b_;
        case Kind::Int: return i_ != 0;
        case Kind::Double: return d_ != 0.0;
        case Kind::String: {
            const auto& s = *s_;
            // Only the exact text "0" is false: "0.0", "00" and a single space are true.
            return !(s.empty() || s == "0");
        }
        default: return true;
    }
}

bool Value::as_bool() const {
    if (!is_bool()) wrong_kind(*this, "boolean");
    return b_;
}
std::int64_t Value::as_int() const {
    if (!is_int()) wrong_kind(*this, "integer");
    return i_;
}
double Value::as_double() const {
    // Integers are accepted too, but beyond 2^53 the nearest double may differ from the integer.
    if (is_int()) return static_cast<double>(i_);
    if (!is_double()) wrong_kind(*this, "number");
    return d_;
}
const std::string& Value::as_string() const {
    if (!is_string()) wrong_kind(*this, "string");
    return *s_;
}
// A text is not shared, so a change made through this reference does not show in copies of the
// value, unlike a change to a list or map.
std::string& Value::as_string() {
    if (!is_string()) wrong_kind(*this, "string");
    return *s_;
}
List& Value::as_list() const { return *list_ptr(); }
Map& Value::as_map() const { return *map_ptr(); }
List* Value::list_ptr() const {
    if (!is_list()) wrong_kind(*this, "list");
    return &l_->item;
}
Map* Value::map_ptr() const {
    if (!is_map()) wrong_kind(*this, "map");
    return &m_->item;
}
const std::shared_ptr<ValueObject>& Value::object_ptr() const {
    if (!is_object()) wrong_kind(*this, "object");
    return o_->item;
}

std::string Value::to_string() const {
    switch (kind()) {
        case Kind::Absent: return {};
        case Kind::Bool: return b_ ? "1" : "";
        case Kind::Int: return std::to_string(i_);
        case Kind::Double: {
            double d = d_;
            // Spelled out here because the C library has its own spellings for these, such as
            // "nan" and "inf".
            if (std::isnan(d)) return "NaN";
            if (std::isinf(d)) return d < 0 ? "-Inf" : "Inf";
            char buf[32];
            // Fifteen significant digits hide binary rounding: 0.1 + 0.2 gives "0.3", and 1e20
            // gives "1e+20". The longest result, with sign, point and exponent, fits the buffer.
            std::snprintf(buf, sizeof buf, "%.15g", d);
            return buf;
        }
        case Kind::String: return *s_;
        case Kind::Object: return o_->item->class_name();
        default: wrong_kind(*this, "text");
    }
}

std::string Value::text_or_empty() const { return is_string() || is_number() ? to_string() : std::string(); }

std::int64_t Value::to_int() const noexcept {
    switch (kind()) {
        case Kind::Bool: return b_ ? 1 : 0;
        case Kind::Int: return i_;
        case Kind::Double: {
            double d = d_;
            if (std::isnan(d)) return 0;
            // The bound is 2^63, one more than INT64_MAX. Casting a double outside the integer
            // range is undefined, so such values are clamped first; the cast below then cuts
            // towards zero, -2.7 giving -2.
            if (d >= 9.2233720368547758e18) return INT64_MAX;
            if (d <= -9.2233720368547758e18) return INT64_MIN;
            return static_cast<std::int64_t>(d);
        }
        case Kind::String: {
            const auto& s = *s_;
            std::size_t start;
            bool integral;
            std::size_t n = numeric_prefix(s, start, integral);
            if (!n) return 0;
            // Texts with a point or exponent go through the double branch and its clamping:
            // "1.5e3" gives 1500 and "1e30" gives INT64_MAX.
            if (!integral) return Value(to_double()).to_int();
            int saved = errno;
            // Stops at the first character that is not a digit, so "42abc" gives 42, and clamps on
            // overflow. errno is restored so that a conversion leaves no trace for the caller.
            long long r = std::strtoll(s.c_str() + start, nullptr, 10);
            errno = saved;
            return r;
        }
        default: return 0;
    }
}

double Value::to_double() const noexcept {
    switch (kind()) {
        case Kind::Bool: return b_ ? 1.0 : 0.0;
        case Kind::Int: return static_cast<double>(i_);
        case Kind::Double: return d_;
        case Kind::String: {
            const auto& s = *s_;
            std::size_t start;
            bool integral;
            std::size_t n = numeric_prefix(s, start, integral);
            if (!n) return 0.0;
            int saved = errno;
            // Only the recognised prefix is handed over, since strtod accepts more than this class
            // does: "0x1F" gives 0 here rather than 31.
            double r = std::strtod(std::string(s, start, n).c_str(), nullptr);
            errno = saved;
            return r;
        }
        default: return 0.0;
    }
}

const Value& Value::get(std::string_view key) const noexcept {
    if (is_map()) return m_->item.get(key);
    return absent_value();
}

const Value& Value::at(std::size_t index) const noexcept {
    if (is_list()) {
        const auto& l = l_->item;
        if (index < l.size()) return l[index];
    }
    return absent_value();
}

bool Value::has(std::string_view key) const noexcept {
    return is_map() && m_->item.contains(key);
}

// A new key shows in every value that shares this map. A value that is neither absent nor a map
// raises in as_map().
Value& Value::set(std::string key, Value v) {
    if (is_absent()) *this = Value(Map());
    as_map().set(std::move(key), std::move(v));
    return *this;
}

Value& Value::push(Value v) {
    if (is_absent()) *this = Value(List());
    as_list().push_back(std::move(v));
    return *this;
}

std::size_t Value::size() const noexcept {
    if (is_list()) return l_->item.size();
    if (is_map()) return m_->item.size();
    return 0;
}

Value Value::clone() const {
    switch (kind()) {
        case Kind::Array: {
            List out;
            const auto& in = l_->item;
            out.reserve(in.size());
            for (const auto& e : in) out.push_back(e.clone());
            return Value(std::move(out));
        }
        case Kind::Dict: {
            Map out;
            const auto& in = m_->item;
            out.reserve(in.size());
            // The keys of the source map are distinct already, so the look-up that set() would do
            // is skipped.
            for (const auto& [k, e] : in) out.append_new(k, e.clone());
            return Value(std::move(out));
        }
        default: return *this;  // scalars copy; objects are shared
    }
}

bool operator==(const Value& a, const Value& b) noexcept {
    using K = Value::Kind;
    if (a.is_number() && b.is_number()) {
        // Two integers are compared as integers, because as doubles 2^53 and 2^53 + 1 would come
        // out equal.
        if (a.is_int() && b.is_int()) return a.i_ == b.i_;
        return a.to_double() == b.to_double();
    }
    // Numbers were dealt with above, so the text "1" and the integer 1 end here as unequal.
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case K::Absent: return true;
        case K::Bool: return a.b_ == b.b_;
        case K::String: return *a.s_ == *b.s_;
        case K::Array: {
            // Values sharing one node are equal without walking the elements.
            return a.l_ == b.l_ || a.l_->item == b.l_->item;
        }
        case K::Dict: {
            return a.m_ == b.m_ || a.m_->item == b.m_->item;
        }
        case K::Object:
            // Two nodes can hold the same object when values were made from the same pointer
            // separately, so the object pointers are compared as well.
            return a.o_ == b.o_ || a.o_->item == b.o_->item;
        default: return false;
    }
}

// ---- Map ----

Map::Map(std::initializer_list<Entry> items) {
    for (const auto& [k, v] : items) set(k, v);
}

// The index is not copied; the copy builds its own when a look-up first needs it.
Map::Map(const Map& other) : entries_(other.entries_) {}

Map& Map::operator=(const Map& other) {
    if (this != &other) {
        entries_ = other.entries_;
        // The old index holds positions in the entries just replaced.
        index_.reset();
    }
    return *this;
}

// Builds the index aside and installs it only when complete, so a failure part way leaves no
// half-filled index behind. For a repeated key emplace() keeps the first position, which is also
// what the linear scan finds.
void Map::rebuild_index() const {
    auto idx = std::make_unique<Index>();
    idx->reserve(entries_.size() * 2);
    for (std::size_t i = 0; i < entries_.size(); ++i) idx->emplace(entries_[i].first, i);
    index_ = std::move(idx);
}

std::size_t Map::find_index(std::string_view key) const noexcept {
    // Up to 11 entries are scanned; from 12 on the first look-up builds the index and later ones
    // reuse it.
    if (entries_.size() < kIndexThreshold) {
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].first == key) return i;
        return npos;
    }
    try {
        if (!index_) rebuild_index();
    } catch (...) {
        // Without memory for the index the look-up is slower but still gives the right answer, so
        // it never has to fail.
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].first == key) return i;
        return npos;
    }
    auto it = index_->find(key);
    return it == index_->end() ? npos : it->second;
}

// The pointer holds only until entries are added or removed, as the vector may then move them.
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
    // The new entry is the last one; the reference ends with the next insertion that makes the
    // vector grow.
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
    // An existing index is kept in step rather than rebuilt: the 13th entry is recorded at
    // position 12.
    if (index_) index_->emplace(entries_.back().first, entries_.size() - 1);
}

Map Map::from_distinct(Entries entries) noexcept {
    Map m;
    m.entries_ = std::move(entries);
    return m;
}

bool Map::erase(std::string_view key) {
    // Erasing drops the index: one look-up does not pay for building it.
    std::size_t i = npos;
    if (index_) {
        i = find_index(key);
    } else {
        for (std::size_t j = 0; j < entries_.size() && i == npos; ++j)
            if (entries_[j].first == key) i = j;
    }
    if (i == npos) return false;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    // Entries behind the removed one move down a place, so their recorded positions would be
    // wrong: after removing position 3, the entry from 4 is at 3.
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

// Order does not count: {a: 1, b: 2} equals {b: 2, a: 1}. With equal sizes and distinct keys,
// finding each entry of one map in the other is enough.
bool operator==(const Map& a, const Map& b) noexcept {
    if (a.size() != b.size()) return false;
    for (const auto& [k, v] : a.entries_) {
        const Value* o = b.find(k);
        if (!o || !(*o == v)) return false;
    }
    return true;
}

}  // namespace Velora
// The kind byte is padded to a full word beside the 8-byte union; a new member that does not fit
// that padding stops the build here.
static_assert(sizeof(Velora::Value) == 16, "a value is a kind byte and one word");
