// Velora::Memory::Pool: blocks for the nodes of lists and maps and their elements.
//
// A parsed document is hundreds of thousands of blocks of a few dozen bytes,
// made and freed together. Each thread keeps free lists per size class (8-byte
// steps up to kMaxSmall, so that a 40-byte list node takes 40 bytes; blocks are
// aligned to 8; then eight classes per doubling up to kMaxBlock) and
// cuts new blocks from 64 KiB slabs (the biggest classes come from operator
// new one by one, and are kept the same way); bigger requests go to operator
// new. The medium classes keep the elements of ordinary maps and lists away
// from the general allocator, whose big requests and frees walk everything it
// holds freed when a document holds many texts. Freed blocks stay with the process for reuse: a list
// that grows past kMaxCached blocks, and a thread's lists when it ends, go to a
// shared depot that any thread refills from. Under AddressSanitizer every
// request goes to operator new, so misuse is still caught.
#pragma once

#include <bit>
#include <cstddef>
#include <new>

namespace Velora::Memory::Pool {

inline constexpr std::size_t kMaxSmall = 512;
inline constexpr std::size_t kMaxBlock = 16384;
inline constexpr std::size_t kMaxCached = 1 << 16;

#if defined(__SANITIZE_ADDRESS__)
#define VELORA_POOL_PASSES_THROUGH 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELORA_POOL_PASSES_THROUGH 1
#endif
#endif
#if defined(VELORA_POOL_PASSES_THROUGH)
inline constexpr bool kPooled = false;
#else
inline constexpr bool kPooled = true;
#endif

namespace detail {

struct FreeBlock {
    FreeBlock* next;
};

inline constexpr std::size_t kSmallClasses = kMaxSmall / 8 + 1;  // class 0 is never used
inline constexpr std::size_t kClasses = kSmallClasses + 5 * 8;    // 512 to 16384: five doublings

// The class of a request of 1 to kMaxBlock bytes.
inline std::size_t class_of(std::size_t bytes) noexcept {
    if (bytes <= kMaxSmall) return (bytes + 7) >> 3;
    std::size_t e = static_cast<std::size_t>(std::bit_width(bytes - 1)) - 1;  // 9 to 13
    return kSmallClasses + (e - 9) * 8 + ((bytes - 1) >> (e - 3)) - 8;
}

// The block size of a class.
constexpr std::size_t class_size(std::size_t cls) noexcept {
    if (cls < kSmallClasses) return cls * 8;
    std::size_t m = cls - kSmallClasses;
    return (m % 8 + 9) << (m / 8 + 6);
}

// Plain data, so that reaching it costs no initialisation check and it stays
// usable while a thread's other objects are destroyed.
struct Cache {
    FreeBlock* head[kClasses];
    FreeBlock* tail[kClasses];
    std::size_t count[kClasses];
};
extern thread_local constinit Cache cache;

void* refill(std::size_t cls);
void spill(std::size_t cls) noexcept;

}  // namespace detail

inline void* allocate(std::size_t bytes) {
    if (!kPooled || bytes > kMaxBlock) return ::operator new(bytes);
    std::size_t cls = detail::class_of(bytes);
    detail::Cache& c = detail::cache;
    if (detail::FreeBlock* b = c.head[cls]) {
        // Blocks freed by a big document come back in no order of address:
        // fetching the next one now keeps the following request from waiting on memory.
        c.head[cls] = b->next;
        __builtin_prefetch(b->next, 1);
        --c.count[cls];
        return b;
    }
    return detail::refill(cls);
}

// `bytes` must be the size given to allocate().
inline void deallocate(void* p, std::size_t bytes) noexcept {
    if (!kPooled || bytes > kMaxBlock) {
        ::operator delete(p);
        return;
    }
    std::size_t cls = detail::class_of(bytes);
    detail::Cache& c = detail::cache;
    auto* b = static_cast<detail::FreeBlock*>(p);
    b->next = c.head[cls];
    if (!b->next) c.tail[cls] = b;
    c.head[cls] = b;
    if (++c.count[cls] > kMaxCached) detail::spill(cls);
}

// A standard allocator over the pool (stateless, so containers stay as small
// and as freely movable as with std::allocator).
template <typename T>
struct Allocator {
    static_assert(alignof(T) <= 8, "pool blocks are aligned to 8 bytes");
    using value_type = T;
    Allocator() noexcept = default;
    template <typename U>
    Allocator(const Allocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(Pool::allocate(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { Pool::deallocate(p, n * sizeof(T)); }
    template <typename U>
    bool operator==(const Allocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace Velora::Memory::Pool
