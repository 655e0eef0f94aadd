// Tests of the serial size code, the memory streams, the write scratch and the one-call helpers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "include/container/array.h"
#include "include/except/exception.h"
#include "include/interface/byte_stream.h"
#include "include/interface/mem_stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

/// Writes v with the 32-bit WriteSize into a roomy buffer and returns what was written.
Bytes WriteCode(std::uint32_t v, bool* ok = nullptr)
{
    // Eight bytes hold twice the longest code of four, so a false result comes from the value and
    // not from a lack of room.
    std::uint8_t buffer[8] = {};
    MemWriteStream out(buffer, buffer + sizeof buffer);
    const bool result = out.WriteSize(v);
    if (ok)
        *ok = result;
    // The stream's cursor marks the end of the code. A refused value leaves it at the start of the
    // buffer, so the result is empty, and the refusal test relies on that.
    return Bytes(buffer, out.Cursor());
}

/// A read stream over bytes that counts the Read calls it gets.
class CountingReadStream : public IReadStream {
public:
    // The inner stream is handed pointers into the vector, so bytes must stay alive and keep its
    // size as long as this stream is read.
    explicit CountingReadStream(const Bytes& bytes) : inner(bytes.data(), bytes.data() + bytes.size()) {}
    bool Read(void* data, serial_size_t count) override
    {
        // Counted before the call is passed on, so a Read that fails counts as well.
        ++reads;
        return inner.Read(data, count);
    }
    serial_size_t GetRemaining() const override { return inner.GetRemaining(); }

    MemReadStream inner;
    int reads = 0;
};

// ---------------------------------------------------------------- size code: writer

struct CodeCase {
    std::uint32_t value;
    Bytes bytes;
};

// Values on both sides of each change in code length, shared by the writer, reader and read-count
// tests. The top two bits of the first byte give the number of bytes that follow, and its low six
// bits begin the value, highest byte first. For example 300 is 0x012C: one follower gives 0x40,
// joined with 0x01 to 0x41, then 0x2C.
const CodeCase kCodeTable[] = {
    {0, {0x00}},
    {5, {0x05}},
    {63, {0x3F}},
    {64, {0x40, 0x40}},
    {300, {0x41, 0x2C}},
    {16383, {0x7F, 0xFF}},
    {16384, {0x80, 0x40, 0x00}},
    {0x3FFFFF, {0xBF, 0xFF, 0xFF}},
    {0x400000, {0xC0, 0x40, 0x00, 0x00}},
    {0x12345678, {0xD2, 0x34, 0x56, 0x78}},
    {0x1FFFFFFF, {0xDF, 0xFF, 0xFF, 0xFF}},
};

TEST(SerialSizeCode, WriterUsesTheShortestFormOfTheTable)
{
    for (const CodeCase& c : kCodeTable) {
        bool ok = false;
        EXPECT_EQ(WriteCode(c.value, &ok), c.bytes) << "value " << c.value;
        EXPECT_TRUE(ok) << "value " << c.value;
        // The length computed without writing must match what the writer produces, or a size
        // worked out in advance would not fit the data.
        EXPECT_EQ(SerialSizeCodeLength(c.value), c.bytes.size()) << "value " << c.value;
    }
}

TEST(SerialSizeCode, WriterRefusesValuesAbove29Bits)
{
    // The four-byte form has 30 bits for the value, yet the writer stops at 29: 0x20000000 is the
    // first value refused, and 0x3FFFFFFF is refused although its bits would fit.
    for (std::uint32_t v : {0x20000000u, 0x3FFFFFFFu, 0xFFFFFFFFu}) {
        // Starts as true, so the check below fails if the result of WriteSize is not passed out.
        bool ok = true;
        EXPECT_TRUE(WriteCode(v, &ok).empty()) << v;
        EXPECT_FALSE(ok) << v;
    }
}

TEST(SerialSizeCode, WideWriterTakesThe32BitPathOrThrows)
{
    std::uint8_t buffer[8] = {};
    MemWriteStream out(buffer, buffer + sizeof buffer);
    // Moves the cursor by the two bytes of 300. The later cursor checks against buffer + 2 then
    // show that neither the refusal nor the exception leaves a partial code behind.
    EXPECT_TRUE(out.WriteSize(std::uint64_t{300}));
    EXPECT_FALSE(out.WriteSize(std::uint64_t{0xFFFFFFFF})); // refused like the 32-bit form
    EXPECT_EQ(out.Cursor(), buffer + 2);
    try {
        out.WriteSize(std::uint64_t{0x100000000});
        // FAIL also returns from the test, so a missing exception is reported here.
        FAIL() << "no exception";
    } catch (const Except::Program::ParameterFault& e) {
        EXPECT_STREQ(e.Message(), "Attempting to write serial size larger than can be expressed in 32 bit");
        EXPECT_FALSE(e.HasLocation());
    }
    EXPECT_EQ(out.Cursor(), buffer + 2);
}

TEST(SerialSizeCode, AnyIntegerTypeIsTakenByItsWidth)
{
    // What each call writes; "-" marks a refusal with nothing written.
    const auto written = [](auto v) -> Bytes {
        std::uint8_t buffer[8] = {};
        MemWriteStream out(buffer, buffer + sizeof buffer);
        // The marker '-' is also the code of the value 45, so 45 must not be added to the cases
        // below: its success would look like a refusal.
        if (!out.WriteSize(v))
            return Bytes{'-'};
        return Bytes(buffer, out.Cursor());
    };
    EXPECT_EQ(written(5), (Bytes{0x05}));
    EXPECT_EQ(written(300L), (Bytes{0x41, 0x2C}));
    EXPECT_EQ(written(64ULL), (Bytes{0x40, 0x40}));
    EXPECT_EQ(written(std::size_t{16384}), (Bytes{0x80, 0x40, 0x00}));
    EXPECT_EQ(written(static_cast<unsigned short>(63)), (Bytes{0x3F}));
    EXPECT_EQ(written(static_cast<std::int8_t>(1)), (Bytes{0x01}));
    EXPECT_EQ(written(0x1FFFFFFF), (Bytes{0xDF, 0xFF, 0xFF, 0xFF}));
    // Values that are no sizes are refused as the fixed-width forms refuse them.
    EXPECT_EQ(written(-1), (Bytes{'-'}));
    // A negative 64-bit value is expected to be refused without an exception, unlike 0x100000000LL
    // below, although its bit pattern does not fit 32 bits either.
    EXPECT_EQ(written(-1LL), (Bytes{'-'}));
    EXPECT_EQ(written(0x20000000), (Bytes{'-'}));
    EXPECT_EQ(written(0xFFFFFFFFULL), (Bytes{'-'}));
    EXPECT_THROW(written(0x100000000ULL), Except::Program::ParameterFault);
    EXPECT_THROW(written(0x100000000LL), Except::Program::ParameterFault);
}

TEST(SerialSizeCode, WriterWritesTheCodeWithOneCallOrNothing)
{
    // The fill differs from 0x80, the first byte of the code for 16384, so a partly written code
    // would show.
    std::uint8_t buffer[2] = {0xAA, 0xAA};
    MemWriteStream out(buffer, buffer + sizeof buffer);
    EXPECT_FALSE(out.WriteSize(16384u)); // 3 bytes do not fit: nothing is written
    EXPECT_EQ(out.Cursor(), buffer);
    EXPECT_EQ(buffer[0], 0xAA);
}

// ---------------------------------------------------------------- size code: reader

TEST(SerialSizeCode, ReaderDecodesTheTableBothWidths)
{
    for (const CodeCase& c : kCodeTable) {
        MemReadStream in32(c.bytes.data(), c.bytes.data() + c.bytes.size());
        std::uint32_t v32 = 0;
        ASSERT_TRUE(in32.ReadSize(v32));
        EXPECT_EQ(v32, c.value);
        // The reader must consume the code exactly, since the content of a record follows directly
        // after its count.
        EXPECT_EQ(in32.GetRemaining(), 0u);

        MemReadStream in64(c.bytes.data(), c.bytes.data() + c.bytes.size());
        // All bits are set beforehand, so a reader that stored just the low 32 bits would leave
        // the upper half filled and fail the comparison.
        std::uint64_t v64 = ~0ull;
        ASSERT_TRUE(in64.ReadSize(v64));
        EXPECT_EQ(v64, c.value); // zero-extended
    }
}

TEST(SerialSizeCode, ReaderAcceptsWhatTheWriterWouldNot)
{
    // The reader takes the full 30 bits: 0xE0 means three followers with 0x20 in the low six bits,
    // and 0x20 shifted up by 24 gives 0x20000000. A value that was read can therefore be one that
    // WriteSize refuses. Overlong forms decode too: 0x40, 0x05 is 0 * 256 + 5.
    struct {
        Bytes bytes;
        std::uint32_t value;
    } cases[] = {
        {{0xE0, 0x00, 0x00, 0x00}, 0x20000000u},
        {{0xFF, 0xFF, 0xFF, 0xFF}, 0x3FFFFFFFu},
        {{0x40, 0x05}, 5u},                   // longer than needed
        {{0xC0, 0x00, 0x00, 0x3F}, 63u},
        {{0x3F, 0x99}, 63u},                  // the next byte is not part of the code
    };
    for (const auto& c : cases) {
        MemReadStream in(c.bytes.data(), c.bytes.data() + c.bytes.size());
        std::uint64_t v = 0;
        ASSERT_TRUE(in.ReadSize(v));
        EXPECT_EQ(v, c.value);
    }
}

// A failed ReadSize does not put the first byte back. Calling it again on the same stream would
// take a follower for the start of a code, so the position is of no use after a failure.
TEST(SerialSizeCode, TruncatedCodesFailAndKeepWhatTheyConsumed)
{
    struct {
        Bytes bytes;
        std::uint32_t remainingAfter;
    } cases[] = {
        {{}, 0},                  // nothing to read
        {{0x41}, 0},              // first byte consumed, the follower is missing
        {{0x80, 0x01}, 1},        // two followers needed, one there: it stays unread
        {{0xC0, 0x01, 0x02}, 2},  // three needed, two there
    };
    for (const auto& c : cases) {
        MemReadStream in(c.bytes.data(), c.bytes.data() + c.bytes.size());
        // A recognisable value that none of the truncated inputs would decode to, to show that the
        // output is left alone.
        std::uint32_t v32 = 0xDEADBEEF;
        EXPECT_FALSE(in.ReadSize(v32));
        EXPECT_EQ(v32, 0xDEADBEEFu) << "out is not written";
        EXPECT_EQ(in.GetRemaining(), c.remainingAfter);

        MemReadStream in64(c.bytes.data(), c.bytes.data() + c.bytes.size());
        std::uint64_t v64 = 7;
        EXPECT_FALSE(in64.ReadSize(v64));
        EXPECT_EQ(v64, 7u);
    }
}

TEST(SerialSizeCode, ReaderIssuesAtMostTwoReads)
{
    for (const CodeCase& c : kCodeTable) {
        CountingReadStream in(c.bytes);
        std::uint32_t v = 0;
        ASSERT_TRUE(in.ReadSize(v));
        // One read fetches the first byte, and a second fetches all followers together. A one-byte
        // code needs no second read, so the expected count is 1 for 63 and 2 for both 64 and
        // 0x1FFFFFFF.
        EXPECT_EQ(in.reads, c.bytes.size() == 1 ? 1 : 2);
    }
}

TEST(SerialSizeCode, CodeLengthTakesTheLow32BitsOfACount)
{
    // The length says nothing about whether the value can be written: 0x20000000 reports 4 though
    // the writer refuses it. Higher bits are dropped, so 0x100000001 counts as 1 and reports a
    // length of 1.
    struct {
        std::uint64_t count;
        ISerializable::serial_size_t length;
    } cases[] = {
        {0, 1}, {63, 1}, {64, 2}, {16383, 2}, {16384, 3}, {4194303, 3}, {4194304, 4},
        {0x1FFFFFFF, 4}, {0x20000000, 4}, {0xFFFFFFFF, 4}, {0x100000001ull, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SerialSizeCodeLength(c.count), c.length) << c.count;
}

// ---------------------------------------------------------------- memory streams

TEST(MemStreams, AWriteThatDoesNotFitWritesNothing)
{
    std::uint8_t buffer[4] = {};
    MemWriteStream out(buffer, buffer + 4);
    const std::uint8_t three[3] = {1, 2, 3};
    EXPECT_TRUE(out.Write(three, 3));
    // One byte is free and two are asked for. Nothing is stored and the cursor stays at 3, so the
    // one-byte write below still lands in the last place.
    EXPECT_FALSE(out.Write(three, 2));
    EXPECT_EQ(out.Cursor(), buffer + 3);
    EXPECT_TRUE(out.Write(three, 1));
    EXPECT_TRUE(out.Write(three, 0));
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{1, 2, 3, 1}));

    // A stream over no memory accepts a write of zero bytes and refuses the first real byte.
    MemWriteStream none(nullptr, nullptr);
    EXPECT_TRUE(none.Write(three, 0));
    EXPECT_FALSE(none.Write(three, 1));
}

TEST(MemStreams, AReadThatDoesNotFitReadsNothing)
{
    const std::uint8_t source[4] = {9, 8, 7, 6};
    MemReadStream in(source, source + 4);
    std::uint8_t target[4] = {};
    EXPECT_EQ(in.GetRemaining(), 4u);
    EXPECT_TRUE(in.Read(target, 3));
    EXPECT_EQ(in.GetRemaining(), 1u);
    // One byte is left, and the refused read does not consume it, so the next read can still fetch
    // the 6.
    EXPECT_FALSE(in.Read(target, 2));
    EXPECT_EQ(in.GetRemaining(), 1u);
    EXPECT_TRUE(in.Read(target + 3, 1));
    EXPECT_EQ(Bytes(target, target + 4), (Bytes{9, 8, 7, 6}));
    EXPECT_FALSE(in.Read(target, 1));
}

TEST(MemStreams, ReadPrimitivesReadsOneBlock)
{
    const std::uint64_t source[3] = {1, 0x1122334455667788ull, 3};
    MemReadStream in(source, source + 3);
    std::uint64_t target[3] = {};
    // The count is in elements while the stream counts in bytes: two elements take 16 of the 24
    // bytes. The second call again needs 16, finds 8 and leaves them unread.
    EXPECT_TRUE(in.ReadPrimitives(target, 2));
    EXPECT_EQ(target[1], 0x1122334455667788ull);
    EXPECT_FALSE(in.ReadPrimitives(target, 2)); // only one left: nothing read
    EXPECT_EQ(in.GetRemaining(), 8u);
}

TEST(MemStreamsDeathTest, ReadPrimitivesOfFourGigabytesIsAProgrammingError)
{
    const std::uint8_t source[8] = {};
    MemReadStream in(source, source + 8);
    std::uint64_t target = 0;
    // 0x20000000 elements of 8 bytes make 0x100000000 bytes, the first size that no longer fits 32
    // bits. The check has to stop the call before data is copied, as target has room for a single
    // element. The death test runs the call in a child process, so the abort does not end the test
    // run.
    EXPECT_DEATH(in.ReadPrimitives(&target, 0x20000000ull),
                 "Fatal Error\n(.|\n)*\\(sizeof\\(elements\\) \\* num_elements\\)<\\(0x100000000ULL\\) "
                 "\\(with sizeof\\(elements\\) \\* num_elements='4294967296' and "
                 "0x100000000ULL='4294967296'\\) evaluates to false");
}

// ---------------------------------------------------------------- the write scratch

TEST(ByteStreamScratch, GrowsByDoublingAndKeepsWhatWasWritten)
{
    ByteStream scratch; // 1024 bytes of its own
    EXPECT_EQ(scratch.Capacity(), 1024u);
    EXPECT_EQ(scratch.GetRemaining(), 1024u);
    std::vector<std::uint8_t> data(1500);
    // Multiples of 7 taken modulo 256 repeat only after 256 bytes, so content copied to a slightly
    // wrong offset would not compare equal.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7);
    // 1500 bytes exceed 1024, so the capacity doubles once to 2048 and 2048 - 1500 = 548 bytes
    // remain.
    EXPECT_TRUE(scratch.Write(data.data(), 1500));
    EXPECT_EQ(scratch.Capacity(), 2048u);
    EXPECT_EQ(scratch.Used(), 1500u);
    EXPECT_EQ(scratch.GetRemaining(), 548u);
    // Begin is asked for again after each write, because growth may replace the block and leave
    // earlier pointers dangling.
    EXPECT_EQ(0, std::memcmp(scratch.Begin(), data.data(), 1500));

    EXPECT_TRUE(scratch.Write(data.data(), 1500)); // 3000 > 2048: one doubling is enough
    EXPECT_EQ(scratch.Capacity(), 4096u);
    EXPECT_EQ(0, std::memcmp(scratch.Begin() + 1500, data.data(), 1500));
    EXPECT_TRUE(scratch.Write(data.data(), 0));
    EXPECT_EQ(scratch.Used(), 3000u);

    std::vector<std::uint8_t> big(20000, 0x5A); // 3000 + 20000 needs 4096 -> 8192 -> 16384 -> 32768
    EXPECT_TRUE(scratch.Write(big.data(), 20000));
    EXPECT_EQ(scratch.Capacity(), 32768u);
    EXPECT_EQ(scratch.Used(), 23000u);
}

TEST(ByteStreamScratch, AnEmptyBlockGrowsToFourFirst)
{
    // Doubling a capacity of 0 would stay at 0, hence the first step to 4. The second write needs
    // 1 + 5 = 6 bytes and doubles 4 to 8.
    ByteStream scratch(0);
    EXPECT_EQ(scratch.Capacity(), 0u);
    const std::uint8_t one = 1;
    EXPECT_TRUE(scratch.Write(&one, 1));
    EXPECT_EQ(scratch.Capacity(), 4u);
    const std::uint8_t five[5] = {};
    EXPECT_TRUE(scratch.Write(five, 5));
    EXPECT_EQ(scratch.Capacity(), 8u);
}

TEST(ByteStreamScratch, WritingItsOwnContentAcrossAGrowth)
{
    ByteStream scratch(8);
    const std::uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    scratch.Write(eight, 8);
    // The scratch is full, so 8 more bytes force growth while the source still points into the old
    // block. That block has to live until its bytes are copied, or the second half would come from
    // freed memory.
    EXPECT_TRUE(scratch.Write(scratch.Begin(), 8)); // the source block is replaced by this write
    EXPECT_EQ(scratch.Capacity(), 16u);
    EXPECT_EQ(Bytes(scratch.Begin(), scratch.Cursor()), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(ByteStreamScratch, RewoundScratchHoldsEachRecordAtItsStart)
{
    ByteStream scratch;
    Array<unsigned int> record(3);
    record[0] = 1;
    record[1] = 2;
    record[2] = 3;
    for (int round = 0; round < 3; ++round) {
        // Rewind makes the next record start at offset 0. Without it, Used would add up to 13, 26
        // and 39 over the rounds and no longer match the size of one record.
        scratch.Rewind();
        ASSERT_TRUE(record.Serialize(scratch, true));
        ASSERT_EQ(scratch.Used(), record.GetSerialSize(true));
        // Received or stored bytes are read through a stream bounded by the written content.
        Array<unsigned int> back;
        ASSERT_TRUE(DeserializeFromMemory(back, scratch.Begin(), static_cast<ISerializable::serial_size_t>(scratch.Used()), true));
        EXPECT_EQ(back.Count(), 3u);
        EXPECT_EQ(back[2], 3u);
    }
}

TEST(ByteStreamScratch, ReadsAreBoundedByCapacityNotByContent)
{
    // Why a ByteStream is never used to read received data: its reads run past what was written.
    ByteStream scratch(16);
    const std::uint8_t two[2] = {1, 2};
    scratch.Write(two, 2);
    EXPECT_EQ(scratch.GetRemaining(), 14u); // capacity left, not content left
    std::uint8_t beyond[14];
    // Reads and writes share one cursor: this read starts at offset 2, where the write ended, and
    // takes the cursor to 16. The one-byte read at the end then fails.
    EXPECT_TRUE(scratch.Read(beyond, 14));   // "succeeds" on bytes nobody wrote
    for (std::uint8_t b : beyond)
        EXPECT_EQ(b, 0) << "unwritten scratch bytes start as zeros";
    EXPECT_FALSE(scratch.Read(beyond, 1));
}

// ---------------------------------------------------------------- one-call helpers

class MemoryHelpers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Gives 0x01010101, 0x02020202 and 0x03030303, whose bytes are the same in either byte
        // order.
        for (unsigned i = 0; i < 3; ++i)
            three[i] = 0x01010101u * (i + 1);
    }
    Array<unsigned int> three{3}; // 12 bytes of content, 13 with its count
};

TEST_F(MemoryHelpers, SerializeToMemoryNeedsRoomForTheWholeForm)
{
    std::uint8_t buffer[13];
    ISerializable::serial_size_t actual = 99;
    // The content alone would fit into 12 bytes, but the count needs one more.
    EXPECT_FALSE(SerializeToMemory(three, buffer, 12, true, &actual));
    EXPECT_EQ(actual, 99u) << "untouched on failure";
    EXPECT_TRUE(SerializeToMemory(three, buffer, 13, true, &actual));
    EXPECT_EQ(actual, 13u);
    EXPECT_EQ(buffer[0], 3);
    EXPECT_TRUE(SerializeToMemory(three, buffer, 13, false, &actual));
    EXPECT_EQ(actual, 12u);
    // The size output is optional, and null leaves it out.
    EXPECT_TRUE(SerializeToMemory(three, buffer, 13, false, nullptr));
}

TEST_F(MemoryHelpers, SerializeToMemoryOfAnEmptyBlockOrNullData)
{
    Array<unsigned int> empty;
    ISerializable::serial_size_t actual = 99;
    // Even an empty array has a count to write, the single byte 0x00, so a size of 0 is too small.
    // Without the count the form has no bytes and succeeds with null data.
    EXPECT_FALSE(SerializeToMemory(empty, nullptr, 0, true, &actual));
    EXPECT_EQ(actual, 99u);
    EXPECT_TRUE(SerializeToMemory(empty, nullptr, 0, false, &actual));
    EXPECT_EQ(actual, 0u);
    EXPECT_FALSE(SerializeToMemory(three, nullptr, 0, false, &actual)); // content does not fit nothing
    // The stated 16 bytes would be enough for the 12 of content, so it is the null pointer that
    // makes this call return false.
    EXPECT_FALSE(SerializeToMemory(three, nullptr, 16, false, &actual));
}

TEST_F(MemoryHelpers, DeserializeFromMemoryWithAndWithoutCount)
{
    std::uint8_t buffer[13];
    ISerializable::serial_size_t actual = 0;
    ASSERT_TRUE(SerializeToMemory(three, buffer, 13, true, &actual));

    Array<unsigned int> withCount;
    ASSERT_TRUE(DeserializeFromMemory(withCount, buffer, 13, true));
    ASSERT_EQ(withCount.Count(), 3u);
    EXPECT_EQ(withCount[2], three[2]);

    Array<unsigned int> bySize;
    // Skips the count byte. Without a count the number of elements follows from the size: 12 bytes
    // / 4 = 3.
    ASSERT_TRUE(DeserializeFromMemory(bySize, buffer + 1, 12, false));
    ASSERT_EQ(bySize.Count(), 3u);
    EXPECT_EQ(bySize[0], three[0]);

    Array<unsigned int> empty(5);
    // Zero bytes cannot hold a count, so the call fails and the target keeps its 5 elements.
    // Without a count, zero bytes are a valid form of no elements: the target is emptied and its
    // storage given up.
    EXPECT_FALSE(DeserializeFromMemory(empty, buffer, 0, true));
    EXPECT_EQ(empty.Count(), 5u);
    EXPECT_TRUE(DeserializeFromMemory(empty, buffer, 0, false));
    EXPECT_EQ(empty.Count(), 0u);
    EXPECT_EQ(empty.pointer(), nullptr);
}

TEST_F(MemoryHelpers, LeftoverBytesAreNotAnError)
{
    // A count of 1, the four bytes of 42 with the lowest first, and two bytes too many. Success
    // therefore does not mean that the whole input was used.
    const std::uint8_t bytes[] = {0x01, 0x2A, 0x00, 0x00, 0x00, 0xEE, 0xEE};
    Array<unsigned int> one;
    ASSERT_TRUE(DeserializeFromMemory(one, bytes, sizeof bytes, true));
    ASSERT_EQ(one.Count(), 1u);
    EXPECT_EQ(one[0], 42u);
}

TEST(MemoryHelpersDeathTest, NullDataOfNonZeroSizeIsAProgrammingError)
{
    Array<unsigned int> target;
    // Null data with a size of 4 ends the program, whereas SerializeToMemory answers null data
    // with false. A caller has to check the pointer before this call.
    EXPECT_DEATH(DeserializeFromMemory(target, nullptr, 4, false), "Fatal Error\n(.|\n)*\\[data\\] evaluates to NULL");
}

} // namespace
