// read_stream.h - the source side of serialisation.
//
// A read either copies exactly the bytes asked for and advances, or copies nothing and reports
// false. ReadSize decodes the big-endian serial size code with at most two reads.
//
// A stream over memory may also show its window: Window gives the readable bytes at the cursor,
// the reader decodes from them in place and Consume moves the cursor past what it took, so a
// message costs one bounds check per part rather than a call per field. A stream without a window
// shows an empty one, and the reader uses Read.
#pragma once

#include <cstdint>

#include "include/except/assert.h"
#include "include/interface/serializable.h"

/// Readable bytes at a stream's cursor, [begin, end); both null when the stream shows none.
struct ReadWindow {
    const std::uint8_t* begin = nullptr; ///< the cursor
    const std::uint8_t* end = nullptr;   ///< one past the last readable byte
};

class IReadStream {
public:
    using serial_size_t = ISerializable::serial_size_t;

    virtual ~IReadStream() = default;
    /// Copies exactly count bytes into data and advances, or returns false and reads nothing.
    virtual bool Read(void* data, serial_size_t count) = 0;
    /// Bytes still available.
    virtual serial_size_t GetRemaining() const = 0;
    /// The bytes Read would give next, in place; empty when the stream shows none (the default).
    virtual ReadWindow Window() const;
    /// Moves the cursor past count bytes of the window (count at most its length).
    virtual void Consume(serial_size_t count);

    bool ReadSize(std::uint32_t& out); ///< decodes a size code; out untouched on failure
    bool ReadSize(std::uint64_t& out); ///< the same, zero-extended

    /// Reads num_elements plain elements as one block.
    template <class T> bool ReadPrimitives(T* elements, std::uint64_t num_elements)
    {
        const std::uint64_t bytes = sizeof(T) * num_elements;
        if (num_elements > 0xFFFFFFFFull || bytes >= 0x100000000ULL) {
            QV_DETAIL_CHECK(false, ::Except::Detail::Report(QV_HERE, ::Except::Detail::ComparisonText(
                "sizeof(elements) * num_elements", "<", "0x100000000ULL",
                ::Except::Detail::ValueText(bytes), ::Except::Detail::ValueText(0x100000000ULL))));
            return false;
        }
        return Read(elements, static_cast<serial_size_t>(bytes));
    }
};
