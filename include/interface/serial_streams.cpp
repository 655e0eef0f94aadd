// serial_streams.cpp - the serial size code and the memory streams.
#include <cstring>
#include <limits>
#include <stdexcept>

#include "include/except/exception.h"
#include "include/interface/byte_stream.h"
#include "include/interface/mem_stream.h"

// The top two bits of the first byte give the number of bytes that follow; the other bits carry
// the value, highest byte first. Testing the ranges in ascending order picks the shortest form.
// 300 (0x12C) takes the two-byte branch and gives 0x41, 0x2C; ReadSize takes 1 from the top bits
// and rebuilds (1 << 8) | 0x2C = 300.
bool IWriteStream::WriteSize(std::uint32_t v)
{
    std::uint8_t b[4];
    serial_size_t n;
    // Tested before anything is written, so a refused value leaves the stream untouched. At the
    // limit the first byte is 0xC0 | 0x1F = 0xDF, so value bits cannot spill into the length bits.
    if (v > 0x1FFFFFFFu)
        return false;
    if (v < 0x40u) {
        b[0] = static_cast<std::uint8_t>(v);
        n = 1;
    } else if (v <= 0x3FFFu) {
        b[0] = static_cast<std::uint8_t>(0x40u | (v >> 8));
        b[1] = static_cast<std::uint8_t>(v);
        n = 2;
    } else if (v <= 0x3FFFFFu) {
        b[0] = static_cast<std::uint8_t>(0x80u | (v >> 16));
        b[1] = static_cast<std::uint8_t>(v >> 8);
        b[2] = static_cast<std::uint8_t>(v);
        n = 3;
    } else {
        b[0] = static_cast<std::uint8_t>(0xC0u | (v >> 24));
        b[1] = static_cast<std::uint8_t>(v >> 16);
        b[2] = static_cast<std::uint8_t>(v >> 8);
        b[3] = static_cast<std::uint8_t>(v);
        n = 4;
    }
    // The code goes out in a single Write, so a full stream refuses it whole instead of keeping
    // half a size.
    return Write(b, n);
}

bool IWriteStream::WriteSize(std::uint64_t v)
{
    // Must come before the narrowing cast: 0x100000005 would otherwise be written as 5. Values
    // from 0x20000000 to 0xFFFFFFFF pass this test and get false from the 32-bit overload.
    if (v > 0xFFFFFFFFull)
        throw Except::Program::ParameterFault("Attempting to write serial size larger than can be expressed in 32 bit");
    return WriteSize(static_cast<std::uint32_t>(v));
}

// out is assigned at the very end, so a failed read leaves it unchanged. When the later bytes are
// missing, the first byte has already been consumed and is not given back.
bool IReadStream::ReadSize(std::uint32_t& out)
{
    std::uint8_t b0;
    if (!Read(&b0, 1))
        return false;
    // k is 0 to 3, which is both the count of bytes still to read and within the bounds of rest.
    const unsigned k = b0 >> 6;
    std::uint32_t value = b0 & 0x3Fu;
    if (k != 0) {
        std::uint8_t rest[3];
        if (!Read(rest, k))
            return false;
        // For 0x81 0x23 0x45, k is 2 and value starts at 1, then becomes 0x123 and 0x12345.
        for (unsigned i = 0; i < k; ++i)
            value = (value << 8) | rest[i];
    } else {
        value = b0;
    }
    out = value;
    return true;
}

bool IReadStream::ReadSize(std::uint64_t& out)
{
    std::uint32_t v;
    if (!ReadSize(v))
        return false;
    out = v;
    return true;
}

namespace {

// Every memory stream moves all bytes or none.
bool CopyIn(std::uint8_t*& cursor, const std::uint8_t* end, const void* data, std::uint64_t count)
{
    // Compares with the room left instead of forming cursor + count, which might point beyond the
    // block.
    if (count > static_cast<std::uint64_t>(end - cursor))
        return false;
    // An empty stream holds null pointers, and memcpy requires valid ones even for a count of
    // zero.
    if (count) {
        std::memcpy(cursor, data, count);
        cursor += count;
    }
    return true;
}

// Byte is deduced, so the same code moves a writable or a read-only cursor.
template <class Byte>
bool CopyOut(Byte*& cursor, const std::uint8_t* end, void* data, std::uint64_t count)
{
    if (count > static_cast<std::uint64_t>(end - cursor))
        return false;
    if (count) {
        std::memcpy(data, cursor, count);
        cursor += count;
    }
    return true;
}

} // namespace

// Streams without a window lend none; a commit or consume over an empty window is a programming
// error that moves nothing.
WriteWindow IWriteStream::Reserve(std::uint64_t)
{
    return {};
}

void IWriteStream::Commit(serial_size_t count)
{
    QV_ASSERT_EQ(count, 0u);
}

ReadWindow IReadStream::Window() const
{
    return {};
}

void IReadStream::Consume(serial_size_t count)
{
    QV_ASSERT_EQ(count, 0u);
}

namespace {
/// Moves a window's cursor past count of its bytes, never past its end.
template <class Byte> void Advance(Byte*& cursor, const std::uint8_t* end, std::uint64_t count)
{
    QV_ASSERT_LE(count, static_cast<std::uint64_t>(end - cursor));
    // Clamps even if the assert lets the program run on: with 5 bytes left, a count of 8 moves the
    // cursor by 5.
    cursor += count < static_cast<std::uint64_t>(end - cursor) ? count : static_cast<std::uint64_t>(end - cursor);
}
} // namespace

bool MemWriteStream::Write(const void* data, serial_size_t count)
{
    return CopyIn(cursor, end, data, count);
}

void MemWriteStream::Commit(serial_size_t count)
{
    Advance(cursor, end, count);
}

bool MemReadStream::Read(void* data, serial_size_t count)
{
    return CopyOut(cursor, end, data, count);
}

void MemReadStream::Consume(serial_size_t count)
{
    Advance(cursor, end, count);
}

// A capacity of 0 allocates nothing and leaves null pointers; the first Write with bytes grows
// from there. cursor and end are computed from begin, so the class must declare begin ahead of
// them.
ByteStream::ByteStream(serial_size_t capacity)
    : begin(capacity ? new std::uint8_t[capacity]() : nullptr), cursor(begin), end(begin + capacity), owned(true)
{
}

ByteStream::~ByteStream()
{
    if (owned)
        delete[] begin;
}

bool ByteStream::Write(const void* data, serial_size_t count)
{
    const std::uint64_t used = Used();
    // The sum is formed in 64 bits, so a large 32-bit count cannot wrap and pass as fitting.
    if (used + count > Capacity()) {
        std::uint8_t* old = Grow(used + count);
        // The source may lie in the old block: copy it before that block is freed.
        if (count)
            std::memcpy(begin + used, data, count);
        cursor = begin + used + count;
        // owned still describes the old block here. It turns true afterwards because Grow
        // allocated the new one, so a stream over a borrowed block becomes an owner once it grows.
        if (owned)
            delete[] old;
        owned = true;
        return true;
    }
    return CopyIn(cursor, end, data, count);
}

// Returns the old block without freeing it; the caller must do that if it was owned. The fields
// change after the allocation, so a throwing new leaves the stream as it was.
std::uint8_t* ByteStream::Grow(std::uint64_t needed)
{
    const std::uint64_t used = Used();
    // The start value of 4 matters, since doubling 0 would never end the loop. Capacity 6 with 20
    // needed goes to 12, then 24.
    std::uint64_t capacity = Capacity() ? 2 * Capacity() : 4;
    while (capacity < needed)
        capacity *= 2;
    auto* block = new std::uint8_t[capacity](); // unwritten bytes read as zeros, never stale memory
    // Copies the whole capacity, not just the part before the cursor, because unread bytes may lie
    // beyond it.
    if (Capacity())
        std::memcpy(block, begin, Capacity());
    std::uint8_t* old = begin;
    begin = block;
    end = begin + capacity;
    cursor = begin + used;
    return old;
}

WriteWindow ByteStream::Reserve(std::uint64_t bound)
{
    // A bound beyond any serial form is not grown to: the writer meets the end and writes by Write.
    if (bound <= 0xFFFFFFFFull && bound > static_cast<std::uint64_t>(end - cursor)) {
        // Growing replaces the block, so windows lent earlier no longer point into the stream.
        // Nothing is left to copy from the old block, so it can be freed at once.
        std::uint8_t* old = Grow(Used() + bound);
        if (owned)
            delete[] old;
        owned = true;
    }
    return {cursor, end};
}

void ByteStream::Commit(serial_size_t count)
{
    Advance(cursor, end, count);
}

void ByteStream::Consume(serial_size_t count)
{
    // Reading and writing share one cursor: a read after a write starts where the write stopped.
    Advance(cursor, end, count);
}

bool ByteStream::Read(void* data, serial_size_t count)
{
    return CopyOut(cursor, end, data, count);
}

ISerializable::serial_size_t ByteStream::GetRemaining() const
{
    // Counts to the end of the block, not to the last byte written.
    return static_cast<serial_size_t>(end - cursor);
}

bool SerializeToMemory(const SerializableObject& serializable, void* data,
                       ISerializable::serial_size_t bufferSize, bool exportSize,
                       ISerializable::serial_size_t* actualSize)
{
    // Handled before the null check, so an empty buffer may come with null data. A size code needs
    // at least one byte, hence the refusal for exportSize; otherwise the object runs against a
    // stream with no room.
    if (bufferSize == 0) {
        if (exportSize)
            return false;
        if (actualSize)
            *actualSize = 0;
        MemWriteStream empty(nullptr, nullptr);
        return serializable.Serialize(empty, false);
    }
    if (!data)
        return false;
    MemWriteStream out(data, static_cast<std::uint8_t*>(data) + bufferSize);
    if (!serializable.Serialize(out, exportSize))
        return false;
    if (actualSize)
        *actualSize = static_cast<ISerializable::serial_size_t>(out.Cursor() - static_cast<std::uint8_t*>(data));
    return true;
}

bool DeserializeFromMemory(SerializableObject& object, const void* data,
                           ISerializable::serial_size_t size, bool exportSize)
{
    // No size code fits in zero bytes. Without one, the object is told its form is 0 bytes long
    // and decides itself whether that is acceptable.
    if (size == 0) {
        if (exportSize)
            return false;
        MemReadStream empty(nullptr, nullptr);
        return object.Deserialize(empty, 0);
    }
    QV_ASSERT_NOT_NULL(data);
    if (!data)
        return false; // never read through a null block, reported or not
    MemReadStream in(data, static_cast<const std::uint8_t*>(data) + size);
    return object.Deserialize(in, exportSize ? ISerializable::sizeInStream : size);
}
