// byte_stream.h - a growable write scratch with one cursor.
//
// The written content is [begin, cursor). Reads are bounded by the block's capacity, not by what
// was written, so a ByteStream is a write scratch only: received data is read through a
// MemReadStream over exactly the bytes received. New blocks start as zeros, so a read past the
// content sees zeros rather than stale memory (or, after a write through the window, what the
// writer left there). Reserve grows the block once to the bound it is asked for.
#pragma once

#include <cstdint>

#include "include/interface/read_stream.h"
#include "include/interface/write_stream.h"

class ByteStream : public IReadStream, public IWriteStream {
public:
    using serial_size_t = ISerializable::serial_size_t;

    explicit ByteStream(serial_size_t capacity = 1024);
    ~ByteStream() override;
    ByteStream(const ByteStream&) = delete;
    ByteStream& operator=(const ByteStream&) = delete;

    bool Write(const void* data, serial_size_t count) override; ///< grows as needed; always true
    bool Read(void* data, serial_size_t count) override;        ///< bounded by capacity
    serial_size_t GetRemaining() const override;                ///< capacity left after the cursor
    WriteWindow Reserve(std::uint64_t bound) override;          ///< grows to hold bound more bytes
    void Commit(serial_size_t count) override;
    ReadWindow Window() const override { return {cursor, end}; } ///< bounded by capacity, as Read
    void Consume(serial_size_t count) override;

    std::uint8_t* Begin() const { return begin; }   ///< start of the block
    std::uint8_t* Cursor() const { return cursor; } ///< the shared read/write position
    std::uint64_t Capacity() const { return static_cast<std::uint64_t>(end - begin); } ///< block size
    std::uint64_t Used() const { return static_cast<std::uint64_t>(cursor - begin); }  ///< bytes before the cursor
    void Rewind() { cursor = begin; } ///< moves the cursor back to the start

private:
    /// Moves the content into a new zeroed block of at least needed bytes; returns the old block,
    /// which the caller frees once nothing it writes comes from it.
    std::uint8_t* Grow(std::uint64_t needed);

    std::uint8_t* begin;  ///< start of the block
    std::uint8_t* cursor; ///< the single position for reading and writing
    std::uint8_t* end;    ///< end of the block (its capacity)
    bool owned;           ///< the destructor frees the block
};
