#include "Velora/Memory/Pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "Velora/Value.h"

namespace Pool = Velora::Memory::Pool;

namespace {

// A block stamped with its size and owner, so a block handed out twice or a
// free list cut wrongly shows up as a wrong stamp.
struct Stamped {
    unsigned char* p;
    std::size_t bytes;
    unsigned char mark;
};

Stamped make(std::size_t bytes, unsigned char mark) {
    auto* p = static_cast<unsigned char*>(Pool::allocate(bytes));
    std::memset(p, mark, bytes);
    return {p, bytes, mark};
}

bool intact(const Stamped& s) {
    for (std::size_t i = 0; i < s.bytes; ++i)
        if (s.p[i] != s.mark) return false;
    return true;
}

}  // namespace

// Every request size lands in the smallest class that holds it.
TEST(Pool, EachSizeTakesTheSmallestClassThatHoldsIt) {
    namespace d = Pool::detail;
    for (std::size_t bytes = 1; bytes <= Pool::kMaxBlock; ++bytes) {
        std::size_t cls = d::class_of(bytes);
        ASSERT_LT(cls, d::kClasses) << bytes;
        ASSERT_GE(d::class_size(cls), bytes) << bytes;
        ASSERT_LT(d::class_size(cls - 1), bytes) << bytes;
        ASSERT_EQ(d::class_size(cls) % 8, 0u) << bytes;
    }
    EXPECT_EQ(d::class_size(d::kClasses - 1), Pool::kMaxBlock);
}

TEST(Pool, BlocksAreAlignedAndDistinctInEverySize) {
    std::vector<Stamped> live;
    // Every small size step; past them, steps finer than the classes.
    for (std::size_t bytes = 1; bytes <= Pool::kMaxBlock + 64; bytes += bytes <= Pool::kMaxSmall ? 7 : bytes / 32)
        for (int i = 0; i < 20; ++i) live.push_back(make(bytes, static_cast<unsigned char>(live.size())));
    for (const auto& s : live) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(s.p) % 8, 0u);
        ASSERT_TRUE(intact(s)) << s.bytes;
    }
    for (const auto& s : live) Pool::deallocate(s.p, s.bytes);
}

// Blocks made on some threads are freed on others, past the per-thread limit
// and after their makers ended; every block stays whole while it is held.
TEST(Pool, BlocksCrossThreadsAndOutliveTheirMakers) {
    std::mutex m;
    std::condition_variable cv;
    std::deque<Stamped> queue;
    int producers_left = 4;
    std::atomic<bool> broken{false};
    constexpr std::size_t per_producer = Pool::kMaxCached + 5000;

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            std::vector<Stamped> mine;
            for (std::size_t i = 0; i < per_producer; ++i) {
                Stamped s = make(16 + (i % 4) * 16, static_cast<unsigned char>(t * 50 + i % 4));
                if (i % 3 == 0) {
                    mine.push_back(s);  // freed here, after the rest are handed on
                    continue;
                }
                std::lock_guard<std::mutex> g(m);
                queue.push_back(s);
                cv.notify_one();
            }
            for (const auto& s : mine) {
                if (!intact(s)) broken = true;
                Pool::deallocate(s.p, s.bytes);
            }
            std::lock_guard<std::mutex> g(m);
            --producers_left;
            cv.notify_all();
        });
    for (int c = 0; c < 2; ++c)
        threads.emplace_back([&] {
            while (true) {
                std::unique_lock<std::mutex> g(m);
                cv.wait(g, [&] { return !queue.empty() || producers_left == 0; });
                if (queue.empty()) return;
                Stamped s = queue.front();
                queue.pop_front();
                g.unlock();
                if (!intact(s)) broken = true;
                Pool::deallocate(s.p, s.bytes);
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_FALSE(broken);

    // What the ended threads gave back serves this one.
    std::vector<Stamped> again;
    for (std::size_t i = 0; i < 2 * per_producer; ++i) again.push_back(make(32, 0x5A));
    for (const auto& s : again) {
        ASSERT_TRUE(intact(s));
        Pool::deallocate(s.p, s.bytes);
    }
}

TEST(Pool, ValuesMadeOnOneThreadDieOnAnother) {
    Velora::Value doc;
    std::thread([&] {
        for (int i = 0; i < 50000; ++i) doc.push(Velora::Value::list({i, Velora::Value::map({{"k", i}})}));
    }).join();
    std::thread([&] {
        EXPECT_EQ(doc.size(), 50000u);
        EXPECT_EQ(doc.at(49999).at(1).get("k").as_int(), 49999);
        doc = Velora::Value();
    }).join();
    EXPECT_TRUE(doc.is_absent());
}
