// Tests of the work pipe: batches, wake-ups, the spin lock, item hand-over and a producer stress.
#include "include/container/production_pipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "concurrency_test_util.h"
#include "include/container/array.h"
#include "include/general/thread.h"
#include "include/string/str_class.h"

using ConcurrencyTest::WaitUntil;

namespace {

using LinePipe = WorkPipe<StringA, Strategy::CommonStrategy<Strategy::AdoptStrategyPlugin>>;
using ByteArray = Array<unsigned char, Strategy::CommonStrategy<Strategy::PrimitiveStrategyPlugin>>;
using PackagePipe = WorkPipe<ByteArray, Strategy::CommonStrategy<Strategy::SwapStrategyPlugin>>;

// Exercises WorkPipe from both of its ends, first step by step on one thread and later with real
// producer and consumer threads. Producers call Push, which waits while the pipe is locked and
// leaves a wake-up behind. The consumer calls WaitForWork, then Lock, reads the batch from begin()
// to end(), empties it with Clear and calls Unlock; Consumer runs that cycle on its own thread.
// The three item strategies (adopt, swap, copy) appear with item types that make the hand-over
// visible through pointers, emptied sources or instance counts.
struct Item {
    std::uint32_t producer;
    std::uint32_t sequence;
};
using ItemPipe = WorkPipe<Item, Strategy::CommonStrategy<Strategy::PrimitiveStrategyPlugin>>;

/// Counts live instances, to see that queued items are destroyed.
struct Tracked {
    // Shared by the whole test program, so tests compare against a value taken at their start
    // instead of against zero.
    static inline std::atomic<int> live{0};
    Tracked() { live.fetch_add(1); }
    // Copies must count as well: the destructor subtracts for every instance, so an uncounted copy
    // would pull live below its true value.
    Tracked(const Tracked&) { live.fetch_add(1); }
    Tracked& operator=(const Tracked&) = default;
    ~Tracked() { live.fetch_sub(1); }
};
using TrackedPipe = WorkPipe<Tracked, Strategy::CommonStrategy<Strategy::CopyStrategyPlugin>>;

/// The consumer loop of the system's users, with its own stop flag.
template <class Pipe, class Handle> class Consumer : public System::ThreadObject {
public:
    Consumer(Pipe& pipe, Handle handle) : pipe_(pipe), handle_(handle) {}
    // Runs before the members are destroyed, so handle_ and the flags that ThreadMain uses still
    // exist here. A test that leaves early through a failed ASSERT gets here without having called
    // Stop().
    ~Consumer() override { terminate(); }
    void ThreadMain() override
    {
        for (;;) {
            // The flag is tested on both sides of the wait: before it, so that a stop already
            // requested does not lead to another sleep, and after it, because the Wake from Stop()
            // brings no work.
            if (!stop.load())
                pipe_.WaitForWork();
            if (stop.load())
                return;
            // The lock is held from the first read to Clear, so the items cleared are exactly the
            // items handled; an item pushed in between would be lost.
            pipe_.Lock();
            for (auto* it = pipe_.begin(); it != pipe_.end(); ++it)
                handle_(*it);
            pipe_.Clear();
            pipe_.Unlock();
            // Counts passes of the loop, including one that found an empty batch.
            batches.fetch_add(1);
        }
    }
    /// The stop sequence: flag, Discard, Wake, wait for the thread.
    void Stop()
    {
        // The flag has to be set before Wake. In the other order the thread could wake, still read
        // false, and go back to sleep with no wake-up left, and awaitCompletion would wait for
        // ever.
        stop.store(true);
        pipe_.Discard();
        pipe_.Wake();
        awaitCompletion();
    }
    std::atomic<bool> stop{false};
    std::atomic<int> batches{0};

private:
    Pipe& pipe_;
    Handle handle_;
};

} // namespace

TEST(WorkPipe, PushesBeforeWakeArriveInOneBatchInOrder)
{
    LinePipe pipe;
    StringA a("one"), b("two"), c("three");
    pipe.Push(a);
    pipe.Push(b);
    pipe.Push(c);
    EXPECT_TRUE(pipe.WaitForWork()); // consumes all three wake-ups
    pipe.Lock();
    ASSERT_EQ(pipe.Count(), 3u);
    EXPECT_STREQ(pipe.begin()[0].c_str(), "one");
    EXPECT_STREQ(pipe.begin()[1].c_str(), "two");
    EXPECT_STREQ(pipe.begin()[2].c_str(), "three");
    pipe.Clear();
    pipe.Unlock();

    // No wake-up is left over: the next wait sleeps until Wake, then sees an empty batch.
    std::atomic<bool> woke{false};
    std::thread consumer([&] {
        pipe.WaitForWork();
        woke.store(true);
    });
    // Gives the thread time to reach its wait. A slow start cannot fail the check below, since
    // woke is then still false.
    Platform::SleepMilliseconds(30);
    EXPECT_FALSE(woke.load());
    pipe.Wake();
    consumer.join();
    EXPECT_TRUE(woke.load());
    pipe.Lock();
    EXPECT_TRUE(pipe.IsEmpty());
    pipe.Unlock();
}

TEST(WorkPipe, PushWaitsWhileConsumerIsLocked)
{
    ItemPipe pipe;
    // The test thread plays the consumer here and holds the lock while the other thread tries to
    // push.
    pipe.Lock();
    std::atomic<bool> pushed{false};
    std::thread producer([&] {
        Item item{1, 7};
        pipe.Push(item);
        pushed.store(true);
    });
    Platform::SleepMilliseconds(30);
    EXPECT_FALSE(pushed.load());
    EXPECT_TRUE(pipe.IsEmpty());
    // Unlock must come before the join, since the producer is still waiting inside Push.
    pipe.Unlock();
    producer.join();
    EXPECT_TRUE(pipe.WaitForWork());
    pipe.Lock();
    ASSERT_EQ(pipe.Count(), 1u);
    EXPECT_EQ(pipe.begin()->sequence, 7u);
    pipe.Clear();
    pipe.Unlock();
}

TEST(WorkPipe, PushTakesTheItemFromTheCaller)
{
    PackagePipe packages;
    ByteArray bytes(5);
    bytes[0] = 0xAB;
    packages.Push(bytes);
    EXPECT_TRUE(bytes.IsEmpty());
    packages.Lock();
    ASSERT_EQ(packages.Count(), 1u);
    EXPECT_EQ(packages.begin()->Count(), 5u);
    EXPECT_EQ((*packages.begin())[0], 0xAB);
    packages.Unlock();

    LinePipe lines;
    StringA text("a line for the console");
    // The address is kept so that the later comparison can show the text block itself changed
    // hands, rather than a copy with equal characters.
    const char* block = text.c_str();
    lines.Push(text);
    EXPECT_EQ(text.Length(), 0u);
    EXPECT_NE(text.c_str(), block); // the pipe owns the text now
    lines.Lock();
    EXPECT_EQ(lines.begin()->c_str(), block);
    lines.Unlock();
}

TEST(WorkPipe, QueuedItemsAreDestroyedByDiscardAndDestructor)
{
    // Baseline for the sums below: t plus five copies is before + 6, Discard leaves t alone at
    // before + 1, and three more copies make before + 4.
    const int before = Tracked::live.load();
    {
        TrackedPipe pipe;
        Tracked t;
        for (int i = 0; i < 5; ++i)
            pipe.Push(t);
        EXPECT_EQ(Tracked::live.load(), before + 6);
        pipe.Discard();
        EXPECT_EQ(Tracked::live.load(), before + 1);
        for (int i = 0; i < 3; ++i)
            pipe.Push(t);
        EXPECT_EQ(Tracked::live.load(), before + 4);
    }
    // At the end of the block t is destroyed first and then the pipe, whose destructor has to
    // destroy the three items still queued.
    EXPECT_EQ(Tracked::live.load(), before);
}

TEST(WorkPipeDeathTest, BeginWhileUnlockedIsAsserted)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ItemPipe pipe;
    // begin() may only be called under the lock. The brackets are escaped because the expected
    // text is a regular expression.
    EXPECT_DEATH(pipe.begin(), "\\[locked\\] evaluates to false");
}

TEST(WorkPipe, FourProducersDeliverEveryItemOnceInProducerOrder)
{
    constexpr std::uint32_t producers = 4;
    constexpr std::uint32_t perProducer = 20000;
    ItemPipe pipe;
    // Needs no atomics: only the consumer thread writes it, and the test reads it after Stop() has
    // waited for that thread.
    std::vector<std::uint32_t> nextExpected(producers, 0); // consumer thread only
    std::atomic<std::uint64_t> received{0}, outOfOrder{0};
    auto handle = [&](const Item& item) {
        // The range test comes first because it guards the index. A lost item shows up as well: if
        // sequence 5 is missing, the expected value stays at 5 and later items of that producer
        // count as out of order.
        if (item.producer >= producers || item.sequence != nextExpected[item.producer])
            outOfOrder.fetch_add(1);
        else
            ++nextExpected[item.producer];
        received.fetch_add(1);
    };
    Consumer<ItemPipe, decltype(handle)> consumer(pipe, handle);
    consumer.Start();
    std::vector<std::thread> threads;
    for (std::uint32_t p = 0; p < producers; ++p) {
        // p is captured by value, since the loop variable changes while the threads run.
        threads.emplace_back([&pipe, p] {
            for (std::uint32_t s = 0; s < perProducer; ++s) {
                Item item{p, s};
                pipe.Push(item);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    // All 4 x 20000 = 80000 items must have arrived before Stop(), which discards whatever is
    // still queued.
    ASSERT_TRUE(WaitUntil([&] { return received.load() == producers * perProducer; }, 60000));
    consumer.Stop();
    EXPECT_FALSE(consumer.IsRunning());
    EXPECT_EQ(outOfOrder.load(), 0u);
    EXPECT_EQ(received.load(), std::uint64_t{producers} * perProducer);
    for (std::uint32_t p = 0; p < producers; ++p)
        EXPECT_EQ(nextExpected[p], perProducer);
    EXPECT_GE(consumer.batches.load(), 1);
}

TEST(WorkPipe, StopSequenceEndsAnIdleConsumer)
{
    ItemPipe pipe;
    auto ignore = [](const Item&) {};
    Consumer<ItemPipe, decltype(ignore)> consumer(pipe, ignore);
    consumer.Start();
    Platform::SleepMilliseconds(20);
    Item item{0, 0};
    pipe.Push(item);
    // Waits for one complete pass, so the stop below meets a consumer that has no work left.
    ASSERT_TRUE(WaitUntil([&] { return consumer.batches.load() >= 1; }));
    consumer.Stop();
    EXPECT_FALSE(consumer.IsRunning());
}
