// Tests of the heap arrays: storage, assignment by strategy, and the serial forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "include/container/array.h"
#include "include/general/system.h"
#include "include/interface/byte_stream.h"
#include "include/interface/mem_stream.h"
#include "include/string/str_class.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

/// An element with a destructor that counts its constructions and destructions.
struct Counted {
    static inline int constructed = 0;
    static inline int destroyed = 0;
    // The counters are shared by all tests in the program, so each test that compares them resets
    // them first. Equal totals at the end mean that no element was leaked or destroyed twice.
    static void Reset() { constructed = destroyed = 0; }
    int value = 7;
    Counted() { ++constructed; }
    Counted(const Counted& other) : value(other.value) { ++constructed; }
    // Assignment is not counted because it neither creates nor ends an element.
    Counted& operator=(const Counted&) = default;
    ~Counted() { ++destroyed; }
};

/// A plain element (trivially destructible, written raw) whose constructor counts.
struct Tracked {
    static inline int constructed = 0;
    std::uint32_t v;
    // Counting in the constructor lets the oversize tests see whether a block was built at all.
    // The type has no destructor of its own and so still takes the raw serial form.
    Tracked() : v(0) { ++constructed; }
};

/// A fixed-size serialisable element: 4 bytes, no size information.
struct Cell4 : SerializableObject {
    static inline int constructed = 0;
    std::uint32_t v = 0;
    Cell4() { ++constructed; }
    Cell4(const Cell4& other) : SerializableObject(), v(other.v) { ++constructed; }
    Cell4& operator=(const Cell4&) = default;
    serial_size_t GetSerialSize(bool) const override { return 4; }
    bool Serialize(IWriteStream& out, bool) const override { return out.Write(&v, 4); }
    bool Deserialize(IReadStream& in, serial_size_t) override { return in.Read(&v, 4); }
    // A fixed size lets the array leave out its count and work it out from the byte size: 12 bytes
    // are three cells.
    bool HasFixedSerialSize() const override { return true; }
};

/// A plain record with padding between its fields (1 + 3 padding + 4 bytes).
struct Padded {
    std::uint8_t a;
    std::uint32_t b;
};

/// The size of one voxel world column record.
struct Column96 {
    std::uint32_t words[24];
};
// The round trip test computes byte counts as columns * 96, which would be wrong if the record
// changed its size.
static_assert(sizeof(Column96) == 96);

// Collects the serial form for comparison. A refused write is reported as a failure but does not
// stop the test, and the bytes written so far are returned.
template <class A> Bytes SerialBytes(const A& array, bool exportSize)
{
    ByteStream out;
    EXPECT_TRUE(array.Serialize(out, exportSize));
    return Bytes(out.Begin(), out.Cursor());
}

// Produces the expected count code through the stream's own WriteSize, so the tests compare the
// array's prefix with what the stream would write for the same number.
Bytes CountCode(std::uint32_t n)
{
    ByteStream out;
    out.WriteSize(n);
    return Bytes(out.Begin(), out.Cursor());
}

// ---------------------------------------------------------------- storage

TEST(ArrayStorage, DefaultAndSizedConstruction)
{
    Array<unsigned int> none;
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_EQ(none.pointer(), nullptr);

    // A count of zero gives no block at all, so the pointer is null just as for a
    // default-constructed array.
    Array<unsigned int> zero(0);
    EXPECT_EQ(zero.pointer(), nullptr);

    Array<unsigned int> three(3);
    ASSERT_EQ(three.Count(), 3u);
    EXPECT_EQ(three.GetLength(), 3u);
    EXPECT_EQ(three.GetContentSize(), 12u);
    EXPECT_TRUE(three.IsNotEmpty());
    for (unsigned v : three)
        EXPECT_EQ(v, 0u) << "plain elements start as zeros";

    Array<Padded> records(2);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(records.pointer());
    // Two records of 8 bytes each. The padding matters because plain elements are written as they
    // lie in memory, so undefined bytes would make equal arrays differ in their serial form.
    EXPECT_EQ(Bytes(raw, raw + 16), Bytes(16, 0)) << "padding bytes are defined zeros";
}

/// A plain record whose constructor writes a non-zero value.
struct Sevens {
    Sevens() { std::memset(bytes, 7, sizeof bytes); }
    std::uint8_t bytes[5];
};

TEST(ArrayStorage, ZeroBytesBlocksSkipTheConstructor)
{
    // The same type is built both ways, since zeros alone would prove little without showing that
    // the constructor normally writes sevens. Three elements of 5 bytes give the 15 bytes
    // compared.
    const Array<Sevens> built(3);
    const Array<Sevens> zeroed(3, ZeroBytes{});
    ASSERT_EQ(zeroed.Count(), 3u);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(zeroed.pointer());
    EXPECT_EQ(Bytes(raw, raw + 15), Bytes(15, 0));
    EXPECT_EQ(built[2].bytes[4], 7);
    EXPECT_EQ(Array<Sevens>(0, ZeroBytes{}).pointer(), nullptr);
}

TEST(ArrayStorage, SetSizeKeepsTheBlockForTheSameCountOrAllOnes)
{
    Array<unsigned int> a(3);
    a[1] = 42;
    unsigned int* block = a.pointer();
    a.SetSize(3);
    // A count of all ones means "leave the size as it is" and is not taken as a request for a huge
    // block. The unchanged pointer and the 42 show that neither call touched the elements.
    a.SetSize(0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(a.pointer(), block);
    EXPECT_EQ(a[1], 42u);

    // A different count replaces the block, and the new elements start afresh. Callers that need
    // the old values must copy them first.
    a.SetSize(5);
    EXPECT_EQ(a.Count(), 5u);
    EXPECT_EQ(a[1], 0u) << "content is not kept";

    a.SetSize(0);
    EXPECT_EQ(a.Count(), 0u);
    EXPECT_EQ(a.pointer(), nullptr);
}

/// A plain element whose constructor notes what the watched array's element pointer holds.
struct PointerWatcher {
    static inline const ArrayData<PointerWatcher>* watched = nullptr;
    // Starts at 1, which is neither null nor the poison value, so a constructor that did not run
    // cannot be mistaken for either.
    static inline std::uintptr_t seen = 1;
    std::uint32_t v;
    // Looks at the array from inside the construction of its new elements, the one moment at which
    // the intermediate pointer value can be seen.
    PointerWatcher() : v(0) { seen = watched ? reinterpret_cast<std::uintptr_t>(watched->pointer()) : 1; }
};

TEST(ArrayStorage, PlainBlocksLeaveThePoisonValueWhileTheSuccessorIsBuilt)
{
    Array<PointerWatcher> a;
    PointerWatcher::watched = &a;
    // The array was empty, so its pointer is still null while the two elements are built. The
    // later calls release a block first and leave 0x8123 in the pointer until the new block is in
    // place.
    a.SetSize(2);
    EXPECT_EQ(PointerWatcher::seen, 0u) << "no block was released";
    a.SetSize(3);
    EXPECT_EQ(PointerWatcher::seen, 0x8123u);
    a.Reallocate(4);
    EXPECT_EQ(PointerWatcher::seen, 0x8123u);
    EXPECT_EQ(a.Count(), 4u);
    EXPECT_NE(reinterpret_cast<std::uintptr_t>(a.pointer()), 0x8123u);
    a.SetSize(0);
    EXPECT_EQ(a.pointer(), nullptr);
    // The array ends with this test, so the static pointer must not go on referring to it.
    PointerWatcher::watched = nullptr;
}

TEST(ArrayStorage, ElementsWithDestructorsAreBuiltAndDestroyedWithTheirBlock)
{
    Counted::Reset();
    {
        Array<Counted> a(4);
        // The totals run on through the test. SetSize(2) destroys 4 and builds 2, giving 6 built.
        // Reallocate(3) destroys those 2 and builds 3, giving 6 destroyed and 9 built. SetSize(0)
        // brings the destroyed total to 9.
        EXPECT_EQ(Counted::constructed, 4);
        EXPECT_EQ(a[3].value, 7);
        a.SetSize(2);
        EXPECT_EQ(Counted::destroyed, 4);
        EXPECT_EQ(Counted::constructed, 6);
        a.Reallocate(3);
        EXPECT_EQ(a.Count(), 3u);
        EXPECT_EQ(Counted::destroyed, 6);
        EXPECT_EQ(Counted::constructed, 9);
        a.SetSize(0);
        EXPECT_EQ(Counted::destroyed, 9);
        // Leaves one element alive, so that the array's destructor has something to destroy before
        // the totals are compared.
        a.SetSize(1);
    }
    EXPECT_EQ(Counted::constructed, Counted::destroyed);
}

TEST(ArrayStorage, UnrepresentableBlocksAreRefusedAndLeaveTheArrayEmpty)
{
    // 2^61 * 8 wraps 64 bits; 2^60 * 8 exceeds any address space. Neither reaches the allocator.
    for (std::uint64_t n : {1ull << 61, 1ull << 60, ~0ull - 1}) {
        Array<std::uint64_t> a(3);
        // The largest count tried is ~0 - 1, because ~0 itself keeps the current size. The old
        // block is already gone when the request is refused, so the array ends empty rather than
        // with its three elements.
        EXPECT_THROW(a.SetSize(n), std::bad_alloc) << n;
        EXPECT_EQ(a.Count(), 0u);
        EXPECT_EQ(a.pointer(), nullptr);
        a.SetSize(2); // still usable
        EXPECT_EQ(a.Count(), 2u);
    }
    Counted::Reset();
    {
        Array<Counted> c(2);
        // 2^62 elements of 4 bytes make 2^64, which wraps to 0. Without a check before the
        // multiplication this would look like a tiny request, and the constructors would run far
        // past the block.
        EXPECT_THROW(c.SetSize(1ull << 62), std::bad_alloc);
        EXPECT_EQ(c.Count(), 0u);
        EXPECT_THROW(c.Reallocate(1ull << 62), std::bad_alloc);
        EXPECT_EQ(c.Count(), 0u);
        EXPECT_EQ(c.pointer(), nullptr);
    }
    EXPECT_EQ(Counted::constructed, Counted::destroyed);
    // Here ~0 has no special meaning and is refused like any other impossible count. Zero elements
    // yield null without an allocation.
    EXPECT_THROW(ArrayData<Counted>::AllocateElements(~0ull), std::bad_alloc);
    EXPECT_EQ(ArrayData<Counted>::AllocateElements(0), nullptr);
    EXPECT_THROW(Array<std::uint64_t>(1ull << 62), std::bad_alloc);
}

// During shutdown the array's destructor leaves its block and elements alone. The child reports
// through its exit code: 0 if three elements were built and none destroyed. It leaves through
// _Exit, which runs no destructors of static objects.
TEST(ArrayStorageDeathTest, ShuttingDownReleasesNothing)
{
    // The flag is never cleared, so it is set only in a child process.
    EXPECT_EXIT(
        {
            Counted::Reset();
            System::shuttingDown = true;
            { Array<Counted> a(3); }
            std::_Exit(Counted::destroyed == 0 && Counted::constructed == 3 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------- assignment by strategy

TEST(ArrayAssignment, CopyStrategyCopiesElementWise)
{
    const unsigned int values[] = {1, 2, 3};
    Array<unsigned int> source(values, 3);
    Array<unsigned int> target(5);
    target = source;
    ASSERT_EQ(target.Count(), 3u);
    // Distinct blocks show a real copy, and the target's former five elements are replaced by
    // three.
    EXPECT_NE(target.pointer(), source.pointer());
    EXPECT_EQ(target[2], 3u);
    EXPECT_EQ(source.Count(), 3u);
    unsigned int* block = target.pointer();
    auto& self = target;
    // Assigning an array to itself must keep its block. Releasing the target first would destroy
    // the very elements that are to be copied.
    target = self;
    EXPECT_EQ(target.pointer(), block);

    Array<StringA> names(2);
    names[0] = "alpha";
    names[1] = "beta";
    Array<StringA> copy(names);
    // Changing the source after the copy shows that the two arrays do not share their text.
    names[0] = "changed";
    EXPECT_TRUE(copy[0] == "alpha");
    EXPECT_TRUE(copy[1] == "beta");
}

// Holds for both strategies that hand a block over: a plain assignment from a non-const array
// takes the source's block and empties the source. Code that uses such arrays must not expect the
// right-hand side to keep its content.
template <class S> void ExpectAssignmentTransfers()
{
    Array<unsigned int, S> source(4);
    source[3] = 9;
    unsigned int* block = source.pointer();
    Array<unsigned int, S> target(2);
    target = source;
    EXPECT_EQ(target.pointer(), block);
    EXPECT_EQ(target.Count(), 4u);
    EXPECT_EQ(target[3], 9u);
    // The source ends empty under Swap as well. It does not receive the two elements the target
    // held before, in contrast to the member swap.
    EXPECT_EQ(source.pointer(), nullptr);
    EXPECT_EQ(source.Count(), 0u);
    auto& itself = target;
    target = itself; // adopting itself does nothing
    EXPECT_EQ(target.pointer(), block);
    // The const reference selects the copying assignment, since a block cannot be taken from a
    // source that must not change. Both arrays end with four elements.
    const Array<unsigned int, S>& constant = target;
    Array<unsigned int, S> copied;
    copied = constant; // a const source can only be copied
    EXPECT_EQ(copied.Count(), 4u);
    EXPECT_EQ(target.Count(), 4u);
}

TEST(ArrayAssignment, AdoptAndSwapStrategiesHandTheBlockOver)
{
    ExpectAssignmentTransfers<Strategy::Adopt>();
    ExpectAssignmentTransfers<Strategy::Swap>();
}

TEST(ArrayAssignment, MovesAndExplicitAdoptionLeaveTheSourceEmpty)
{
    Array<unsigned int> a(3);
    unsigned int* block = a.pointer();
    Array<unsigned int> b(std::move(a));
    EXPECT_EQ(b.pointer(), block);
    EXPECT_EQ(a.Count(), 0u);
    Array<unsigned int> c;
    c.Adopt(b);
    EXPECT_EQ(c.pointer(), block);
    EXPECT_EQ(b.pointer(), nullptr);
    // Adopting itself must be recognised, or the array would release the block it is about to
    // take.
    c.Adopt(c);
    EXPECT_EQ(c.pointer(), block);
    Array<unsigned int> d(1);
    // An explicit swap trades both blocks, so c ends with the one element of d instead of being
    // emptied.
    d.swap(c);
    EXPECT_EQ(d.pointer(), block);
    EXPECT_EQ(c.Count(), 1u);
}

TEST(ArrayAssignment, FillAssignsEveryElement)
{
    Array<StringA> copies(3);
    copies.Fill(StringA("x"));
    for (const StringA& s : copies)
        EXPECT_TRUE(s == "x");

    Array<StringA, Strategy::Swap> swapped(2);
    const StringA value("shared");
    // The value is const, so it is copied into each element even though the strategy is Swap.
    // Taking it would fill the first element and leave nothing for the second.
    swapped.Fill(value);
    EXPECT_TRUE(swapped[1] == "shared");
    EXPECT_TRUE(value == "shared") << "the value itself is not taken";
}

// ---------------------------------------------------------------- raw serial form

TEST(ArraySerialRaw, SizesAndBytesOfThreeNumbers)
{
    Array<unsigned int> three(3);
    three[0] = 0x11223344;
    three[1] = 1;
    three[2] = 0xFFFFFFFF;
    // One byte of count code and 3 * 4 bytes of content. Without the flag the count is left out,
    // and a reader has to get it from the byte size.
    EXPECT_EQ(three.GetSerialSize(true), 13u);
    EXPECT_EQ(three.GetSerialSize(false), 12u);
    const Bytes content = {0x44, 0x33, 0x22, 0x11, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(SerialBytes(three, false), content) << "little-endian, as in memory";
    Bytes counted = {0x03};
    counted.insert(counted.end(), content.begin(), content.end());
    EXPECT_EQ(SerialBytes(three, true), counted);

    // With the size asked for, an empty array is a single zero byte. Without it the form has no
    // bytes at all.
    Array<unsigned int> empty;
    EXPECT_EQ(empty.GetSerialSize(true), 1u);
    EXPECT_EQ(empty.GetSerialSize(false), 0u);
    EXPECT_EQ(SerialBytes(empty, true), Bytes{0x00});
    EXPECT_EQ(SerialBytes(empty, false), Bytes{});
    // The size depends on the number of elements, so an array is not a fixed-size element, even
    // when its own elements are.
    EXPECT_FALSE(three.HasFixedSerialSize());
}

TEST(ArraySerialRaw, CountCodeLengthBoundaries)
{
    // The count code grows by a byte where 6, 14 and 22 bits are used up: 63 fits one byte, 64
    // needs two, 16384 three and 4194304 four. One-byte elements make the content size equal to
    // the count.
    const struct {
        std::uint64_t count;
        ISerializable::serial_size_t code;
    } cases[] = {{63, 1}, {64, 2}, {16383, 2}, {16384, 3}, {4194303, 3}, {4194304, 4}};
    for (const auto& c : cases) {
        Array<unsigned char> bytes(c.count);
        EXPECT_EQ(bytes.GetSerialSize(true), c.count + c.code) << c.count;
        EXPECT_EQ(bytes.GetSerialSize(false), c.count) << c.count;
        const Bytes form = SerialBytes(bytes, true);
        EXPECT_EQ(form.size(), c.count + c.code);
        EXPECT_EQ(Bytes(form.begin(), form.begin() + c.code), CountCode(static_cast<std::uint32_t>(c.count)));
    }
}

TEST(ArraySerialRaw, PaddingOfValueInitialisedRecordsIsWrittenAsZeros)
{
    Array<Padded> records(2);
    records[0].a = 0xAB;
    records[0].b = 0x01020304;
    // The second record's b is left alone, so its last four bytes must be the zeros it was built
    // with. In the first record, b appears low byte first after three zero padding bytes.
    records[1].a = 0xCD;
    const Bytes expected = {0xAB, 0, 0, 0, 0x04, 0x03, 0x02, 0x01, 0xCD, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(SerialBytes(records, false), expected);
}

TEST(ArraySerialRaw, EmbeddedSizesGiveWholeElements)
{
    const std::uint8_t bytes[16] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};
    const struct {
        ISerializable::serial_size_t embedded;
        std::uint64_t count;
        ISerializable::serial_size_t left;
    } cases[] = {{14, 3, 4}, {12, 3, 4}, {3, 0, 16}, {0, 0, 16}, {16, 4, 0}, {5, 1, 12}};
    // The count is the embedded size divided by 4, rounded down: 14 bytes give 3 elements and
    // leave 4 of the 16 unread. Sizes below 4 give an empty array and still succeed. The nine
    // elements present before are replaced in each case.
    for (const auto& c : cases) {
        MemReadStream in(bytes, bytes + 16);
        Array<int> a(9);
        ASSERT_TRUE(a.Deserialize(in, c.embedded)) << c.embedded;
        EXPECT_EQ(a.Count(), c.count) << c.embedded;
        EXPECT_EQ(in.GetRemaining(), c.left) << "bytes beyond the last whole element stay unread";
        if (c.count)
            EXPECT_EQ(a[c.count - 1], static_cast<int>(c.count));
        else
            EXPECT_EQ(a.pointer(), nullptr);
    }
}

TEST(ArraySerialRaw, FailsWhenTheStreamRefuses)
{
    Array<unsigned int> three(3);
    std::uint8_t buffer[12];
    // The buffer has room for the 12 content bytes but not for the count byte as well, so the
    // write of 13 bytes must fail.
    MemWriteStream shortOut(buffer, buffer + 12);
    EXPECT_FALSE(three.Serialize(shortOut, true));
    // A stream with no room refuses the count itself. Serialize has to stop there, or content
    // without its count could follow.
    MemWriteStream noRoom(buffer, buffer);
    EXPECT_FALSE(three.Serialize(noRoom, true));
    EXPECT_EQ(noRoom.Cursor(), buffer) << "nothing written after a refused count";

    // The byte 0x40 announces a code of two bytes and the second is absent. The count is read
    // before the array is touched, so its three elements survive.
    const std::uint8_t truncated[] = {0x40}; // count code cut short
    MemReadStream in(truncated, truncated + 1);
    EXPECT_FALSE(three.Deserialize(in, ISerializable::sizeInStream));
    EXPECT_EQ(three.Count(), 3u);
}

/// An array whose count claims content it does not have, to reach the 32-bit limits.
struct ClaimedCount : Array<std::uint64_t> {
    // Sets the count without providing a block, so nothing may read the elements. The destructor
    // puts the count back to 0 before the base class destructor runs, which would otherwise deal
    // with elements that do not exist.
    explicit ClaimedCount(std::uint64_t n) { elements = n; }
    ~ClaimedCount() override { elements = 0; }
};

TEST(ArraySerialRaw, ContentOf4GigabytesHasNoSerialForm)
{
    // 2^29 elements of 8 bytes make exactly 2^32, one more than 32 bits can hold. 2^62 of them
    // make 2^65, which wraps to 0 in 64 bits, so the limit must be checked before multiplying.
    for (std::uint64_t n : {1ull << 29, 1ull << 62}) { // 2^32 bytes; a product that wraps 64 bits
        ClaimedCount huge(n);
        EXPECT_EQ(huge.GetSerialSize(false), 0xFFFFFFFFu) << "saturated, not wrapped";
        EXPECT_EQ(huge.GetSerialSize(true), 0xFFFFFFFFu);
        ByteStream out;
        EXPECT_FALSE(huge.Serialize(out, false));
        EXPECT_FALSE(huge.Serialize(out, true));
        EXPECT_EQ(out.Used(), 0u) << "refused before writing anything";
    }
    // (2^29 - 1) * 8 is 0xFFFFFFF8, which still fits and must not be saturated. The size alone is
    // asked for here, because writing would need real content.
    ClaimedCount justBelow((1ull << 29) - 1); // 2^32 - 8 bytes: a valid size
    EXPECT_EQ(justBelow.GetSerialSize(false), 0xFFFFFFF8u);
}

TEST(ArraySerialRaw, WorldStoreRoundTrip)
{
    const std::uint64_t columns = 43562;
    Array<Column96> world(columns);
    // Numbers all words in sequence and multiplies by an odd constant. Modulo 2^32 this maps
    // different numbers to different values, so a column that is moved, repeated or lost shows up
    // in the comparison.
    for (std::uint64_t i = 0; i < columns; ++i)
        for (std::uint32_t w = 0; w < 24; ++w)
            world[i].words[w] = static_cast<std::uint32_t>(i * 24 + w) * 2654435761u;
    const ISerializable::serial_size_t size = world.GetSerialSize(true);
    // 43562 lies between 16384 and 4194303, so its count code takes three bytes. The whole form is
    // 3 + 43562 * 96 = 4181955 bytes.
    EXPECT_EQ(size, 3u + columns * 96);

    ByteStream scratch;
    ASSERT_TRUE(world.Serialize(scratch, true));
    ASSERT_EQ(scratch.Used(), size);

    Array<Column96> back;
    MemReadStream in(scratch.Begin(), scratch.Cursor());
    ASSERT_TRUE(back.Deserialize(in, ISerializable::sizeInStream));
    EXPECT_EQ(in.GetRemaining(), 0u);
    ASSERT_EQ(back.Count(), columns);
    EXPECT_EQ(0, std::memcmp(back.pointer(), world.pointer(), columns * 96));

    std::vector<std::uint8_t> memory(size);
    ISerializable::serial_size_t actual = 0;
    // Without the count the form is three bytes shorter than the buffer. The function reports the
    // bytes used through actual, and the reader needs exactly that number to derive the count.
    ASSERT_TRUE(SerializeToMemory(world, memory.data(), size, false, &actual));
    EXPECT_EQ(actual, size - 3);
    Array<Column96> again;
    ASSERT_TRUE(DeserializeFromMemory(again, memory.data(), actual, false));
    ASSERT_EQ(again.Count(), columns);
    EXPECT_EQ(0, std::memcmp(again.pointer(), world.pointer(), columns * 96));
}

// ---------------------------------------------------------------- per-element serial form

TEST(ArraySerialPerElement, StringsAlwaysCarryTheCount)
{
    Array<StringA> words(2);
    words[0] = "ab";
    // The count 2, then length 2 with its two letters, then length 0 for the untouched second
    // string. The byte size cannot tell how many strings there are, so the count is written
    // whatever the flag says.
    const Bytes expected = {0x02, 0x02, 'a', 'b', 0x00};
    EXPECT_EQ(ArrayData<StringA>::ElementSerialSize(), 0u) << "strings have no fixed size";
    for (bool exportSize : {true, false}) {
        EXPECT_EQ(SerialBytes(words, exportSize), expected);
        EXPECT_EQ(words.GetSerialSize(exportSize), expected.size());
    }
    // The embedded size has no influence here: the true length 5, a size of 1000 that exceeds the
    // stream, and no size at all give the same two strings.
    for (ISerializable::serial_size_t embedded : {ISerializable::sizeInStream, 5u, 1000u}) {
        MemReadStream in(expected.data(), expected.data() + expected.size());
        Array<StringA> back;
        ASSERT_TRUE(back.Deserialize(in, embedded)) << embedded;
        ASSERT_EQ(back.Count(), 2u);
        EXPECT_TRUE(back[0] == "ab");
        EXPECT_TRUE(back[1].IsEmpty());
    }
}

TEST(ArraySerialPerElement, FixedSizeElementsCarryTheCountOnlyWhenAsked)
{
    EXPECT_EQ(ArrayData<Cell4>::ElementSerialSize(), 4u);
    Array<Cell4> cells(3);
    for (std::uint32_t i = 0; i < 3; ++i)
        cells[i].v = 0x10 + i;
    const Bytes content = {0x10, 0, 0, 0, 0x11, 0, 0, 0, 0x12, 0, 0, 0};
    EXPECT_EQ(SerialBytes(cells, false), content);
    EXPECT_EQ(cells.GetSerialSize(false), 12u);
    Bytes counted = {0x03};
    counted.insert(counted.end(), content.begin(), content.end());
    EXPECT_EQ(SerialBytes(cells, true), counted);
    EXPECT_EQ(cells.GetSerialSize(true), 13u);

    const struct {
        ISerializable::serial_size_t embedded;
        std::uint64_t count;
    } cases[] = {{12, 3}, {8, 2}, {10, 2}, {3, 0}, {0, 0}};
    // The byte size is divided by the 4 bytes of a cell, so 10 gives two cells and leaves the rest
    // unread. This matches the raw form, although each cell is read through its own Deserialize.
    for (const auto& c : cases) {
        MemReadStream in(content.data(), content.data() + content.size());
        Array<Cell4> back;
        ASSERT_TRUE(back.Deserialize(in, c.embedded)) << c.embedded;
        EXPECT_EQ(back.Count(), c.count) << c.embedded;
        EXPECT_EQ(in.GetRemaining(), 12 - 4 * c.count);
        if (c.count) {
            EXPECT_EQ(back[c.count - 1].v, 0x10 + c.count - 1);
        }
    }
    MemReadStream in(counted.data(), counted.data() + counted.size());
    Array<Cell4> back;
    ASSERT_TRUE(back.Deserialize(in, ISerializable::sizeInStream));
    EXPECT_EQ(back.Count(), 3u);
}

namespace {

/// A fixed-size record whose serial form is empty.
struct EmptyRecord : SerializableObject {
    int reads = 0; ///< Deserialize calls, so the test sees every element was read
    serial_size_t GetSerialSize(bool) const override { return 0; }
    bool Serialize(IWriteStream&, bool) const override { return true; }
    bool Deserialize(IReadStream&, serial_size_t) override { return ++reads, true; }
    bool HasFixedSerialSize() const override { return true; }
};

} // namespace

TEST(ArraySerialPerElement, EmptyRecordsRoundTripWithTheirCount)
{
    // Zero is also the answer for elements without a fixed size. The array therefore treats both
    // alike and writes the count, as it does for strings.
    EXPECT_EQ(ArrayData<EmptyRecord>::ElementSerialSize(), 0u);
    for (std::uint64_t count : {0u, 1u, 5u, 300u}) {
        Array<EmptyRecord> records(count);
        for (bool exportSize : {true, false}) {
            SCOPED_TRACE(testing::Message() << count << (exportSize ? " with size" : " without size"));
            // The count cannot come from a byte size of 0, so it is written either way.
            const Bytes bytes = SerialBytes(records, exportSize);
            // The elements add nothing, so the form is the count code alone: one byte for 0, 1 and
            // 5, two bytes for 300.
            EXPECT_EQ(bytes.size(), SerialSizeCodeLength(count));
            EXPECT_EQ(records.GetSerialSize(exportSize), bytes.size());
            Array<EmptyRecord> back;
            ASSERT_TRUE(DeserializeFromMemory(back, bytes.data(), static_cast<ISerializable::serial_size_t>(bytes.size()),
                                              exportSize));
            ASSERT_EQ(back.Count(), count);
            for (const EmptyRecord& r : back)
                EXPECT_EQ(r.reads, 1);
        }
    }
    // Nothing in the stream backs such elements: a count past the bound is refused, unallocated.
    const Bytes hostile = {0xDF, 0xFF, 0xFF, 0xFF};
    Array<EmptyRecord> back;
    // The usual check, whether enough bytes remain, cannot reject a count of elements that take no
    // bytes. A separate bound has to stop this one.
    EXPECT_FALSE(DeserializeFromMemory(back, hostile.data(), 4, true));
    EXPECT_EQ(back.Count(), 0u);
}

namespace {
// True if the call is well-formed for the type. This works because the array withdraws the
// function from its interface for unsuitable elements; an error inside the function's body would
// break the build instead of giving false.
template <class A> constexpr bool writable = requires(const A& a, IWriteStream& out) { a.Serialize(out, true); };
template <class A> constexpr bool readable = requires(A& a, IReadStream& in) { a.Deserialize(in, 0u); };
} // namespace

TEST(ArraySerialForm, OnlyPlainAndSerialisableElementsHaveOne)
{
    // Owning element types: no raw form exists, so neither writing nor reading compiles.
    static_assert(!writable<Array<std::shared_ptr<int>>> && !readable<Array<std::shared_ptr<int>>>);
    static_assert(!std::is_base_of_v<SerializableObject, Array<std::shared_ptr<int>>>);
    // A destructor of its own or owned memory is enough to rule out the raw form, even for a type
    // like Counted that holds a single int.
    static_assert(!readable<Array<Counted>> && !writable<Array<std::vector<int>>>);
    // Plain elements are written raw, serialisable ones per element.
    static_assert(writable<Array<std::uint32_t>> && readable<Array<std::uint32_t>>);
    // A constructor alone does not rule out the raw form, as long as the element is trivially
    // destructible.
    static_assert(writable<Array<Tracked>> && readable<Array<Tracked>>);
    static_assert(writable<Array<StringA>> && readable<Array<Cell4>>);
    // The owning type still makes an array.
    Array<std::shared_ptr<int>> owners(2);
    owners[1] = std::make_shared<int>(4);
    EXPECT_EQ(*owners[1], 4);
}

TEST(ArraySerialPerElement, NestedByteArrays)
{
    Array<Array<unsigned char>, Strategy::Adopt> blocks(2);
    blocks[0].SetSize(3);
    blocks[0][2] = 0xEE;
    // The outer count 2, then the first inner array as count 3 with bytes 0, 0 and EE, then the
    // empty one as count 0. The inner counts are needed even though the outer flag is false, since
    // nothing else marks where an element ends.
    const Bytes expected = {0x02, 0x03, 0x00, 0x00, 0xEE, 0x00};
    EXPECT_EQ(SerialBytes(blocks, false), expected);
    EXPECT_EQ(blocks.GetSerialSize(false), expected.size());
    Array<Array<unsigned char>, Strategy::Adopt> back;
    ASSERT_TRUE(DeserializeFromMemory(back, expected.data(), static_cast<ISerializable::serial_size_t>(expected.size()), true));
    ASSERT_EQ(back.Count(), 2u);
    ASSERT_EQ(back[0].Count(), 3u);
    EXPECT_EQ(back[0][2], 0xEE);
    EXPECT_TRUE(back[1].IsEmpty());
}

TEST(ArraySerialPerElement, TruncatedElementFails)
{
    // Two strings are claimed and two bytes follow, so the count passes the check against the
    // stream. The failure comes from the element itself, which announces two letters and has one.
    const Bytes bytes = {0x02, 0x02, 'a'}; // the first string is cut short
    MemReadStream in(bytes.data(), bytes.data() + bytes.size());
    Array<StringA> back;
    EXPECT_FALSE(back.Deserialize(in, ISerializable::sizeInStream));
}

TEST(ArraySerialForms, SerialSizeMatchesTheBytesWrittenAndRoundTrips)
{
    Array<StringA> words(3);
    words[0] = "one";
    // 100 characters need a length code of two bytes, while the other strings use one. The second
    // string stays empty so that this case is covered too.
    words[2] = StringA::OfLength(100);
    for (std::uint64_t i = 0; i < 100; ++i)
        words[2][i] = static_cast<char>('a' + i % 26);
    // 70 elements give a two-byte count code. The values pass 65535 from index 66 on and wrap in
    // the cast, which does no harm because the bytes are compared with the same array.
    Array<std::uint16_t> shorts(70);
    for (std::uint16_t i = 0; i < 70; ++i)
        shorts[i] = static_cast<std::uint16_t>(i * 1000);

    for (bool exportSize : {true, false}) {
        {
            const Bytes form = SerialBytes(words, exportSize);
            EXPECT_EQ(form.size(), words.GetSerialSize(exportSize));
            Array<StringA> back;
            ASSERT_TRUE(DeserializeFromMemory(back, form.data(), static_cast<ISerializable::serial_size_t>(form.size()), exportSize));
            ASSERT_EQ(back.Count(), 3u);
            EXPECT_TRUE(back[2] == words[2]);
        }
        {
            const Bytes form = SerialBytes(shorts, exportSize);
            EXPECT_EQ(form.size(), shorts.GetSerialSize(exportSize));
            Array<std::uint16_t> back;
            // With the flag off, the 140 bytes are divided by 2 to get back to 70 elements. The
            // strings above read their count from the stream in both rounds.
            ASSERT_TRUE(DeserializeFromMemory(back, form.data(), static_cast<ISerializable::serial_size_t>(form.size()), exportSize));
            ASSERT_EQ(back.Count(), 70u);
            EXPECT_EQ(0, std::memcmp(back.pointer(), shorts.pointer(), 140));
        }
    }
}

// ---------------------------------------------------------------- counts the stream cannot back

TEST(ArraySerialOversize, RawCountsBeyondTheStreamAreRefusedBeforeAllocating)
{
    const struct {
        Bytes bytes;
        ISerializable::serial_size_t embedded;
    } cases[] = {
        {{0xDF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4}, ISerializable::sizeInStream}, // 0x1FFFFFFF elements
        {{0xFF, 0xFF, 0xFF, 0xFF}, ISerializable::sizeInStream},             // 0x3FFFFFFF elements
        {{0x03, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0}, ISerializable::sizeInStream}, // one byte short
        {{1, 2, 3, 4}, 0xFFFFFFF0u},                                          // an embedded size lie
        {{1, 2, 3, 4}, 12u},
    };
    for (const auto& c : cases) {
        Array<Tracked> a(2);
        a[1].v = 77;
        // Reset after the array has built its own two elements, so the counter shows just what
        // Deserialize constructs.
        Tracked::constructed = 0;
        MemReadStream in(c.bytes.data(), c.bytes.data() + c.bytes.size());
        EXPECT_FALSE(a.Deserialize(in, c.embedded));
        EXPECT_EQ(Tracked::constructed, 0) << "no block was allocated";
        // A refused count leaves the old content in place. SetSize differs: it has already dropped
        // the block when it refuses.
        ASSERT_EQ(a.Count(), 2u) << "the array is unchanged";
        EXPECT_EQ(a[1].v, 77u);
    }
}

TEST(ArraySerialOversize, ALargeReceivedCountFailsFast)
{
    // 0x1FFFFFFF 8-byte elements would be a 4 GiB block; refused from a 4-byte message.
    const std::uint8_t code[] = {0xDF, 0xFF, 0xFF, 0xFF};
    Array<std::uint64_t> cells;
    EXPECT_FALSE(DeserializeFromMemory(cells, code, sizeof code, true));
    EXPECT_TRUE(cells.IsEmpty());
    // The same four bytes are now content and not a count. Divided by 8 they give zero elements,
    // which is a valid empty array and no error.
    EXPECT_TRUE(DeserializeFromMemory(cells, code, sizeof code, false)) << "half an element is no element";
    EXPECT_TRUE(cells.IsEmpty());
}

TEST(ArraySerialOversize, PerElementCountsBeyondTheStreamAreRefusedBeforeAllocating)
{
    ArrayData<Cell4>::ElementSerialSize(); // builds the prototype once
    {
        const Bytes bytes = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
        MemReadStream in(bytes.data(), bytes.data() + bytes.size());
        Array<Cell4> cells;
        // The prototype was built above, before this reset. Otherwise its construction would be
        // counted and look like an allocated block.
        Cell4::constructed = 0;
        EXPECT_FALSE(cells.Deserialize(in, ISerializable::sizeInStream));
        EXPECT_EQ(Cell4::constructed, 0);
        EXPECT_TRUE(cells.IsEmpty());
    }
    {
        const Bytes bytes = {0, 0, 0, 0, 0, 0, 0};
        MemReadStream in(bytes.data(), bytes.data() + bytes.size());
        Array<Cell4> cells;
        Cell4::constructed = 0;
        // The claimed 8 bytes make two cells, and the check compares that with the bytes present
        // before any cell is built, rather than failing midway through the second.
        EXPECT_FALSE(cells.Deserialize(in, 8)) << "two 4-byte cells claimed, seven bytes there";
        EXPECT_EQ(Cell4::constructed, 0);
    }
    // Variable-size elements: each takes at least its one-byte size code.
    Bytes empties = {0x05, 0, 0, 0, 0, 0}; // five empty strings: exactly enough
    {
        MemReadStream in(empties.data(), empties.data() + empties.size());
        Array<StringA> words;
        ASSERT_TRUE(words.Deserialize(in, ISerializable::sizeInStream));
        EXPECT_EQ(words.Count(), 5u);
    }
    // Six strings need at least six bytes and five follow the count, so the array must keep what
    // it holds. The lower bound of one byte each is all that can be checked before reading.
    empties[0] = 0x06;
    {
        MemReadStream in(empties.data(), empties.data() + empties.size());
        Array<StringA> words(1);
        words[0] = "kept";
        EXPECT_FALSE(words.Deserialize(in, ISerializable::sizeInStream));
        ASSERT_EQ(words.Count(), 1u);
        EXPECT_TRUE(words[0] == "kept");
    }
    {
        // A count of 0x1FFFFFFF with a single byte behind it, which would ask for a huge block of
        // strings if it were believed.
        const Bytes bytes = {0xDF, 0xFF, 0xFF, 0xFF, 0x00};
        MemReadStream in(bytes.data(), bytes.data() + bytes.size());
        Array<StringA> words;
        EXPECT_FALSE(words.Deserialize(in, ISerializable::sizeInStream));
        EXPECT_TRUE(words.IsEmpty());
    }
}

// ---------------------------------------------------------------- fixed and aligned arrays

TEST(FixedArrayForm, FiveBytesWhateverTheFlagsSay)
{
    FixedArray<unsigned char, 5> five;
    // The type already states the number of elements, so no count is written and both sizes are 5.
    EXPECT_EQ(five.GetSerialSize(true), 5u);
    EXPECT_EQ(five.GetSerialSize(false), 5u);
    EXPECT_FALSE(five.HasFixedSerialSize());
    for (unsigned char i = 0; i < 5; ++i)
        five[i] = static_cast<unsigned char>(i + 1);
    EXPECT_EQ(SerialBytes(five, true), (Bytes{1, 2, 3, 4, 5}));

    const Bytes bytes = {9, 8, 7, 6, 5, 4, 3};
    // The embedded size is ignored, whether it is absent, too small or too large. Five of the
    // seven bytes are read each time, and the last of them happens to hold the value 5.
    for (ISerializable::serial_size_t embedded : {ISerializable::sizeInStream, 0u, 2u, 7u}) {
        MemReadStream in(bytes.data(), bytes.data() + bytes.size());
        FixedArray<unsigned char, 5> back;
        ASSERT_TRUE(back.Deserialize(in, embedded));
        EXPECT_EQ(in.GetRemaining(), 2u) << "exactly five bytes read";
        EXPECT_EQ(back[4], 5);
    }
    MemReadStream tooShort(bytes.data(), bytes.data() + 4);
    FixedArray<unsigned char, 5> back;
    EXPECT_FALSE(back.Deserialize(tooShort, 5));
}

struct Crater {
    float values[32];
};

/// A record whose constructor sets its fields but not the padding between them.
struct PaddedWithConstructor {
    std::uint8_t a;
    std::uint32_t b;
    PaddedWithConstructor() : a(1), b(2) {}
};

TEST(AlignedArrayForm, BlockIsAlignedAndWrittenRaw)
{
    AlignedArray<Crater, 16> craters;
    for (std::uint64_t n : {1u, 3u, 7u, 100u}) {
        craters.SetSize(n);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(craters.pointer()) % 16, 0u) << n;
        EXPECT_EQ(craters.Count(), n);
    }
    craters.SetSize(2);
    craters[1].values[31] = 2.5f;
    // One byte of count code and two records of 128 bytes, 257 in all. Alignment concerns the
    // block's place in memory and adds nothing to the serial form.
    EXPECT_EQ(craters.GetSerialSize(true), 1u + 2 * sizeof(Crater));
    ByteStream out;
    ASSERT_TRUE(craters.Serialize(out, true));
    AlignedArray<Crater, 16> back;
    MemReadStream in(out.Begin(), out.Cursor());
    ASSERT_TRUE(back.Deserialize(in, ISerializable::sizeInStream));
    ASSERT_EQ(back.Count(), 2u);
    EXPECT_EQ(back[1].values[31], 2.5f);
    // Deserialize allocates a block of its own, so the alignment has to hold there too and not
    // just after SetSize.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(back.pointer()) % 16, 0u);

    const std::uint8_t lie[] = {0xDF, 0xFF, 0xFF, 0xFF};
    MemReadStream liar(lie, lie + 4);
    EXPECT_FALSE(back.Deserialize(liar, ISerializable::sizeInStream));
    // The count claimed by the four bytes is refused before the block is replaced, as with the
    // plain array.
    EXPECT_EQ(back.Count(), 2u);
    craters.SetSize(0);
    EXPECT_EQ(craters.pointer(), nullptr);

    // The constructor fills a and b but not the three bytes between them, so the block must be
    // zeroed before the constructors run. Zeroing afterwards would wipe out the 1 and the 2.
    AlignedArray<PaddedWithConstructor, 16> padded(2);
    EXPECT_EQ(SerialBytes(padded, false), (Bytes{1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}))
        << "padding bytes are defined zeros";
}

// ---------------------------------------------------------------- splitting text into strings

TEST(StringExplode, PiecesAtSeparators)
{
    // A separator ends a piece, and a last piece is added only if text remains after it. So "a\n"
    // gives one piece, "\n" gives one empty piece, and "x\ny\n\n" gives x, y and one empty piece.
    const struct {
        const char* text;
        std::vector<const char*> pieces;
    } cases[] = {
        {"a\n\nb", {"a", "", "b"}},
        {"a\n", {"a"}},
        {"", {}},
        {"\n", {""}},
        {"\na", {"", "a"}},
        {"one", {"one"}},
        {"x\ny\n\n", {"x", "y", ""}},
    };
    for (const auto& c : cases) {
        // Starts with nine elements to show that the result replaces the old content instead of
        // being appended to it.
        Array<StringA> pieces(9);
        StringA::Explode('\n', c.text, pieces);
        ASSERT_EQ(pieces.Count(), c.pieces.size()) << '"' << c.text << '"';
        for (std::size_t i = 0; i < c.pieces.size(); ++i)
            EXPECT_TRUE(pieces[i] == c.pieces[i]) << '"' << c.text << "\" piece " << i;
    }
    Array<StringA> none(2);
    // A null text counts as empty, and the two elements already there are removed.
    StringA::Explode(',', nullptr, none);
    EXPECT_TRUE(none.IsEmpty());
}

TEST(StringExplode, WideTextAndPredicates)
{
    Array<StringW> wide;
    StringW::Explode(u';', u"ab;;c", wide);
    ASSERT_EQ(wide.Count(), 3u);
    EXPECT_TRUE(wide[0] == u"ab");
    EXPECT_TRUE(wide[1].IsEmpty());
    EXPECT_TRUE(wide[2] == u"c");

    Array<StringA> words;
    // The predicate decides for each character, so different separators can be mixed in one text.
    StringA::ExplodeCallback([](char c) { return c == ' ' || c == '\t'; }, "to be\tor", words);
    ASSERT_EQ(words.Count(), 3u);
    EXPECT_TRUE(words[2] == "or");

    Array<StringW> wideWords;
    StringW::ExplodeCallback([](char16_t c) { return c == u','; }, u"x,y,", wideWords);
    // The trailing comma adds no third piece, the same rule as for a single separator character.
    ASSERT_EQ(wideWords.Count(), 2u);
    EXPECT_TRUE(wideWords[1] == u"y");
}

} // namespace
