// Tests of the null-terminated pointer vectors.
#include <gtest/gtest.h>

#include <vector>

#include "include/container/vector.h"

namespace {

// The vectors store only addresses; depth gives the tests something to read through them.
struct Context {
    int depth = 0;
};

TEST(ReferenceVector, AppendKeepsANullAfterTheLastAndDoublesWhenTheLastSlotIsUsed)
{
    List::ReferenceVector<Context> stack;
    EXPECT_EQ(stack.Capacity(), 2u);
    EXPECT_EQ(stack.pointer()[0], nullptr);
    Context contexts[9];
    // Capacity after each append. The second element takes the last slot of 2, so the storage
    // grows to 4 to make room for the null; the fourth makes it 8 and the eighth 16.
    std::vector<std::uint64_t> capacities;
    for (int i = 0; i < 9; ++i) {
        contexts[i].depth = i;
        EXPECT_EQ(stack.Append(&contexts[i]), &contexts[i]);
        capacities.push_back(stack.Capacity());
        EXPECT_EQ(stack.pointer()[stack.Count()], nullptr) << "terminated after " << i;
    }
    // One slot always holds the terminating null: filling the storage's last slot doubles it.
    EXPECT_EQ(capacities, (std::vector<std::uint64_t>{2, 4, 4, 8, 8, 8, 8, 16, 16}));
    ASSERT_EQ(stack.Count(), 9u);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(stack[i]->depth, i);
    EXPECT_EQ(stack.Last(), &contexts[8]);
}

TEST(ReferenceVector, PopRemovesTheLastAndTerminates)
{
    List::ReferenceVector<Context> stack;
    Context a, b;
    stack.Append(&a);
    stack.Append(&b);
    EXPECT_EQ(stack.Pop(), &b);
    EXPECT_EQ(stack.Count(), 1u);
    EXPECT_EQ(stack.pointer()[1], nullptr);
    EXPECT_EQ(stack.Last(), &a);
    EXPECT_EQ(stack.Pop(), &a);
    EXPECT_TRUE(stack.IsEmpty());
    // An empty vector answers Pop and Last with null instead of failing, so a caller can drain it
    // until null comes back.
    EXPECT_EQ(stack.Pop(), nullptr);
    EXPECT_EQ(stack.Last(), nullptr);
}

TEST(ReferenceVector, ClearKeepsSmallStorageAndReplacesLargeStorage)
{
    Context contexts[8];
    // Capacities 2 and 4 survive Clear, while 8 and 16 fall back to the initial 2. Four appended
    // elements are the first case on the other side, since the fourth already doubles the storage
    // to 8.
    const struct {
        int appended;
        std::uint64_t capacityBefore;
        std::uint64_t capacityAfter;
    } cases[] = {{0, 2, 2}, {1, 2, 2}, {2, 4, 4}, {3, 4, 4}, {4, 8, 2}, {8, 16, 2}};
    for (const auto& c : cases) {
        List::ReferenceVector<Context> stack;
        for (int i = 0; i < c.appended; ++i)
            stack.Append(&contexts[i]);
        ASSERT_EQ(stack.Capacity(), c.capacityBefore) << c.appended;
        // Kept only to compare addresses. Once large storage has been replaced this pointer is
        // stale and must not be read through.
        const Context* const* before = stack.pointer();
        stack.Clear();
        EXPECT_EQ(stack.Capacity(), c.capacityAfter) << c.appended;
        EXPECT_EQ(stack.Count(), 0u);
        EXPECT_EQ(stack.pointer()[0], nullptr);
        if (c.capacityBefore < 5) {
            EXPECT_EQ(stack.pointer(), before) << "small storage is kept";
        }
        // Whether the storage was kept or replaced, it must take new elements from index 0 again.
        stack.Append(&contexts[0]);
        EXPECT_EQ(stack[0], &contexts[0]);
    }
    EXPECT_EQ(contexts[3].depth, 0) << "the objects pointed to are not touched";
}

} // namespace

namespace {

TEST(ReferenceVector, RemoveTakesTheFirstOccurrenceAndClosesTheGap)
{
    List::ReferenceVector<Context> list;
    Context a, b, c;
    // b goes in twice, at indexes 1 and 3. Removing it once must leave a, c, b with the order
    // unchanged, and the null has to move down to index 3.
    for (Context* p : {&a, &b, &c, &b})
        list.Append(p);
    EXPECT_TRUE(list.Remove(&b));
    ASSERT_EQ(list.Count(), 3u);
    EXPECT_EQ(list[0], &a);
    EXPECT_EQ(list[1], &c);
    EXPECT_EQ(list[2], &b);
    EXPECT_EQ(list.pointer()[3], nullptr);
    Context stranger;
    EXPECT_FALSE(list.Remove(&stranger));
    EXPECT_EQ(list.Count(), 3u);
    // These three removals hit the last, the first and the only remaining element in turn.
    EXPECT_TRUE(list.Remove(&b));
    EXPECT_TRUE(list.Remove(&a));
    EXPECT_TRUE(list.Remove(&c));
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.pointer()[0], nullptr);
}

} // namespace
