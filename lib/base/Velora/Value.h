// Velora::Value: the one dynamic value of the system.
//
// Absent, boolean, 64-bit integer, double, byte string, list, insertion-ordered
// string-keyed map, or an object that converts itself to JSON. Lists, maps and
// objects are shared by reference (copying a Value shares them, as callers that
// change data in place expect); clone() copies deeply.
//
// Truth rule (everywhere): absent, empty text, the text "0", the number 0 and
// false are false; everything else (lists and maps included) is true.
//
// Layout. A Value is 16 bytes, a kind byte and one word: absent, bool, int64
// and double in place; a text in a pool block of its own holding a
// std::string (its bytes past 15 come from the general allocator, since
// as_string() hands out a std::string&); a list, map or ValueObject in a
// shared node with a reference count (a node whose count is one is freed
// without an atomic update). Moving a value copies its word; a moved-from
// value is absent (a plain number keeps its value). Value("x") is a text,
// never a boolean (pointer constructors are deleted); wrong-kind accessors
// raise Value::WrongKind; on a const value, as_list()/as_map() lend read-only
// access. Assignment goes through a temporary, so v = v.at(0) is safe.
//
// List is a vector of its own with the interface the system uses: its first
// two elements live inside it, and its node's count sits in its last four
// bytes, so a coordinate pair and its node are one 40-byte block (pointers
// into a list of two or fewer do not survive a move of the list). A map is a
// vector of entries in insertion order with a hash index built lazily once it
// has 12 or more keys (below that a scan is faster).
//
// Walks. Destruction, clone() and operator== keep their own stack, never the
// C stack, so depth costs memory only. clone() and == look for a list or map
// on their own path once the path is 1,024 levels deep and raise Value::Cycle
// there (a value that holds itself would never end). A freed document is
// walked in document order, so the heap gets its texts back in the order it
// handed them out.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Velora/Memory/Pool.h"

namespace Velora {

class Value;
class List;
class Map;
namespace detail {
struct ListNode;
struct MapNode;
struct ObjectNode;
class FreeWalk;
}  // namespace detail

// An object that knows its JSON form (the writers call to_json()).
class ValueObject {
public:
    virtual ~ValueObject() = default;
    virtual Value to_json() const = 0;
    // A short name of the object's class, for messages.
    virtual std::string class_name() const { return "object"; }
};

class Value {
public:
    // Array is a List, Dict a Map.
    enum class Kind : unsigned char { Absent, Bool, Int, Double, String, Array, Dict, Object };

    Value() noexcept {}
    Value(std::nullptr_t) noexcept {}
    // Only a real bool becomes a boolean; pointers never do.
    template <typename B, std::enable_if_t<std::is_same_v<B, bool>, int> = 0>
    Value(B b) noexcept : k_(Kind::Bool) {
        b_ = b;
    }
    template <typename I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                               !std::is_same_v<I, char>, int> = 0>
    Value(I i) noexcept : k_(Kind::Int) {
        i_ = static_cast<std::int64_t>(i);
    }
    Value(double d) noexcept : k_(Kind::Double) { d_ = d; }
    Value(float d) noexcept : k_(Kind::Double) { d_ = static_cast<double>(d); }
    Value(const char* s) : Value(std::string_view(s ? s : "")) {}
    Value(std::string s);
    Value(std::string_view s);
    Value(List&& l);
    Value(const List& l);
    Value(Map m);
    Value(std::shared_ptr<ValueObject> o);
    template <typename T, std::enable_if_t<std::is_base_of_v<ValueObject, T>, int> = 0>
    Value(std::shared_ptr<T> o) : Value(std::shared_ptr<ValueObject>(std::move(o))) {}
    Value(void*) = delete;  // a pointer is never a boolean
    Value(const void*) = delete;

    Value(const Value& o) : k_(o.k_) {
        take_bits(o);
        if (k_ >= Kind::String) share();
    }
    // A moved-from value is absent.
    Value(Value&& o) noexcept : k_(o.k_) {
        take_bits(o);
        o.k_ = Kind::Absent;
    }
    Value& operator=(const Value& o);
    Value& operator=(Value&& o) noexcept;
    ~Value() {
        if (k_ >= Kind::String) release();
    }

    // A new list or map from literal elements.
    static Value list(std::initializer_list<Value> items = {});
    static Value map(std::initializer_list<std::pair<std::string, Value>> items = {});

    Kind kind() const noexcept { return k_; }
    const char* kind_name() const noexcept;

    bool is_absent() const noexcept { return kind() == Kind::Absent; }
    bool is_defined() const noexcept { return !is_absent(); }
    bool is_bool() const noexcept { return kind() == Kind::Bool; }
    bool is_int() const noexcept { return kind() == Kind::Int; }
    bool is_double() const noexcept { return kind() == Kind::Double; }
    bool is_number() const noexcept { return is_int() || is_double(); }
    bool is_string() const noexcept { return kind() == Kind::String; }
    bool is_list() const noexcept { return kind() == Kind::Array; }
    bool is_map() const noexcept { return kind() == Kind::Dict; }
    bool is_object() const noexcept { return kind() == Kind::Object; }
    // Plain values: absent, boolean, number or text (not a reference).
    bool is_scalar() const noexcept { return kind() <= Kind::String; }

    // The truth rule.
    bool truthy() const noexcept;
    explicit operator bool() const noexcept { return truthy(); }

    // Accessors of one kind; the wrong kind raises a typed error.
    bool as_bool() const;
    std::int64_t as_int() const;
    double as_double() const;
    const std::string& as_string() const;
    std::string& as_string();
    // A const value gives its list or map read-only; change them through a
    // value that is not const (a copy shares them).
    const List& as_list() const;
    List& as_list();
    const Map& as_map() const;
    Map& as_map();
    // The list or map itself (its identity: copies of a value share it).
    const List* list_ptr() const;
    List* list_ptr();
    const Map* map_ptr() const;
    Map* map_ptr();
    const std::shared_ptr<ValueObject>& object_ptr() const;

    // Views. Text: absent is "", false is "", true is "1", numbers in their
    // shortest form; a list or map raises. Numbers: a text gives its leading
    // number (0 when there is none), a boolean 0 or 1.
    std::string to_string() const;
    // The text of a text or number; anything else (absent, boolean, list, map,
    // object) gives "", for optional fields of records read from files.
    std::string text_or_empty() const;
    std::int64_t to_int() const noexcept;
    double to_double() const noexcept;

    // Map and list conveniences. get() on anything but a map or list, or for a
    // missing key, gives absent.
    const Value& get(std::string_view key) const noexcept;
    const Value& at(std::size_t index) const noexcept;
    bool has(std::string_view key) const noexcept;
    // Sets a key of a map; an absent value becomes an empty map first.
    Value& set(std::string key, Value v);
    // Appends to a list; an absent value becomes an empty list first.
    Value& push(Value v);
    std::size_t size() const noexcept;  // elements of a list or map, else 0

    // A deep copy (objects stay shared); see operator== for values that hold themselves.
    Value clone() const;

    // Deep equality of data; objects compare by identity; 1 and 1.0 are equal.
    // Neither copying nor comparing takes C stack per level; a value that
    // holds itself (a list inside itself, at any depth) raises
    // Errors::VALUE_CYCLE from both, where the walk would never end.
    friend bool operator==(const Value& a, const Value& b);

private:
    void take_bits(const Value& o) noexcept { std::memcpy(&bits_, &o.bits_, sizeof bits_); }
    // After a bitwise copy: a second reference to the node, or a text of its own.
    void share();
    void release() noexcept;
    void release_if_owner() noexcept {
        if (k_ >= Kind::String) release();
    }
    friend class detail::FreeWalk;

    // 16 bytes in all: texts live in a block of their own, lists, maps and
    // objects in shared nodes (see detail::Node below).
    union {
        bool b_;
        std::int64_t i_;
        double d_;
        std::string* s_;
        detail::ListNode* l_;
        detail::MapNode* m_;
        detail::ObjectNode* o_;
        std::uint64_t bits_ = 0;
    };
    Kind k_ = Kind::Absent;
};

// A list of values, with the interface of std::vector. Its first two elements
// live inside it, so that a short list (a pair of coordinates) and its shared
// node are one block; longer ones live in a pool block. Iterators are
// pointers. Unlike std::vector's, pointers to the elements of a list of two or
// fewer do not survive moving the list (they are moved one by one); at most
// 2^31 - 1 elements.
class List {
public:
    using value_type = Value;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = Value&;
    using const_reference = const Value&;
    using pointer = Value*;
    using const_pointer = const Value*;
    using iterator = Value*;
    using const_iterator = const Value*;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    List() noexcept {}
    explicit List(size_type n);
    List(size_type n, const Value& v);
    template <std::input_iterator It>
    List(It first, It last) {
        append(first, last);
    }
    List(std::initializer_list<Value> items) : List(items.begin(), items.end()) {}
    List(const List& o) : List(o.begin(), o.end()) {}
    List(List&& o) noexcept { take(o); }
    ~List() {
        if (size_) release();  // an empty list without a block has nothing to free
    }
    List& operator=(const List& o);
    List& operator=(List&& o) noexcept;
    List& operator=(std::initializer_list<Value> items);
    template <std::input_iterator It>
    void assign(It first, It last) {
        List l(first, last);
        *this = std::move(l);
    }
    void assign(size_type n, const Value& v);
    void assign(std::initializer_list<Value> items) { *this = items; }

    Value* data() noexcept { return on_heap() ? s_.h.ptr : local(); }
    const Value* data() const noexcept { return on_heap() ? s_.h.ptr : local(); }
    iterator begin() noexcept { return data(); }
    iterator end() noexcept { return data() + size(); }
    const_iterator begin() const noexcept { return data(); }
    const_iterator end() const noexcept { return data() + size(); }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }
    reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
    reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
    const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }

    size_type size() const noexcept { return size_ & kSizeMask; }
    bool empty() const noexcept { return size() == 0; }
    size_type capacity() const noexcept { return on_heap() ? s_.h.cap : kLocal; }
    static constexpr size_type max_size() noexcept { return kSizeMask; }
    void reserve(size_type n) {
        if (n > capacity()) grow_to(n);
    }
    void shrink_to_fit();

    Value& operator[](size_type i) noexcept { return data()[i]; }
    const Value& operator[](size_type i) const noexcept { return data()[i]; }
    Value& at(size_type i);
    const Value& at(size_type i) const;
    Value& front() noexcept { return *begin(); }
    const Value& front() const noexcept { return *begin(); }
    Value& back() noexcept { return end()[-1]; }
    const Value& back() const noexcept { return end()[-1]; }

    void clear() noexcept;
    void push_back(const Value& v) { emplace_back(v); }
    void push_back(Value&& v) { emplace_back(std::move(v)); }
    template <typename... Args>
    Value& emplace_back(Args&&... args) {
        size_type n = size();
        if (n < capacity()) [[likely]] {
            Value* v = new (data() + n) Value(std::forward<Args>(args)...);
            set_size(n + 1);
            return *v;
        }
        return emplace_back_grown(std::forward<Args>(args)...);
    }
    void pop_back() noexcept;
    iterator insert(const_iterator at, const Value& v) { return emplace(at, v); }
    iterator insert(const_iterator at, Value&& v) { return emplace(at, std::move(v)); }
    iterator insert(const_iterator at, size_type n, const Value& v);
    template <std::input_iterator It>
    iterator insert(const_iterator at, It first, It last) {
        // Gathered first: the range may lie in this list.
        List more(first, last);
        return insert_moved(at, more);
    }
    iterator insert(const_iterator at, std::initializer_list<Value> items) {
        return insert(at, items.begin(), items.end());
    }
    template <typename... Args>
    iterator emplace(const_iterator at, Args&&... args);
    iterator erase(const_iterator at) { return erase(at, at + 1); }
    iterator erase(const_iterator first, const_iterator last);
    void resize(size_type n);
    void resize(size_type n, const Value& v);
    void swap(List& o) noexcept;

    friend bool operator==(const List& a, const List& b);

private:
    static constexpr size_type kLocal = 2;
    static constexpr std::uint32_t kHeap = std::uint32_t{1} << 31;
    static constexpr std::uint32_t kSizeMask = kHeap - 1;

    bool on_heap() const noexcept { return size_ & kHeap; }
    Value* local() noexcept { return reinterpret_cast<Value*>(s_.local); }
    const Value* local() const noexcept { return reinterpret_cast<const Value*>(s_.local); }
    void set_size(size_type n) noexcept { size_ = (size_ & kHeap) | static_cast<std::uint32_t>(n); }
    // Room for `n` elements in all, in a new block when the present one is too
    // small: the elements are moved there, the old block freed after.
    void grow_to(size_type n);
    // Moves the elements to `block`, of `cap` elements, which the list then holds.
    void move_to(Value* block, size_type cap) noexcept;
    // The capacity that room for one more element asks for.
    size_type next_capacity() const;
    // The elements of o, which is left empty.
    void take(List& o) noexcept {
        size_ = o.size_;
        if (o.on_heap()) {
            s_.h = o.s_.h;
        } else {
            for (size_type i = 0, n = o.size(); i < n; ++i) {
                new (local() + i) Value(std::move(o.local()[i]));
                o.local()[i].~Value();
            }
        }
        o.size_ = 0;
    }
    void release() noexcept;
    template <typename... Args>
    [[gnu::noinline]] Value& emplace_back_grown(Args&&... args);
    iterator insert_moved(const_iterator at, List& more);
    template <std::input_iterator It>
    void append(It first, It last) {
        // Sized once when the length is known (a move_iterator is only an
        // input iterator, but one whose distance is known).
        if constexpr (std::sized_sentinel_for<It, It>) reserve(static_cast<size_type>(last - first));
        else if constexpr (std::forward_iterator<It>) reserve(static_cast<size_type>(std::distance(first, last)));
        for (; first != last; ++first) emplace_back(*first);
    }

    union Storage {
        struct {
            Value* ptr;
            std::size_t cap;
        } h;
        alignas(Value) unsigned char local[kLocal * sizeof(Value)];
    } s_;
    std::uint32_t size_ = 0;  // the count; kHeap: the elements are in s_.h
};

// Insertion-ordered, string-keyed map. Setting an existing key keeps its place.
class Map {
public:
    using Entry = std::pair<std::string, Value>;
    using Entries = std::vector<Entry, Memory::Pool::Allocator<Entry>>;
    using iterator = Entries::iterator;
    using const_iterator = Entries::const_iterator;

    Map() = default;
    Map(std::initializer_list<Entry> items);
    Map(const Map& other);
    Map& operator=(const Map& other);
    Map(Map&&) noexcept = default;
    Map& operator=(Map&&) noexcept = default;

    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    bool contains(std::string_view key) const noexcept { return find_index(key) != npos; }
    // The value of a key, or nullptr.
    Value* find(std::string_view key) noexcept;
    const Value* find(std::string_view key) const noexcept;
    // The value of a key (absent when missing).
    const Value& get(std::string_view key) const noexcept;
    // The value of a key, inserted absent at the end when missing.
    Value& operator[](std::string_view key);
    void set(std::string key, Value v);
    // Appends without looking for an existing key: only for keys known to be new.
    void append_new(std::string key, Value v);
    // A map of these entries in their order: only for keys known to be distinct.
    static Map from_distinct(Entries entries) noexcept;
    // Removes a key; returns whether it was there.
    bool erase(std::string_view key);
    void clear() noexcept;
    std::vector<std::string> keys() const;

    iterator begin() noexcept { return entries_.begin(); }
    iterator end() noexcept { return entries_.end(); }
    const_iterator begin() const noexcept { return entries_.begin(); }
    const_iterator end() const noexcept { return entries_.end(); }
    const Entries& entries() const noexcept { return entries_; }
    void reserve(std::size_t n) { entries_.reserve(n); }

    friend bool operator==(const Map& a, const Map& b);

private:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    // Below this size a linear scan beats hashing.
    static constexpr std::size_t kIndexThreshold = 12;
    std::size_t find_index(std::string_view key) const noexcept;
    void rebuild_index() const;

    Entries entries_;
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept {
            return std::hash<std::string_view>{}(s);
        }
    };
    using Index = std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>>;
    mutable std::unique_ptr<Index> index_;
};

namespace detail {

// A shared list, map or object with its reference count, in one pool block.
// The count is atomic so that values may be shared across threads.
template <typename T>
struct Node {
    std::atomic<std::size_t> refs{1};
    T item;
    explicit Node(T&& t) : item(std::move(t)) {}
};
// The list's count takes the four bytes the list leaves free at its end: a
// list of two and its node are 40 bytes.
struct ListNode {
    [[no_unique_address]] List item;
    std::atomic<std::uint32_t> refs{1};
    explicit ListNode(List&& l) noexcept : item(std::move(l)) {}
};
static_assert(sizeof(ListNode) == sizeof(List), "the count lies in the list's last four bytes");
struct MapNode : Node<Map> {
    using Node::Node;
};
struct ObjectNode : Node<std::shared_ptr<ValueObject>> {
    using Node::Node;
};

}  // namespace detail

// Made first, where it goes (an argument may be an element of this list),
// then the others moved over.
template <typename... Args>
Value& List::emplace_back_grown(Args&&... args) {
    size_type n = size();
    {
        size_type cap = next_capacity();
        auto* block = static_cast<Value*>(Memory::Pool::allocate(cap * sizeof(Value)));
        try {
            new (block + n) Value(std::forward<Args>(args)...);
        } catch (...) {
            Memory::Pool::deallocate(block, cap * sizeof(Value));
            throw;
        }
        move_to(block, cap);
        set_size(n + 1);
        return block[n];
    }
}

template <typename... Args>
List::iterator List::emplace(const_iterator at, Args&&... args) {
    size_type i = static_cast<size_type>(at - begin());
    Value made(std::forward<Args>(args)...);
    emplace_back(std::move(made));
    std::rotate(begin() + i, end() - 1, end());
    return begin() + i;
}

}  // namespace Velora
