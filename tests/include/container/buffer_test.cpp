// Tests of the growable buffers: growth sequences, strategies, erasing and failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "include/container/buffer.h"
#include "include/string/str_class.h"

namespace {

using Container::BasicBuffer;
using Container::Buffer;
using Container::Buffer0;

/// An element that counts live instances, to see what the buffer constructs and destroys.
struct Live {
    // Shared by the whole program, so a test sets it to 0 before it counts. Copy construction
    // raises it as well, otherwise a copied element would be destroyed without ever having been
    // counted.
    static inline int alive = 0;
    int value;
    // Temporaries count too: in Append(Live(i)) the argument adds one and drops it again at the
    // end of the statement, so a check on a line of its own sees only the elements in the buffer.
    Live(int v = 0) : value(v) { ++alive; }
    Live(const Live& other) : value(other.value) { ++alive; }
    // Assignment leaves the counter alone because it neither creates nor ends an object. Shifting
    // elements by assignment is therefore invisible; only a destroyed slot lowers the count.
    Live& operator=(const Live&) = default;
    ~Live() { --alive; }
    bool operator==(const Live& other) const { return value == other.value; }
};

TEST(BufferGrowth, AppendsDoubleTheCapacityFromFour)
{
    Buffer0<int> buffer;
    EXPECT_EQ(buffer.Capacity(), 0u);
    EXPECT_EQ(buffer.pointer(), nullptr);
    std::vector<std::uint64_t> capacities;
    for (int i = 0; i < 40; ++i) {
        buffer.Append(i);
        // Records a capacity only when it changes. Growth falls on the appends that find the block
        // full, at i = 0, 4, 8, 16 and 32.
        if (capacities.empty() || capacities.back() != buffer.Capacity())
            capacities.push_back(buffer.Capacity());
    }
    EXPECT_EQ(capacities, (std::vector<std::uint64_t>{4, 8, 16, 32, 64}));
    ASSERT_EQ(buffer.Count(), 40u);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(buffer[i], i);
}

TEST(BufferGrowth, SizedBuffersStartWithTheirBlock)
{
    Buffer<char, 128> text;
    EXPECT_EQ(text.Capacity(), 128u);
    EXPECT_EQ(text.Count(), 0u);
    EXPECT_TRUE(text.IsEmpty());
    // One element more than the block holds: the 129th append finds all 128 slots taken and
    // doubles them.
    for (int i = 0; i < 129; ++i)
        text.Append('x');
    EXPECT_EQ(text.Capacity(), 256u);

    // Doubling starts from the given size and is not rounded to a power of two, so a block of 3
    // becomes 6 on the fourth append.
    BasicBuffer<int> sized(3);
    EXPECT_EQ(sized.Capacity(), 3u);
    for (int i = 0; i < 4; ++i)
        sized.Append(i);
    EXPECT_EQ(sized.Capacity(), 6u);
}

TEST(BufferGrowth, ReserveDoublesUntilTheRoomFits)
{
    // The capacity starts at 4 and doubles until filled + reserve fits. For {5, 100} the five
    // appends have already made it 8, and 105 slots then need 16, 32, 64, 128. An exact fit such
    // as 3 + 1 does not grow.
    const struct {
        int filled;             // elements appended first
        std::uint64_t reserve;  // room asked for
        std::uint64_t capacity; // capacity afterwards
    } cases[] = {
        {0, 0, 4},   // a buffer without block gets 4 slots even for nothing
        {0, 3, 4},
        {0, 5, 8},
        {4, 5, 16},  // full at 4: room for 9
        {4, 0, 4},
        {3, 1, 4},
        {5, 100, 128},
    };
    for (const auto& c : cases) {
        Buffer0<int> buffer;
        for (int i = 0; i < c.filled; ++i)
            buffer.Append(i);
        buffer.Reserve(c.reserve);
        EXPECT_EQ(buffer.Capacity(), c.capacity) << c.filled << " + " << c.reserve;
        ASSERT_EQ(buffer.Count(), static_cast<std::uint64_t>(c.filled));
        for (int i = 0; i < c.filled; ++i)
            EXPECT_EQ(buffer[i], i);
    }
}

TEST(BufferGrowth, AppendRangeCopiesInOrderAndMayReadItself)
{
    Buffer0<int> buffer;
    const int values[] = {1, 2, 3, 4, 5};
    buffer.AppendRange(values, 5);
    EXPECT_EQ(buffer.Capacity(), 8u);
    buffer.AppendRange(buffer.pointer(), 5); // the source moves with the growth
    ASSERT_EQ(buffer.Count(), 10u);
    EXPECT_EQ(buffer.Capacity(), 16u);
    // The five values must appear twice in a row: index 7 expects 7 % 5 + 1 = 3, the same as index
    // 2.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(buffer[i], i % 5 + 1);
    // A null source is accepted together with a count of zero.
    buffer.AppendRange(nullptr, 0);
    EXPECT_EQ(buffer.Count(), 10u);

    Buffer0<StringA> strings;
    strings.Append(StringA("a"));
    strings.Append(strings[0]); // an element of the buffer itself, appended while it grows
    // The count goes from 2 to 6. The third pass needs a fifth slot and outgrows the block of 4
    // while its argument still refers to an element in that block.
    for (int i = 0; i < 4; ++i)
        strings.Append(strings[0]);
    ASSERT_EQ(strings.Count(), 6u);
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(strings[i] == "a");

    // An element of the buffer itself handed over as a temporary while the buffer grows.
    Buffer0<StringA, Strategy::Adopt> adopted;
    // Fills the first block exactly, so that the next append has to grow.
    for (int i = 0; i < 4; ++i)
        adopted.Append(StringA("a fairly long word that lives on the heap"));
    adopted.Append(std::move(adopted[1]));
    ASSERT_EQ(adopted.Count(), 5u);
    EXPECT_TRUE(adopted[4] == "a fairly long word that lives on the heap");
    EXPECT_TRUE(adopted[1].IsEmpty()) << "the source is left empty";
    Buffer0<StringA> copied;
    for (int i = 0; i < 4; ++i)
        copied.Append(StringA("copied"));
    copied.Append(std::move(copied[3]));
    ASSERT_EQ(copied.Count(), 5u);
    EXPECT_TRUE(copied[4] == "copied");
    EXPECT_TRUE(copied[3] == "copied") << "the Copy strategy leaves its source as it was";
}

TEST(BufferStrategies, AppendCopiesOrTakesByStrategy)
{
    StringA source("kept");
    Buffer0<StringA> copies;
    copies.Append(source);
    EXPECT_TRUE(source == "kept");
    EXPECT_TRUE(copies[0] == "kept");

    Buffer0<StringA, Strategy::Adopt> adopted;
    StringA taken("taken");
    // Remembered before the append, because comparing addresses is what tells a handed-over block
    // from an equal copy.
    const char* block = taken.data;
    adopted.Append(taken);
    EXPECT_TRUE(taken.IsEmpty());
    EXPECT_EQ(adopted[0].data, block) << "the character block was handed over";
    // Eleven elements in the end, so the first one is carried through two growths, 4 to 8 and 8 to
    // 16.
    for (int i = 0; i < 10; ++i)
        adopted.Append(StringA("more"));
    EXPECT_EQ(adopted[0].data, block) << "growth carries blocks over, it does not copy them";

    Buffer0<std::shared_ptr<int>, Strategy::Swap> shared;
    auto one = std::make_shared<int>(1);
    shared.Append(one);
    EXPECT_EQ(one, nullptr);
    EXPECT_EQ(*shared[0], 1);
    const auto constant = std::make_shared<int>(2);
    shared.Append(constant); // a const value is copied
    EXPECT_EQ(constant.use_count(), 2);

    Buffer0<void*, Strategy::Primitive> pointers;
    // The addresses are only compared, never dereferenced. Nine of them take the block through 4
    // and 8 to 16.
    for (int i = 0; i < 9; ++i)
        pointers.Append(reinterpret_cast<void*>(static_cast<std::uintptr_t>(i + 1)));
    EXPECT_EQ(pointers[8], reinterpret_cast<void*>(9));
}

TEST(BufferErase, KeepsTheOrderAndDestroysTheVacatedSlot)
{
    Live::alive = 0;
    {
        Buffer0<Live> buffer;
        for (int i = 0; i < 5; ++i)
            buffer.Append(Live(i));
        EXPECT_EQ(Live::alive, 5);
        // The values 0 1 2 3 4 become 0 2 3 4: those behind the gap move down by one and the last
        // slot is destroyed.
        buffer.Erase(1);
        ASSERT_EQ(buffer.Count(), 4u);
        EXPECT_EQ(Live::alive, 4);
        EXPECT_EQ(buffer[0].value, 0);
        EXPECT_EQ(buffer[1].value, 2);
        EXPECT_EQ(buffer[3].value, 4);
        buffer.Erase(3); // the last one: only end moves
        EXPECT_EQ(buffer.Count(), 3u);
        EXPECT_EQ(Live::alive, 3);
        buffer.Erase(3); // at Count(): nothing
        buffer.Erase(99);
        EXPECT_EQ(buffer.Count(), 3u);

        EXPECT_TRUE(buffer.Contains(Live(2)));
        EXPECT_FALSE(buffer.Contains(Live(4)));
        EXPECT_TRUE(buffer.FindAndErase(Live(0)));
        EXPECT_FALSE(buffer.FindAndErase(Live(0)));
        ASSERT_EQ(buffer.Count(), 2u);
        EXPECT_EQ(buffer[0].value, 2);

        const std::uint64_t capacity = buffer.Capacity();
        buffer.Clear();
        EXPECT_EQ(Live::alive, 0);
        EXPECT_TRUE(buffer.IsEmpty());
        EXPECT_EQ(buffer.Capacity(), capacity) << "Clear keeps the block";
        // Leaves one element alive on purpose, so that the end of the scope has something to
        // destroy.
        buffer.Append(Live(7));
    }
    EXPECT_EQ(Live::alive, 0) << "the destructor destroys what is left";
}

TEST(BufferErase, SwapStrategyCarriesTheRemovedValueToTheEnd)
{
    Buffer0<std::shared_ptr<int>, Strategy::Swap> buffer;
    auto first = std::make_shared<int>(1);
    std::weak_ptr<int> watch = first;
    // From here the buffer holds the only owning pointer, so the watch can expire only when the
    // buffer lets go of it.
    buffer.Append(std::move(first));
    buffer.Append(std::make_shared<int>(2));
    buffer.Append(std::make_shared<int>(3));
    buffer.Erase(0);
    EXPECT_TRUE(watch.expired()) << "released with the vacated last slot";
    ASSERT_EQ(buffer.Count(), 2u);
    EXPECT_EQ(*buffer[0], 2);
    EXPECT_EQ(*buffer[1], 3);
}

TEST(BufferSetSize, PlainBuffersHoldExactlyN)
{
    Buffer0<std::uint32_t> buffer;
    // SetSize allocates exactly what is asked for, where appending five elements would have led to
    // 8.
    buffer.SetSize(5);
    EXPECT_EQ(buffer.Count(), 5u);
    EXPECT_EQ(buffer.Capacity(), 5u);
    const std::uint32_t* block = buffer.pointer();
    buffer.Clear();
    buffer.SetSize(5); // same capacity: only end moves
    EXPECT_EQ(buffer.pointer(), block);
    EXPECT_EQ(buffer.Count(), 5u);
    // A different capacity means a new block, even when the old one would be large enough, so
    // pointers taken earlier must not be used after this.
    buffer.SetSize(2);
    EXPECT_EQ(buffer.Capacity(), 2u);
    buffer.SetSize(0);
    EXPECT_EQ(buffer.pointer(), nullptr);
}

TEST(BufferFailures, ImpossibleRequestsThrowAndLeaveTheBufferEmpty)
{
    Buffer0<int> buffer;
    for (int i = 0; i < 5; ++i)
        buffer.Append(i);
    try {
        // Five elements plus 2^62 do not fit in 2^62 slots, and the next doubling would be 2^63.
        buffer.Reserve(1ull << 62); // doubling runs past the signed 64-bit range
        FAIL() << "no exception";
    } catch (const std::bad_alloc& e) {
        EXPECT_STREQ(e.what(), "bad allocation");
    }
    // A failed request does not keep the old contents: the five elements are gone, and a caller
    // that catches the exception continues with an empty buffer.
    EXPECT_EQ(buffer.pointer(), nullptr);
    EXPECT_EQ(buffer.Count(), 0u);
    EXPECT_EQ(buffer.Capacity(), 0u);
    buffer.Append(1); // usable again
    EXPECT_EQ(buffer.Capacity(), 4u);

    // With one element present the sum 1 + (2^64 - 1) wraps to 0, which must not pass for a
    // request that already fits.
    EXPECT_THROW(buffer.Reserve(~0ull), std::bad_alloc);
    EXPECT_EQ(buffer.pointer(), nullptr);
    EXPECT_THROW(BasicBuffer<int>::AllocateBlock(1ull << 62), std::bad_alloc); // bytes wrap 64 bits
    EXPECT_EQ(BasicBuffer<int>::AllocateBlock(0), nullptr);
    // 2^61 elements of 8 bytes are 2^64 bytes, which wraps to 0 in 64 bits.
    EXPECT_THROW(BasicBuffer<std::uint64_t>(1ull << 61), std::bad_alloc);

    Buffer0<std::uint64_t> plain;
    plain.SetSize(3);
    EXPECT_THROW(plain.SetSize(1ull << 61), std::bad_alloc);
    EXPECT_EQ(plain.pointer(), nullptr);
    EXPECT_EQ(plain.Count(), 0u);

    Live::alive = 0;
    {
        Buffer0<Live> lives;
        lives.Append(Live(1));
        // One less than the request above: 1 + (2^64 - 2) does not wrap, so here the doubling
        // itself has to fail.
        EXPECT_THROW(lives.Reserve(~0ull - 1), std::bad_alloc);
        EXPECT_EQ(Live::alive, 0) << "the old elements were destroyed, not leaked";
    }
}

TEST(BufferCopies, CopyAndMoveConstruction)
{
    Buffer0<StringA> a;
    a.Append(StringA("x"));
    a.Append(StringA("y"));
    Buffer0<StringA> b(a);
    ASSERT_EQ(b.Count(), 2u);
    EXPECT_TRUE(b[1] == "y");
    Buffer0<StringA> c(std::move(a));
    EXPECT_EQ(a.pointer(), nullptr);
    EXPECT_TRUE(c[0] == "x");
    // The target already holds two elements; they are replaced, not added to, so the count stays
    // 2.
    b = c;
    EXPECT_EQ(b.Count(), 2u);
    c = std::move(b);
    EXPECT_EQ(c.Count(), 2u);
    EXPECT_TRUE(c.Last() == "y");
}

} // namespace

namespace {
/// The elements a range loop visits, through a const view of the buffer.
template <class B> std::vector<int> Visited(const B& buffer)
{
    std::vector<int> seen;
    for (const auto& x : buffer)
        seen.push_back(static_cast<int>(x));
    return seen;
}
} // namespace

TEST(BufferRangeLoops, EveryBufferVisitsItsLiveElementsInOrder)
{
    BasicBuffer<int> basic;
    Buffer<int, 8> sized;
    Buffer0<int, Strategy::Swap> empty;
    EXPECT_TRUE(Visited(basic).empty()); // no block: begin and end are both null
    EXPECT_TRUE(Visited(empty).empty());
    // Five elements make the first buffer grow from 4 to 8, while the sized one stays within its
    // initial 8 slots.
    for (int i = 0; i < 5; ++i) { // past the first growth of 4
        basic.Append(i);
        sized.Append(10 + i);
    }
    for (int& x : basic) // a changing loop reaches the elements themselves
        x *= 2;
    EXPECT_EQ(Visited(basic), (std::vector<int>{0, 2, 4, 6, 8}));
    EXPECT_EQ(Visited(sized), (std::vector<int>{10, 11, 12, 13, 14}));
    // The range must end at the last live element, not at the end of the block: the slot vacated
    // by the shift is no longer visited.
    sized.Erase(0);
    EXPECT_EQ(Visited(sized), (std::vector<int>{11, 12, 13, 14}));
}
