// Velora::Value: the one dynamic value of the system.
//
// Absent, boolean, 64-bit integer, double, byte string, list, insertion-ordered
// string-keyed map, or an object that converts itself to JSON. Lists, maps and
// objects are shared by reference (copying a Value shares them, as callers that
// change data in place expect); clone() copies deeply.
//
// Truth rule (everywhere): absent, empty text, the text "0", the number 0 and
// false are false; everything else (lists and maps included) is true.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>
#include <vector>

#include "Velora/Memory/Pool.h"

namespace Velora {

class Value;
class Map;
namespace detail {
struct ListNode;
struct MapNode;
struct ObjectNode;
}  // namespace detail
// Lists and map entries live in the pool (see Memory/Pool.h).
using List = std::vector<Value, Memory::Pool::Allocator<Value>>;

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
    Value(List l);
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
    // Drops this list's or map's reference; when it was the last, frees the node
    // after moving its list and map children to `pending`.
    bool free_last_node(List& pending) noexcept;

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
struct ListNode : Node<List> {
    using Node::Node;
};
struct MapNode : Node<Map> {
    using Node::Node;
};
struct ObjectNode : Node<std::shared_ptr<ValueObject>> {
    using Node::Node;
};

}  // namespace detail

}  // namespace Velora
