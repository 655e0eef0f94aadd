// Tests of the parallel-for over index ranges: coverage, small ranges, turn-taking callers,
// nested ranges and exceptions.
#include "include/general/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TEST(ParallelFor, EveryIndexOnceAcrossRangeShapes)
{
    // The shapes cover empty and reversed ranges, a single index, exactly 64 indices, 65 with one
    // left over, and 37 blocks of 64 plus 5.
    const struct {
        std::uint64_t first, end;
    } ranges[] = {{0, 0}, {5, 5}, {9, 3}, {0, 1}, {10, 74}, {10, 75}, {1000, 1000 + 64 * 37 + 5}, {0, 43562}};
    for (const auto& r : ranges) {
        SCOPED_TRACE(r.first);
        SCOPED_TRACE(r.end);
        // For the reversed range 9 to 3 an unsigned subtraction would wrap to a huge count, so it
        // is taken as empty.
        const std::uint64_t n = r.end > r.first ? r.end - r.first : 0;
        std::vector<std::atomic<int>> hits(n);
        std::atomic<int> outside{0};
        System::ParallelFor(r.first, r.end, [&](std::uint64_t i) {
            // A stray index is counted instead of used, since it would write past the end of hits.
            if (i < r.first || i >= r.end)
                outside.fetch_add(1);
            else
                hits[i - r.first].fetch_add(1);
        });
        EXPECT_EQ(outside.load(), 0);
        for (std::uint64_t i = 0; i < n; ++i)
            ASSERT_EQ(hits[i].load(), 1) << i;
    }
}

TEST(ParallelFor, OneBlockRunsOnTheCallingThread)
{
    const std::thread::id caller = std::this_thread::get_id();
    int elsewhere = 0; // written by the caller alone when the promise holds
    // The 64 indices fill exactly one block. The plain int needs no atomic as long as a single
    // thread runs the body.
    System::ParallelFor(100, 164, [&](std::uint64_t) { elsewhere += std::this_thread::get_id() != caller; });
    EXPECT_EQ(elsewhere, 0);
}

TEST(ParallelFor, RangeBelowTheCallersThresholdRunsOnTheCallingThreadInOrder)
{
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::uint64_t> order; // written by the caller alone when the promise holds
    int elsewhere = 0;
    // 2000 indices stay one below the threshold of 2001 passed as the last argument. The unguarded
    // push_back also relies on the calls being sequential.
    System::ParallelFor(7, 7 + 2000, [&](std::uint64_t i) {
        elsewhere += std::this_thread::get_id() != caller;
        order.push_back(i);
    }, 2001);
    EXPECT_EQ(elsewhere, 0);
    ASSERT_EQ(order.size(), 2000u);
    for (std::uint64_t k = 0; k < order.size(); ++k)
        ASSERT_EQ(order[k], 7 + k);
    // At the threshold the range goes to the pool again and still covers every index once.
    std::vector<std::atomic<int>> hits(2001);
    // Here the body may run on several threads, so the counters are atomic.
    System::ParallelFor(0, 2001, [&](std::uint64_t i) { hits[i].fetch_add(1); }, 2001);
    for (auto& h : hits)
        ASSERT_EQ(h.load(), 1);
}

TEST(ParallelFor, CallersOnSeveralThreadsTakeTurns)
{
    constexpr int threads = 4;
    constexpr std::uint64_t n = 20000;
    std::vector<std::atomic<std::uint64_t>> sums(threads);
    std::vector<std::thread> callers;
    // Each thread copies t, because the loop variable changes while earlier threads are already
    // running.
    for (int t = 0; t < threads; ++t)
        callers.emplace_back([&, t] {
            for (int rep = 0; rep < 5; ++rep)
                System::ParallelFor(0, n, [&](std::uint64_t i) { sums[t].fetch_add(i, std::memory_order_relaxed); });
        });
    for (auto& c : callers)
        c.join();
    // Each caller has its own sum, so indices lost or run for another caller show up: 5 *
    // 199990000 = 999950000.
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(sums[t].load(), 5 * (n * (n - 1) / 2)) << t;
}

TEST(ParallelFor, NestedRangeRunsOnTheCallingWorker)
{
    std::atomic<std::uint64_t> inner{0};
    // An inner call that waited for the pool from within one of its workers could block forever.
    // The total of 200000 shows that each inner range finished in full.
    System::ParallelFor(0, 1000, [&](std::uint64_t) {
        System::ParallelFor(0, 200, [&](std::uint64_t) { inner.fetch_add(1, std::memory_order_relaxed); });
    });
    EXPECT_EQ(inner.load(), 1000u * 200u);
}

TEST(ParallelFor, FirstExceptionIsRethrownAfterTheRange)
{
    std::atomic<int> calls{0};
    EXPECT_THROW(System::ParallelFor(0, 5000,
                                     [&](std::uint64_t i) {
                                         calls.fetch_add(1);
                                         if (i == 777)
                                             throw std::runtime_error("cell 777");
                                     }),
                 std::runtime_error);
    // How many other indices run around the throwing one depends on scheduling, so no exact count
    // is expected.
    EXPECT_GT(calls.load(), 0);
    // The pool is usable afterwards.
    std::atomic<int> after{0};
    System::ParallelFor(0, 5000, [&](std::uint64_t) { after.fetch_add(1); });
    EXPECT_EQ(after.load(), 5000);
    // Three indices fit in one block, so this checks that an exception also gets out, with its
    // type kept, when the range is small.
    EXPECT_THROW(System::ParallelFor(0, 3, [](std::uint64_t) { throw std::logic_error("small"); }), std::logic_error);
}

} // namespace
