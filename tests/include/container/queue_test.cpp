// Tests of the ring queue: growth steps, wrap order, counting across the wrap, empty removals,
// element lifetimes under every strategy, and that no raw serial form is offered.
#include "include/container/queue.h"

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

// A namespace of its own: the suite compiles its files in batches.
namespace QueueCases {

namespace {

/// Counts constructions and destructions of live values.
struct Tracked {
    static inline int alive = 0;
    int value = 0;
    Tracked() { ++alive; }
    explicit Tracked(int v) : value(v) { ++alive; }
    Tracked(const Tracked& o) : value(o.value) { ++alive; }
    Tracked& operator=(const Tracked&) = default;
    ~Tracked() { --alive; }
};

template <class T, class S> std::vector<T> Drain(Queue<T, S>& q)
{
    std::vector<T> out;
    while (q.IsNotEmpty())
        out.push_back(q.Pop());
    return out;
}

static_assert(!std::is_convertible_v<Queue<unsigned>*, SerializableObject*>,
              "a queue must not offer the raw serial form of its slot array");

TEST(Queue, NewQueueHasNoArray)
{
    Queue<unsigned, Strategy::Primitive> q;
    EXPECT_EQ(q.Capacity(), 0u);
    EXPECT_EQ(q.Count(), 0u);
    EXPECT_TRUE(q.IsEmpty());
    EXPECT_FALSE(q.IsNotEmpty());
}

TEST(Queue, GrowthSteps)
{
    // Capacity after each append: 2 slots hold one element, 4 hold three, 8 hold seven.
    const std::uint64_t expected[] = {2, 4, 4, 8, 8, 8, 8, 16};
    Queue<unsigned, Strategy::Primitive> q;
    for (unsigned i = 0; i < 8; ++i) {
        q.Append() = i;
        EXPECT_EQ(q.Capacity(), expected[i]) << "after append " << i + 1;
        EXPECT_EQ(q.Count(), i + 1u);
    }
    std::vector<unsigned> want{0, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(Drain(q), want);
}

TEST(Queue, AppendedSlotStartsDefault)
{
    Queue<int, Strategy::Copy> q;
    q.Append() = 5;
    q.Pop();
    EXPECT_EQ(q.Append(), 0);
}

/// A queue of capacity 8 with head at slot 6 and tail at slot 2 holding 10, 11, 12, 13.
Queue<unsigned, Strategy::Primitive>& WrappedQueue(Queue<unsigned, Strategy::Primitive>& q)
{
    for (unsigned i = 0; i < 4; ++i)
        q.Append() = 100 + i; // capacity 8, tail 4
    for (int i = 0; i < 4; ++i)
        q.EraseFirst(); // head 4
    q.Append() = 200;
    q.Append() = 201; // tail 6
    q.Pop();
    q.Pop(); // head 6
    for (unsigned i = 0; i < 4; ++i)
        q.Append() = 10 + i; // tail wraps: 7, 0, 1, 2
    return q;
}

TEST(Queue, CountAcrossTheWrap)
{
    Queue<unsigned, Strategy::Primitive> q;
    WrappedQueue(q);
    EXPECT_EQ(q.Capacity(), 8u);
    EXPECT_EQ(q.HeadIndex(), 6u);
    EXPECT_EQ(q.TailIndex(), 2u);
    EXPECT_EQ(q.Count(), 4u);
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(q[i], 10 + i);
}

TEST(Queue, GrowthOfWrappedQueueKeepsOrder)
{
    Queue<unsigned, Strategy::Primitive> q;
    WrappedQueue(q);
    for (unsigned i = 4; i < 7; ++i)
        q.Append() = 10 + i; // 7 elements: full
    EXPECT_EQ(q.Capacity(), 8u);
    q.Append() = 17; // grows
    EXPECT_EQ(q.Capacity(), 16u);
    EXPECT_EQ(q.HeadIndex(), 0u); // the oldest element now lies at the array start
    EXPECT_EQ(q.TailIndex(), 8u);
    EXPECT_EQ(q.First(), 10u);
    std::vector<unsigned> want{10, 11, 12, 13, 14, 15, 16, 17};
    EXPECT_EQ(Drain(q), want);
}

TEST(Queue, SwapExchangesWrappedQueuesWithTheirOrder)
{
    Queue<unsigned, Strategy::Primitive> a;
    WrappedQueue(a);
    Queue<unsigned, Strategy::Primitive> b;
    b.Append() = 99;
    a.swap(b);
    EXPECT_EQ(b.Count(), 4u);
    EXPECT_EQ(b.HeadIndex(), 6u);
    EXPECT_EQ(a.Count(), 1u);
    std::vector<unsigned> wantB{10, 11, 12, 13};
    EXPECT_EQ(Drain(b), wantB);
    a.Append() = 100; // the swapped-in queue still grows from its own slots
    std::vector<unsigned> wantA{99, 100};
    EXPECT_EQ(Drain(a), wantA);
    Queue<unsigned, Strategy::Primitive> empty;
    empty.swap(a);
    EXPECT_EQ(empty.Capacity(), 4u);
    EXPECT_EQ(a.Capacity(), 0u);
}

TEST(Queue, EmptyRemovalsChangeNothing)
{
    Queue<Tracked, Strategy::Copy> q;
    EXPECT_EQ(q.Pop().value, 0);
    q.EraseFirst();
    EXPECT_EQ(q.Count(), 0u);
    EXPECT_EQ(q.Capacity(), 0u);
    q.Append().value = 3;
    q.Pop();
    const std::uint64_t capacity = q.Capacity();
    EXPECT_EQ(q.Pop().value, 0);
    q.EraseFirst();
    EXPECT_EQ(q.Capacity(), capacity);
    EXPECT_TRUE(q.IsEmpty());
}

TEST(Queue, DestroyingReleasesLiveValuesOnce)
{
    ASSERT_EQ(Tracked::alive, 0);
    {
        Queue<Tracked, Strategy::Copy> q;
        for (int i = 0; i < 11; ++i)
            q.Append().value = i; // grows 2, 4, 8, 16 on the way
        q.EraseFirst();
        q.Pop();
        EXPECT_EQ(Tracked::alive, 9);
    }
    EXPECT_EQ(Tracked::alive, 0);
}

TEST(Queue, SharedPointersUnderSwapStrategy)
{
    auto a = std::make_shared<int>(1);
    {
        Queue<std::shared_ptr<int>, Strategy::Swap> q;
        for (int i = 0; i < 6; ++i)
            q.Append() = a; // growth swaps values across
        EXPECT_EQ(a.use_count(), 7);
        std::shared_ptr<int> first = q.Pop();
        EXPECT_EQ(first.get(), a.get());
        EXPECT_EQ(a.use_count(), 7);
    }
    EXPECT_EQ(a.use_count(), 1);
}

TEST(Queue, StringsUnderAdoptStrategy)
{
    Queue<StringA, Strategy::Adopt> q;
    for (int i = 0; i < 9; ++i)
        q.Append(StringA(i));
    for (int i = 0; i < 9; ++i)
        EXPECT_TRUE(q.Pop() == StringA(i)) << i;
    EXPECT_TRUE(q.IsEmpty());
}

/// A value whose copy or default construction fails on demand, as an allocation would.
struct Fragile {
    static inline int copiesLeft = -1;        // copies before one throws; -1 never
    static inline int constructionsLeft = -1; // default constructions before one throws
    std::shared_ptr<int> held;
    Fragile() { Tick(constructionsLeft); }
    explicit Fragile(std::shared_ptr<int> p) : held(std::move(p)) {}
    Fragile(const Fragile& o) : held(o.held) { Tick(copiesLeft); }
    Fragile& operator=(const Fragile& o) = default;
    void swap(Fragile& o) { held.swap(o.held); }
    static void Tick(int& left)
    {
        if (left >= 0 && left-- == 0)
            throw std::bad_alloc();
    }
};

template <class S> class QueueFailedGrowth : public ::testing::Test {
protected:
    void TearDown() override { Fragile::copiesLeft = Fragile::constructionsLeft = -1; }
};
using CarryingStrategies = ::testing::Types<Strategy::Copy, Strategy::Swap>;
TYPED_TEST_SUITE(QueueFailedGrowth, CarryingStrategies);

TYPED_TEST(QueueFailedGrowth, LeavesTheQueueUnchanged)
{
    std::vector<std::shared_ptr<int>> values;
    Queue<Fragile, TypeParam> q;
    for (int i = 0; i < 3; ++i) { // capacity 4, full
        values.push_back(std::make_shared<int>(i));
        q.Append().held = values.back();
    }
    ASSERT_EQ(q.Capacity(), 4u);
    // Copies fail at the copy, swaps at the default construction of the third new slot value.
    if constexpr (TypeParam::isCopy)
        Fragile::copiesLeft = 2;
    else
        Fragile::constructionsLeft = 2;
    EXPECT_THROW(q.Append(), std::bad_alloc);
    Fragile::copiesLeft = Fragile::constructionsLeft = -1;
    EXPECT_EQ(q.Capacity(), 4u);
    ASSERT_EQ(q.Count(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(q[i].held.get(), values[i].get()) << i;
        EXPECT_EQ(values[i].use_count(), 2) << i;
    }
    q.Append();
    EXPECT_EQ(q.Capacity(), 8u);
    EXPECT_EQ(q.First().held.get(), values[0].get());
}

TEST(Queue, AppendingOwnElementWhileFull)
{
    Queue<StringA, Strategy::Copy> q;
    q.Append(StringA("first"));
    q.Append(StringA("second"));
    q.Append(StringA("third")); // capacity 4, full: the next append grows
    q.Append(q.First());
    EXPECT_EQ(q.Capacity(), 8u);
    ASSERT_EQ(q.Count(), 4u);
    EXPECT_TRUE(q[3] == "first");
}

TEST(Queue, InterleavedTrafficMatchesReference)
{
    Queue<unsigned long long, Strategy::Primitive> q;
    std::vector<unsigned long long> ref;
    std::size_t front = 0;
    unsigned long long next = 1;
    std::uint32_t rng = 12345;
    for (int step = 0; step < 5000; ++step) {
        rng = rng * 1103515245u + 12345u;
        if ((rng >> 16) % 3 != 0) {
            q.Append() = next;
            ref.push_back(next++);
        } else if (front < ref.size()) {
            ASSERT_EQ(q.Pop(), ref[front++]);
        }
        ASSERT_EQ(q.Count(), ref.size() - front);
        ASSERT_LT(q.Count(), q.Capacity() == 0 ? 1 : q.Capacity());
    }
}

} // namespace

} // namespace QueueCases
