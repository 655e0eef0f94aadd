// mem_stream.h - streams over a memory block the caller owns.
#pragma once

#include <cstdint>

#include "include/interface/read_stream.h"
#include "include/interface/write_stream.h"

/// Writes into [cursor, end); refuses a write that does not fit.
class MemWriteStream : public IWriteStream {
public:
    MemWriteStream(void* begin, void* end)
        : cursor(static_cast<std::uint8_t*>(begin)), end(static_cast<std::uint8_t*>(end)) {}
    bool Write(const void* data, serial_size_t count) override;
    WriteWindow Reserve(std::uint64_t) override { return {cursor, end}; } ///< the rest of the block
    void Commit(serial_size_t count) override;
    std::uint8_t* Cursor() const { return cursor; } ///< next byte to write

private:
    std::uint8_t* cursor; ///< next byte to write
    std::uint8_t* end;    ///< one past the last writable byte
};

/// Reads from [cursor, end); refuses a read that does not fit.
class MemReadStream : public IReadStream {
public:
    MemReadStream(const void* begin, const void* end)
        : cursor(static_cast<const std::uint8_t*>(begin)), end(static_cast<const std::uint8_t*>(end)) {}
    bool Read(void* data, serial_size_t count) override;
    serial_size_t GetRemaining() const override { return static_cast<serial_size_t>(end - cursor); }
    ReadWindow Window() const override { return {cursor, end}; }
    void Consume(serial_size_t count) override;
    const std::uint8_t* Cursor() const { return cursor; } ///< next byte to read

private:
    const std::uint8_t* cursor; ///< next byte to read
    const std::uint8_t* end;    ///< one past the last readable byte
};
