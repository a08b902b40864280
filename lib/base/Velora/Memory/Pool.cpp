#include "Velora/Memory/Pool.h"

#include <pthread.h>

#include <atomic>
#include <mutex>

namespace Velora::Memory::Pool::detail {

thread_local constinit Cache cache{};

namespace {

constexpr std::size_t kSlabBytes = 64 * 1024;

struct Slab {
    char* next;
    char* end;
};
thread_local constinit Slab slab{};

// Blocks given back by threads that had too many or that ended. Never
// destroyed: threads may still end after the process's static objects are gone.
struct Depot {
    std::mutex lock;
    FreeBlock* head[kClasses] = {};
    FreeBlock* tail[kClasses] = {};
    std::size_t count[kClasses] = {};
};
// Whether the depot holds blocks of a class: outside it, so that a refill
// from a slab (every block of a fresh process) looks at no more than this.
constinit std::atomic<bool> stocked[kClasses] = {};
Depot& depot() {
    static Depot* d = [] {
        auto* made = new Depot;
        // A child forked while another thread held the lock would wait forever.
        pthread_atfork([] { depot().lock.lock(); }, [] { depot().lock.unlock(); },
                       [] { depot().lock.unlock(); });
        return made;
    }();
    return *d;
}

// Moves one class's list of this thread to the depot (the caller holds the lock).
void give_back(Depot& d, std::size_t cls) noexcept {
    Cache& c = cache;
    if (!c.head[cls]) return;
    c.tail[cls]->next = d.head[cls];
    if (!d.head[cls]) d.tail[cls] = c.tail[cls];
    d.head[cls] = c.head[cls];
    d.count[cls] += c.count[cls];
    stocked[cls].store(true, std::memory_order_relaxed);
    c.head[cls] = c.tail[cls] = nullptr;
    c.count[cls] = 0;
}

struct ThreadEnd {
    ~ThreadEnd() {
        Depot& d = depot();
        std::lock_guard<std::mutex> g(d.lock);
        for (std::size_t cls = 1; cls < kClasses; ++cls) give_back(d, cls);
    }
};

thread_local constinit bool thread_end_armed = false;

}  // namespace

void* refill(std::size_t cls) {
    // Armed once per thread (and never touched again once it has run).
    if (!thread_end_armed) {
        thread_end_armed = true;
        static thread_local ThreadEnd at_thread_end;
        (void)at_thread_end;
    }
    Cache& c = cache;
    if (stocked[cls].load(std::memory_order_relaxed)) {
        Depot& d = depot();
        std::lock_guard<std::mutex> g(d.lock);
        if (d.head[cls]) {
            c.head[cls] = d.head[cls];
            c.tail[cls] = d.tail[cls];
            c.count[cls] = d.count[cls];
            d.head[cls] = d.tail[cls] = nullptr;
            d.count[cls] = 0;
            stocked[cls].store(false, std::memory_order_relaxed);
        }
    }
    if (FreeBlock* b = c.head[cls]) {
        c.head[cls] = b->next;
        --c.count[cls];
        return b;
    }
    std::size_t bytes = class_size(cls);
    // A slab's tail too short for a big block would be wasted: those come alone.
    if (bytes > kSlabBytes / 16) return ::operator new(bytes);
    if (static_cast<std::size_t>(slab.end - slab.next) < bytes) {
        slab.next = static_cast<char*>(::operator new(kSlabBytes));
        slab.end = slab.next + kSlabBytes;
    }
    void* p = slab.next;
    slab.next += bytes;
    return p;
}

void spill(std::size_t cls) noexcept {
    Depot& d = depot();
    std::lock_guard<std::mutex> g(d.lock);
    give_back(d, cls);
}

}  // namespace Velora::Memory::Pool::detail
