#include "Velora/Value.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "Velora/Errors/Base.h"
#include "Velora/Exception.h"

namespace Velora {

namespace {

const Value& absent_value() noexcept {
    static const Value absent;
    return absent;
}

[[noreturn]] void wrong_kind(const Value& v, const char* wanted) {
    throw Exception::create(Errors::VALUE_WRONG_KIND, {{"wanted", wanted}, {"found", v.kind_name()}});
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

namespace {

// One object in a pool block of its size.
template <typename T, typename... Args>
T* pool_new(Args&&... args) {
    void* p = Memory::Pool::allocate(sizeof(T));
    try {
        return new (p) T(std::forward<Args>(args)...);
    } catch (...) {
        Memory::Pool::deallocate(p, sizeof(T));
        throw;
    }
}

template <typename N>
bool drop_reference(N* n) noexcept {
    // A sole owner needs no atomic update: nobody else can reach the node.
    return n->refs.load(std::memory_order_acquire) == 1 || n->refs.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

template <typename N>
void drop_node(N* n) noexcept {
    if (!drop_reference(n)) return;
    n->~N();
    Memory::Pool::deallocate(n, sizeof(N));
}

}  // namespace

Value::Value(std::string s) : k_(Kind::String) { s_ = pool_new<std::string>(std::move(s)); }
Value::Value(std::string_view s) : k_(Kind::String) { s_ = pool_new<std::string>(s); }
Value::Value(List&& l) : k_(Kind::Array) { l_ = pool_new<detail::ListNode>(std::move(l)); }
Value::Value(const List& l) : Value(List(l)) {}
Value::Value(Map m) : k_(Kind::Dict) { m_ = pool_new<detail::MapNode>(std::move(m)); }
Value::Value(std::shared_ptr<ValueObject> o) {
    if (o) {
        o_ = pool_new<detail::ObjectNode>(std::move(o));
        k_ = Kind::Object;
    }
}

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
        case Kind::Array:
            // The count is 32 bits: one more than it can hold is refused (four
            // billion copies of one value would take 64 GB).
            if (l_->refs.fetch_add(1, std::memory_order_relaxed) >= (std::uint32_t{1} << 31)) {
                l_->refs.fetch_sub(1, std::memory_order_relaxed);
                k_ = Kind::Absent;  // this copy holds no reference
                throw std::length_error("Velora::Value: a list shared too many times");
            }
            break;
        case Kind::Dict: m_->refs.fetch_add(1, std::memory_order_relaxed); break;
        case Kind::Object: o_->refs.fetch_add(1, std::memory_order_relaxed); break;
        default: break;
    }
}

// Lists and maps whose last reference is gone are freed from a stack of their
// own rather than by recursion, so that a value nested a million levels deep
// is destroyed like a flat one. The walk goes down in document order and
// frees each text as it passes it: the texts of a parsed document go back to
// the heap in the order they came from it, which the heap's reuse of them by
// the next document of the same shape rewards (freeing them out of order made
// a large document's next parse markedly slower).
class detail::FreeWalk {
public:
    // `node` is a list or map node whose last reference was dropped.
    template <typename N>
    void run(N* node) noexcept {
        Frame f{tagged(node), 0};
        while (true) {
            // Through the children from f.next; down into the first list or
            // map that holds lists or maps itself, the rest of this node after.
            bool down = f.node & 1 ? children(as_map(f.node)->item, f) : children(as_list(f.node)->item, f);
            if (down) continue;
            if (f.node & 1) destroy(as_map(f.node));
            else destroy(as_list(f.node));
            if (path_.empty()) return;
            f = path_.back();
            path_.pop_back();
        }
    }

private:
    struct Frame {
        std::uintptr_t node;  // low bit: a map
        std::size_t next;
    };

    static std::uintptr_t tagged(ListNode* n) noexcept { return reinterpret_cast<std::uintptr_t>(n); }
    static std::uintptr_t tagged(MapNode* n) noexcept { return reinterpret_cast<std::uintptr_t>(n) | 1; }
    static ListNode* as_list(std::uintptr_t t) noexcept { return reinterpret_cast<ListNode*>(t); }
    static MapNode* as_map(std::uintptr_t t) noexcept { return reinterpret_cast<MapNode*>(t - 1); }
    static Value& value_of(Value& v) noexcept { return v; }
    static Value& value_of(Map::Entry& e) noexcept { return e.second; }

    // Frees the children of f's node from f.next on. True when it stopped to
    // go down into one (f is then that child, the rest of this node saved).
    template <typename Items>
    bool children(Items& items, Frame& f) noexcept {
        auto it = std::next(items.begin(), static_cast<std::ptrdiff_t>(f.next));
        for (auto end = items.end(); it != end; ++it) {
            Value& v = value_of(*it);
            Value::Kind k = v.kind();
            if (k < Value::Kind::String) continue;
            if (k == Value::Kind::String || k == Value::Kind::Object) {
                v.release();
                continue;
            }
            std::uintptr_t child = k == Value::Kind::Array ? tagged(v.l_) : tagged(v.m_);
            bool last = k == Value::Kind::Array ? drop_reference(v.l_) : drop_reference(v.m_);
            v.k_ = Value::Kind::Absent;
            if (!last) continue;
            // A list or map of plain values or texts only (a pair of
            // coordinates, a record of texts) is freed at once; anything else
            // is gone down into.
            if (child & 1 ? free_if_flat(as_map(child)) : free_if_flat(as_list(child))) continue;
            std::size_t rest = static_cast<std::size_t>(std::distance(items.begin(), it)) + 1;
            try {
                path_.push_back({f.node, rest});
            } catch (...) {
                // No memory for the path: this child goes by recursion instead.
                if (child & 1) destroy(as_map(child));
                else destroy(as_list(child));
                continue;
            }
            f = {child, 0};
            return true;
        }
        return false;
    }

    template <typename N>
    static bool free_if_flat(N* n) noexcept {
        for (auto& item : n->item) {
            Value::Kind k = value_of(item).kind();
            if (k == Value::Kind::Array || k == Value::Kind::Dict) return false;
        }
        for (auto& item : n->item) value_of(item).release_if_owner();
        destroy(n);
        return true;
    }

    template <typename N>
    static void destroy(N* n) noexcept {
        n->~N();
        Memory::Pool::deallocate(n, sizeof(N));
    }

    // In the pool: grown through malloc, it made malloc merge all the small
    // text buffers just freed, document after document.
    std::vector<Frame, Memory::Pool::Allocator<Frame>> path_;
};

void Value::release() noexcept {
    switch (k_) {
        case Kind::String:
            s_->~basic_string();
            Memory::Pool::deallocate(s_, sizeof(std::string));
            break;
        case Kind::Array:
            if (drop_reference(l_)) detail::FreeWalk().run(l_);
            break;
        case Kind::Dict:
            if (drop_reference(m_)) detail::FreeWalk().run(m_);
            break;
        case Kind::Object: drop_node(o_); break;
        default: break;
    }
    k_ = Kind::Absent;
}

// Through a temporary, so that a value held inside this one survives being
// assigned to it.
Value& Value::operator=(const Value& o) {
    if (this != &o) {
        Value copy(o);
        *this = std::move(copy);
    }
    return *this;
}

Value& Value::operator=(Value&& o) noexcept {
    if (this != &o) {
        Value taken(std::move(o));
        if (k_ >= Kind::String) release();
        k_ = taken.k_;
        take_bits(taken);
        taken.k_ = Kind::Absent;
    }
    return *this;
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
        case Kind::Bool: return b_;
        case Kind::Int: return i_ != 0;
        case Kind::Double: return d_ != 0.0;
        case Kind::String: {
            const auto& s = *s_;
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
    if (is_int()) return static_cast<double>(i_);
    if (!is_double()) wrong_kind(*this, "number");
    return d_;
}
const std::string& Value::as_string() const {
    if (!is_string()) wrong_kind(*this, "string");
    return *s_;
}
std::string& Value::as_string() {
    if (!is_string()) wrong_kind(*this, "string");
    return *s_;
}
const List& Value::as_list() const { return *list_ptr(); }
List& Value::as_list() { return *list_ptr(); }
const Map& Value::as_map() const { return *map_ptr(); }
Map& Value::as_map() { return *map_ptr(); }
const List* Value::list_ptr() const {
    if (!is_list()) wrong_kind(*this, "list");
    return &l_->item;
}
List* Value::list_ptr() { return const_cast<List*>(std::as_const(*this).list_ptr()); }
const Map* Value::map_ptr() const {
    if (!is_map()) wrong_kind(*this, "map");
    return &m_->item;
}
Map* Value::map_ptr() { return const_cast<Map*>(std::as_const(*this).map_ptr()); }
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
            if (std::isnan(d)) return "NaN";
            if (std::isinf(d)) return d < 0 ? "-Inf" : "Inf";
            char buf[32];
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

namespace {

// The lists and maps on the path of a walk, looked at only once the path is
// deeper than ordinary values go: a value that holds itself is found there,
// and a deep one that does not pays nothing above that depth.
template <typename Key>
class PathCheck {
public:
    static constexpr std::size_t kQuietDepth = 1024;

    // Before a step down to `key`, with `path` the keys above it (outermost
    // first). True when the key is already on the path.
    template <typename Frames, typename KeyOf>
    bool revisits(const Key& key, const Frames& path, KeyOf key_of) {
        if (!watching_) {
            if (path.size() < kQuietDepth) return false;
            for (const auto& f : path) on_path_.insert(key_of(f));
            watching_ = true;
        }
        return !on_path_.insert(key).second;
    }
    // After a step back up from `key`, with `depth` frames left. The watch
    // ends only well above where it began, so that a walk going up and down
    // around that depth does not gather the path again at every step.
    void left(const Key& key, std::size_t depth) {
        if (!watching_) return;
        on_path_.erase(key);
        if (depth < kQuietDepth / 2) {
            on_path_.clear();
            watching_ = false;
        }
    }

private:
    struct Hash {
        std::size_t operator()(const Key& k) const noexcept { return key_hash(k); }
    };
    static std::size_t key_hash(const void* p) noexcept { return std::hash<const void*>{}(p); }
    static std::size_t key_hash(const std::pair<const void*, const void*>& k) noexcept {
        return std::hash<const void*>{}(k.first) * 0x9E3779B97F4A7C15ULL ^ std::hash<const void*>{}(k.second);
    }
    std::unordered_set<Key, Hash> on_path_;
    bool watching_ = false;
};

[[noreturn]] void holds_itself(const Value& v, const char* operation) {
    throw Exception::create(Errors::VALUE_CYCLE, {{"operation", operation}, {"kind", v.kind_name()}});
}

const void* identity(const Value& v) noexcept {
    return v.is_list() ? static_cast<const void*>(v.list_ptr()) : static_cast<const void*>(v.map_ptr());
}

bool is_container(const Value& v) noexcept { return v.is_list() || v.is_map(); }

}  // namespace

// A copy made level by level from a stack of its own, so that depth costs no
// C stack; each new list or map is sized once, so the places of its elements
// stay put while the ones below are filled in.
Value Value::clone() const {
    if (!is_container(*this)) return *this;  // scalars copy; objects are shared
    struct Frame {
        const Value* from;
        Value* to;
        std::size_t next = 0;
    };
    auto empty_like = [](const Value& v) {
        if (v.is_list()) {
            List l;
            l.reserve(v.as_list().size());
            return Value(std::move(l));
        }
        Map m;
        m.reserve(v.as_map().size());
        return Value(std::move(m));
    };
    Value out = empty_like(*this);
    std::vector<Frame> path{{this, &out}};
    PathCheck<const void*> check;
    while (!path.empty()) {
        Frame& f = path.back();
        const Value* child;
        Value* copy;
        if (f.from->is_list()) {
            const List& in = f.from->as_list();
            if (f.next == in.size()) {
                check.left(identity(*f.from), path.size() - 1);
                path.pop_back();
                continue;
            }
            child = &in[f.next++];
            List& to = f.to->as_list();
            to.push_back(is_container(*child) ? empty_like(*child) : *child);
            copy = &to.back();
        } else {
            const Map& in = f.from->as_map();
            if (f.next == in.size()) {
                check.left(identity(*f.from), path.size() - 1);
                path.pop_back();
                continue;
            }
            const Map::Entry& e = in.entries()[f.next++];
            child = &e.second;
            Map& to = f.to->as_map();
            to.append_new(e.first, is_container(*child) ? empty_like(*child) : *child);
            copy = &std::prev(to.end())->second;
        }
        if (!is_container(*child)) continue;
        if (check.revisits(identity(*child), path, [](const Frame& fr) { return identity(*fr.from); }))
            holds_itself(*child, "copied");
        path.push_back({child, copy});
    }
    return out;
}

namespace {

// Equal or not when that shows without looking inside lists and maps (not
// both lists or both maps, the same one, different sizes); else nothing.
std::optional<bool> plain_equal(const Value& a, const Value& b) noexcept {
    using K = Value::Kind;
    if (a.is_number() && b.is_number()) {
        if (a.is_int() && b.is_int()) return a.as_int() == b.as_int();
        return a.to_double() == b.to_double();
    }
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case K::Absent: return true;
        case K::Bool: return a.as_bool() == b.as_bool();
        case K::String: return a.as_string() == b.as_string();
        case K::Array:
        case K::Dict:
            if (identity(a) == identity(b)) return true;
            if (a.size() != b.size()) return false;
            return std::nullopt;
        case K::Object: return a.object_ptr() == b.object_ptr();
        default: return false;  // numbers are settled above
    }
}

// Two lists or two maps of the same size, compared level by level from a
// stack of their own, like clone(). Maps compare by keys, whatever their order.
bool equal_containers(const List* la, const List* lb, const Map* ma, const Map* mb) {
    struct Frame {
        const List* la;
        const List* lb;
        const Map* ma;
        const Map* mb;
        std::size_t next = 0;
    };
    using Pair = std::pair<const void*, const void*>;
    auto pair_of = [](const Frame& f) {
        return f.la ? Pair{f.la, f.lb} : Pair{f.ma, f.mb};
    };
    std::vector<Frame> path{{la, lb, ma, mb}};
    PathCheck<Pair> check;
    while (!path.empty()) {
        Frame& f = path.back();
        const Value* x;
        const Value* y;
        if (f.next == (f.la ? f.la->size() : f.ma->size())) {
            check.left(pair_of(f), path.size() - 1);
            path.pop_back();
            continue;
        }
        if (f.la) {
            x = &(*f.la)[f.next];
            y = &(*f.lb)[f.next];
        } else {
            const Map::Entry& e = f.ma->entries()[f.next];
            x = &e.second;
            y = f.mb->find(e.first);
            if (!y) return false;
        }
        ++f.next;
        if (auto plain = plain_equal(*x, *y)) {
            if (!*plain) return false;
            continue;
        }
        Frame down = x->is_list() ? Frame{x->list_ptr(), y->list_ptr(), nullptr, nullptr}
                                  : Frame{nullptr, nullptr, x->map_ptr(), y->map_ptr()};
        if (check.revisits(pair_of(down), path, pair_of)) holds_itself(*x, "compared");
        path.push_back(down);
    }
    return true;
}

}  // namespace

bool operator==(const Value& a, const Value& b) {
    if (auto plain = plain_equal(a, b)) return *plain;
    return a.is_list() ? equal_containers(a.list_ptr(), b.list_ptr(), nullptr, nullptr)
                       : equal_containers(nullptr, nullptr, a.map_ptr(), b.map_ptr());
}

// ---- List ----

List::List(size_type n) {
    reserve(n);
    for (size_type i = 0; i < n; ++i) emplace_back();
}

List::List(size_type n, const Value& v) {
    reserve(n);
    for (size_type i = 0; i < n; ++i) emplace_back(v);
}

List& List::operator=(const List& o) {
    if (this != &o) {
        List copy(o);
        *this = std::move(copy);
    }
    return *this;
}

// Taken whole before the old elements go: the list given may live inside one of them.
List& List::operator=(List&& o) noexcept {
    if (this != &o) {
        List taken(std::move(o));
        release();
        take(taken);
    }
    return *this;
}

List& List::operator=(std::initializer_list<Value> items) {
    List l(items);
    return *this = std::move(l);
}

void List::assign(size_type n, const Value& v) {
    List l(n, v);
    *this = std::move(l);
}

void List::release() noexcept {
    Value* d = data();
    for (size_type i = 0, n = size(); i < n; ++i) d[i].~Value();
    if (on_heap()) Memory::Pool::deallocate(s_.h.ptr, s_.h.cap * sizeof(Value));
    size_ = 0;
}

List::size_type List::next_capacity() const {
    if (size() >= max_size()) throw std::length_error("Velora::List: too many elements");
    return std::min<size_type>(std::max<size_type>(capacity() * 2, 4), max_size());
}

void List::grow_to(size_type n) {
    if (n <= capacity()) return;
    if (n > max_size()) throw std::length_error("Velora::List: too many elements");
    move_to(static_cast<Value*>(Memory::Pool::allocate(n * sizeof(Value))), n);
}

void List::move_to(Value* block, size_type cap) noexcept {
    size_type count = size();
    Value* from = data();
    for (size_type i = 0; i < count; ++i) {
        new (block + i) Value(std::move(from[i]));
        from[i].~Value();
    }
    if (on_heap()) Memory::Pool::deallocate(s_.h.ptr, s_.h.cap * sizeof(Value));
    s_.h.ptr = block;
    s_.h.cap = cap;
    size_ = kHeap | static_cast<std::uint32_t>(count);
}

void List::shrink_to_fit() {
    if (!on_heap() || s_.h.cap == size()) return;
    List exact(std::make_move_iterator(begin()), std::make_move_iterator(end()));
    *this = std::move(exact);
}

Value& List::at(size_type i) {
    if (i >= size()) throw std::out_of_range("Velora::List::at: no element " + std::to_string(i));
    return data()[i];
}

const Value& List::at(size_type i) const {
    if (i >= size()) throw std::out_of_range("Velora::List::at: no element " + std::to_string(i));
    return data()[i];
}

void List::clear() noexcept {
    Value* d = data();
    for (size_type i = 0, n = size(); i < n; ++i) d[i].~Value();
    set_size(0);
}

void List::pop_back() noexcept {
    size_type n = size();
    data()[n - 1].~Value();
    set_size(n - 1);
}

List::iterator List::insert(const_iterator at, size_type n, const Value& v) {
    List more(n, v);
    return insert_moved(at, more);
}

List::iterator List::insert_moved(const_iterator at, List& more) {
    size_type i = static_cast<size_type>(at - begin()), n = size(), k = more.size();
    if (k > max_size() - n) throw std::length_error("Velora::List: too many elements");
    if (n + k > capacity()) grow_to(std::max(n + k, std::min<size_type>(capacity() * 2, max_size())));
    for (Value& v : more) emplace_back(std::move(v));
    std::rotate(begin() + i, begin() + n, end());
    return begin() + i;
}

List::iterator List::erase(const_iterator first, const_iterator last) {
    Value* f = begin() + (first - begin());
    Value* l = begin() + (last - begin());
    if (f == l) return f;
    Value* e = std::move(l, end(), f);
    for (Value* p = e; p != end(); ++p) p->~Value();
    set_size(static_cast<size_type>(e - begin()));
    return f;
}

void List::resize(size_type n) {
    while (size() > n) pop_back();
    reserve(n);
    while (size() < n) emplace_back();
}

void List::resize(size_type n, const Value& v) {
    if (n <= size()) {
        resize(n);
        return;
    }
    Value fill(v);  // v may be an element of this list
    reserve(n);
    while (size() < n) emplace_back(fill);
}

void List::swap(List& o) noexcept {
    if (this == &o) return;
    List t(std::move(o));
    o.take(*this);
    take(t);
}

bool operator==(const List& a, const List& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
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

bool operator==(const Map& a, const Map& b) {
    if (&a == &b) return true;
    if (a.size() != b.size()) return false;
    return equal_containers(nullptr, nullptr, &a, &b);
}

}  // namespace Velora
static_assert(sizeof(Velora::Value) == 16, "a value is a kind byte and one word");
