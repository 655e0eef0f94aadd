// Tests of the worker pool: block hand-out, coverage, failures, misuse and shutdown.
#include "include/general/parallel_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include "include/general/system.h"

namespace {

/// One operator call as seen by the test.
struct Call {
    // The range is half-open: first is included and end is not, so 65 indices arrive as [0, 64)
    // and [64, 65).
    std::uint64_t first, end, worker;
    bool onCaller;
    // Orders by range only. Workers finish in no fixed order, so tests sort the calls before
    // comparing them with a table.
    bool operator<(const Call& o) const { return std::tie(first, end) < std::tie(o.first, o.end); }
};

/// Records every call with the thread it ran on.
class RecordingOperator : public System::ParallelLoop::Operator {
public:
    void operator()(std::uint64_t first, std::uint64_t end, std::uint64_t worker) override
    {
        // Blocks run on several threads at once, so the push needs the lock; without it the vector
        // could be corrupted.
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back({first, end, worker, std::this_thread::get_id() == caller});
    }
    std::vector<Call> Sorted()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<Call> c = calls;
        std::sort(c.begin(), c.end());
        return c;
    }
    std::mutex lock;
    std::vector<Call> calls;
    // Taken when the operator is constructed, so construct it on the thread that calls execute;
    // otherwise onCaller comes out wrong.
    std::thread::id caller = std::this_thread::get_id();
};

// The tests of this suite share one pool of four workers, so a run that left the pool in a bad
// state would also show in the tests after it.
class ParallelLoopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pool = std::make_unique<System::ParallelLoop>(4); }
    // Ends the pool with the suite instead of leaving it to static destruction.
    static void TearDownTestSuite() { pool.reset(); }
    static std::unique_ptr<System::ParallelLoop> pool;
};
std::unique_ptr<System::ParallelLoop> ParallelLoopTest::pool;

} // namespace

TEST_F(ParallelLoopTest, ExecuteCallsExactlyTheSpecifiedBlocks)
{
    struct Case {
        std::uint64_t n;
        bool onCaller; ///< one call on the calling thread, worker index 0
        std::vector<std::pair<std::uint64_t, std::uint64_t>> blocks;
    };
    std::vector<std::pair<std::uint64_t, std::uint64_t>> blocks1000;
    // 1000 indices need 16 blocks: k = 15 starts at 960, and min cuts its end from 1024 to 1000.
    for (std::uint64_t k = 0; k < 16; ++k)
        blocks1000.push_back({k * 64, std::min<std::uint64_t>(1000, (k + 1) * 64)});
    // The rows sit around the block size of 64: up to 64 indices make one call on the caller, 65
    // is the first count that is split, and 0 makes no call.
    const Case cases[] = {
        {0, false, {}},
        {1, true, {{0, 1}}},
        {64, true, {{0, 64}}},
        {65, false, {{0, 64}, {64, 65}}},
        {128, false, {{0, 64}, {64, 128}}},
        {1000, false, blocks1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        RecordingOperator op;
        pool->execute(&op, c.n);
        const std::vector<Call> calls = op.Sorted();
        // Must be an ASSERT: the loop below indexes c.blocks by the number of calls and would read
        // past its end if there were too many.
        ASSERT_EQ(calls.size(), c.blocks.size());
        for (std::size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].first, c.blocks[i].first);
            EXPECT_EQ(calls[i].end, c.blocks[i].second);
            if (c.onCaller) {
                EXPECT_TRUE(calls[i].onCaller);
                EXPECT_EQ(calls[i].worker, 0u);
            } else {
                // The caller takes blocks too, always as worker 0; the pool threads are 1..N-1.
                EXPECT_LT(calls[i].worker, pool->WorkerCount());
                // Checks both directions: the caller has no index but 0, and no pool thread is
                // given 0.
                EXPECT_EQ(calls[i].onCaller, calls[i].worker == 0);
            }
        }
    }
}

TEST_F(ParallelLoopTest, NullOperatorDoesNothing)
{
    // There is nothing to compare; the test passes when the call returns without a crash or an
    // exception.
    pool->execute(nullptr, 1000);
}

TEST(ParallelLoop, MillionIndicesOnAllWorkersEachCoveredOnce)
{
    System::ParallelLoop pool; // one worker per processor
    const std::uint64_t n = 1000000;
    // Atomics can be neither copied nor moved, so the vector gets its full size here and cannot
    // grow later.
    std::vector<std::atomic<std::uint8_t>> hits(n);
    std::vector<std::atomic<std::uint64_t>> perWorker(pool.WorkerCount());
    std::atomic<std::uint64_t> badWorker{0};
    pool.Run(n, [&](std::uint64_t first, std::uint64_t end, std::uint64_t worker) {
        // An index out of range would write past perWorker, so it is counted and the block
        // skipped. Its hits then stay 0 and the coverage check fails as well.
        if (worker >= perWorker.size()) {
            badWorker.fetch_add(1);
            return;
        }
        perWorker[worker].fetch_add(end - first);
        for (std::uint64_t i = first; i < end; ++i)
            hits[i].fetch_add(1, std::memory_order_relaxed);
    });
    EXPECT_EQ(badWorker.load(), 0u);
    std::uint64_t wrong = 0;
    // Mismatches are summed so that a failure prints one line instead of up to a million.
    for (auto& h : hits)
        wrong += h.load() != 1;
    EXPECT_EQ(wrong, 0u);
    std::uint64_t total = 0;
    // Each block adds its length to one worker, so the shares must add up to n however the blocks
    // were divided.
    for (auto& w : perWorker)
        total += w.load();
    EXPECT_EQ(total, n);
}

TEST(ParallelLoop, OneWorkerRunsManyBlocksOneAfterTheOther)
{
    System::ParallelLoop pool(1, false);
    ASSERT_EQ(pool.WorkerCount(), 1u);
    std::atomic<int> inside{0}, overlap{0};
    std::uint64_t sum = 0; // only the one worker writes it
    // 3203 indices make 50 full blocks and a last one of three, [3200, 3203).
    pool.Run(64 * 50 + 3, [&](std::uint64_t first, std::uint64_t end, std::uint64_t worker) {
        // fetch_add returns the count before the call, so anything but 0 means another block is
        // still inside. A wrong worker index is counted in the same variable.
        if (inside.fetch_add(1) != 0 || worker != 0)
            overlap.fetch_add(1);
        for (std::uint64_t i = first; i < end; ++i)
            sum += i;
        inside.fetch_sub(1);
    });
    EXPECT_EQ(overlap.load(), 0);
    const std::uint64_t n = 64 * 50 + 3;
    // The sum of 0 to n - 1; for n = 3203 that is 3203 * 3202 / 2 = 5128003. A skipped index other
    // than 0, or a repeated one, would change it.
    EXPECT_EQ(sum, n * (n - 1) / 2);
}

TEST(ParallelLoop, PoolOfOneRunsEveryBlockOnTheCallerInIndexOrder)
{
    System::ParallelLoop pool(1, false);
    RecordingOperator op;
    // 577 indices give nine full blocks and one block holding only index 576, ten calls in all.
    pool.execute(&op, 64 * 9 + 1);
    ASSERT_EQ(op.calls.size(), 10u);
    // Reads calls directly because Sorted would hide the order under test. No lock is needed once
    // execute has returned, as the calls ran on this thread.
    for (std::size_t k = 0; k < op.calls.size(); ++k) {
        EXPECT_EQ(op.calls[k].first, k * 64); // in index order, not only each once
        EXPECT_TRUE(op.calls[k].onCaller);
        EXPECT_EQ(op.calls[k].worker, 0u);
    }
}

TEST(ParallelLoop, RunsInQuickSuccessionAndAfterTheThreadsSleptEachCoverEveryIndex)
{
    System::ParallelLoop pool(4, false);
    std::vector<std::atomic<int>> hits(64 * 40);
    for (int round = 0; round < 300; ++round) {
        // Some runs follow at once (threads still spinning), some after the threads went to sleep.
        if (round % 50 == 49)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Keeps n between 65 and 2559, so each run has at least two blocks and never exceeds hits.
        // Round 0 gives 65; round 100 gives 65 + 3700 % 2495 = 1270.
        const std::uint64_t n = 65 + static_cast<std::uint64_t>(round * 37) % (hits.size() - 65);
        pool.Run(n, [&](std::uint64_t first, std::uint64_t end, std::uint64_t) {
            for (std::uint64_t i = first; i < end; ++i)
                hits[i].fetch_add(1, std::memory_order_relaxed);
        });
        // exchange reads the count and clears it for the next round. The loop covers the whole
        // vector, so an index at or past n that was touched fails too.
        for (std::uint64_t i = 0; i < hits.size(); ++i)
            ASSERT_EQ(hits[i].exchange(0), i < n ? 1 : 0) << "round " << round << " index " << i;
    }
}

TEST_F(ParallelLoopTest, WorkerExceptionIsRethrownAndPoolStaysUsable)
{
    std::atomic<int> calls{0};
    // Two of the 16 blocks throw, the third (128) and the ninth (512), yet the caller gets a
    // single exception.
    auto failing = [&](std::uint64_t first, std::uint64_t, std::uint64_t) {
        calls.fetch_add(1);
        if (first == 128 || first == 512)
            throw std::runtime_error("block failed");
    };
    EXPECT_THROW(pool->Run(1000, failing), std::runtime_error);
    EXPECT_EQ(calls.load(), 16); // every block still ran and counted as done

    std::atomic<std::uint64_t> covered{0};
    // Nothing in this run throws, so an exception kept from the failed run would surface here and
    // fail the test.
    pool->Run(1000, [&](std::uint64_t first, std::uint64_t end, std::uint64_t) {
        covered.fetch_add(end - first);
    });
    EXPECT_EQ(covered.load(), 1000u);
}

TEST_F(ParallelLoopTest, CallerRunExceptionPropagates)
{
    // Ten indices fit in one block, so the operator runs directly on the calling thread and not on
    // a pool thread.
    EXPECT_THROW(pool->Run(10, [](std::uint64_t, std::uint64_t, std::uint64_t) {
        throw std::logic_error("small run");
    }), std::logic_error);
}

TEST(ParallelLoop, ResultsWrittenByWorkersAreVisibleAfterExecute)
{
    System::ParallelLoop pool(3);
    // The elements are not atomic, so the reads after Run are valid only if Run orders the
    // workers' writes before its return.
    std::vector<std::uint64_t> squares(5000, 0); // plain memory, disjoint per block
    for (int round = 0; round < 20; ++round) {
        pool.Run(squares.size(), [&](std::uint64_t first, std::uint64_t end, std::uint64_t) {
            for (std::uint64_t i = first; i < end; ++i)
                squares[i] = i * i + static_cast<std::uint64_t>(round);
        });
        // Checks one element of the last block, [4992, 5000), and one of the first. Adding round
        // makes a value left from an earlier round fail.
        ASSERT_EQ(squares[4999], 4999u * 4999u + static_cast<std::uint64_t>(round));
        ASSERT_EQ(squares[0], static_cast<std::uint64_t>(round));
    }
}

TEST(ParallelLoop, WorkerCountRule)
{
    struct Case {
        const char* value;
        std::uint64_t processors, expected;
    };
    // A missing, empty, zero, negative or partly numeric text falls back to the processor count.
    // Large values are capped at 1024, and zero processors still give one worker.
    const Case cases[] = {
        {nullptr, 8, 8}, {"", 8, 8},     {"1", 8, 1},        {"16", 8, 16},    {"0", 8, 8},
        {"abc", 8, 8},   {"4x", 8, 8},   {"-2", 8, 8},       {"99999", 8, 1024}, {nullptr, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(System::ParallelLoop::WorkerCountFrom(c.value, c.processors), c.expected);
    }
    // The default depends on the machine, so only its lower bound can be checked.
    EXPECT_GE(System::ParallelLoop::DefaultWorkerCount(), 1u);
}

TEST(ParallelLoop, SharedPoolStartsOnFirstUse)
{
    System::ParallelLoop& shared = System::ParallelLoop::Shared();
    // Comparing addresses shows that both calls return the same object, not two equal pools.
    EXPECT_EQ(&shared, &System::ParallelLoop::Shared());
    EXPECT_EQ(shared.WorkerCount(), System::ParallelLoop::DefaultWorkerCount());
    std::atomic<std::uint64_t> covered{0};
    shared.Run(300, [&](std::uint64_t first, std::uint64_t end, std::uint64_t) {
        covered.fetch_add(end - first);
    });
    EXPECT_EQ(covered.load(), 300u);
}

TEST(ParallelLoop, DestructionWaitsForEveryWorker)
{
    // Destroys each pool right after a run of four blocks, when its workers have only just
    // finished. A worker that was not waited for would show as a hang or crash.
    for (int i = 0; i < 5; ++i) {
        System::ParallelLoop pool(4);
        pool.Run(200, [](std::uint64_t, std::uint64_t, std::uint64_t) {});
    }
    SUCCEED();
}

TEST(ParallelLoopDeathTest, SecondConcurrentExecuteIsAsserted)
{
    // The threadsafe style starts the test binary anew for the child instead of only forking,
    // which would copy just the calling thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            System::ParallelLoop pool(2);
            pool.Run(1000, [&](std::uint64_t first, std::uint64_t, std::uint64_t) {
                // Only the block starting at 0 makes the nested call, while its own outer run is
                // still in progress.
                if (first == 0)
                    pool.Run(1000, [](std::uint64_t, std::uint64_t, std::uint64_t) {});
            });
        },
        "Fatal Error.*\\[idle\\] evaluates to false");
}

TEST(ParallelLoopDeathTest, DestructionReturnsAtOnceWhileShuttingDown)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Status 3 is reached only if delete returns. The flag is process-wide, so it is set in the
    // child and the other tests never see it.
    EXPECT_EXIT(
        {
            auto* pool = new System::ParallelLoop(4);
            pool->Run(200, [](std::uint64_t, std::uint64_t, std::uint64_t) {});
            System::shuttingDown.store(true);
            delete pool;
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(3), "");
}

namespace {

/// Ends the child process with status 9 when a run hangs, so a fault fails fast instead of
/// waiting for the test timeout.
void StartWatchdog()
{
    // Detached, so nobody has to join it; a child that finishes in time ends the process and this
    // thread with it.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(10));
        std::_Exit(9);
    }).detach();
}

/// Counts every index of a run and flags two blocks running at once under one workerIndex.
struct ShutdownRun {
    // inside has one slot more than there are workers, which takes any worker index out of range.
    explicit ShutdownRun(std::uint64_t n, std::uint64_t workers) : hits(n), inside(workers + 1) {}

    /// Status for the child: 0 when every index ran once, no index was shared, and it took < 1 s.
    int Check(std::chrono::steady_clock::duration took) const
    {
        // The first failed check decides the status, so wrong coverage (4) hides an overlap (5) or
        // a slow run (6).
        for (const auto& h : hits)
            if (h.load() != 1)
                return 4;
        if (shared.load() != 0)
            return 5;
        return took < std::chrono::seconds(1) ? 0 : 6;
    }

    void Block(std::uint64_t first, std::uint64_t end, std::uint64_t worker)
    {
        // With two workers inside has three slots, so worker 7 is counted in slot 2 and not past
        // the end.
        const std::uint64_t slot = worker < inside.size() ? worker : inside.size() - 1;
        // Raised before the work and lowered after it, so a second block under the same index
        // meanwhile finds a count other than 0.
        if (inside[slot].fetch_add(1) != 0)
            shared.fetch_add(1);
        for (std::uint64_t i = first; i < end; ++i)
            hits[i].fetch_add(1);
        inside[slot].fetch_sub(1);
    }

    std::vector<std::atomic<int>> hits;
    std::vector<std::atomic<int>> inside;
    std::atomic<int> shared{0};
};

} // namespace

TEST(ParallelLoopDeathTest, RunStartedWhileShuttingDownFinishes)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            StartWatchdog();
            auto* pool = new System::ParallelLoop(2, false);
            System::shuttingDown.store(true);
            int status = 0;
            // The first run loses its workers after one block each; the second finds none left.
            for (int round = 0; round < 2 && status == 0; ++round) {
                // Built anew for each round because Check expects exactly one hit per index; 640
                // indices are ten blocks.
                ShutdownRun run(640, pool->WorkerCount());
                const auto start = std::chrono::steady_clock::now();
                pool->Run(640, [&](std::uint64_t f, std::uint64_t e, std::uint64_t w) { run.Block(f, e, w); });
                // A status other than 0 ends the loop, so the child exits with the code of the
                // first round that failed.
                status = run.Check(std::chrono::steady_clock::now() - start);
            }
            delete pool; // the workers have left or leave now
            std::_Exit(status == 0 ? 3 : status);
        },
        ::testing::ExitedWithCode(3), "");
}

TEST(ParallelLoopDeathTest, RunInProgressWhenShuttingDownBeginsFinishes)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            StartWatchdog();
            auto* pool = new System::ParallelLoop(4, false);
            ShutdownRun run(64 * 200, pool->WorkerCount());
            const auto start = std::chrono::steady_clock::now();
            pool->Run(64 * 200, [&](std::uint64_t f, std::uint64_t e, std::uint64_t w) {
                // The fourth block sets the flag, so shutdown begins while most of the 200 blocks
                // are still to come.
                if (f == 64 * 3)
                    System::shuttingDown.store(true);
                // Stretches the run so that other workers are busy when the flag changes. Even on
                // one thread the requested sleeps add up to only 40 ms, well below the one-second
                // limit.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                run.Block(f, e, w);
            });
            const int status = run.Check(std::chrono::steady_clock::now() - start);
            delete pool;
            std::_Exit(status == 0 ? 3 : status);
        },
        ::testing::ExitedWithCode(3), "");
}
