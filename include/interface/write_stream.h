// write_stream.h - the sink side of serialisation.
//
// A write either takes all bytes or none. WriteSize emits the shortest serial size code and
// refuses values the code may not carry. It takes any integer type: types of up to 32 bits use the
// 32-bit form, wider ones the 64-bit form, and a negative value is no size (false, nothing written).
//
// A stream over memory may also lend its window: Reserve gives the writable bytes at the cursor
// (growing first, where it can, to the bound asked), the writer stores into them and Commit moves
// the cursor past what it wrote. A coder that writes a whole message so pays one call for it rather
// than one per field. A stream without a window gives an empty one, and the writer uses Write.
// Bytes of the window past the committed ones are scratch: a writer may leave anything there.
#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>

#include "include/interface/serializable.h"

/// Writable bytes at a stream's cursor, [begin, end); both null when the stream lends none.
struct WriteWindow {
    std::uint8_t* begin = nullptr; ///< the cursor
    std::uint8_t* end = nullptr;   ///< one past the last writable byte
};

class IWriteStream {
public:
    using serial_size_t = ISerializable::serial_size_t;

    virtual ~IWriteStream() = default;
    /// Writes count bytes, or nothing and returns false.
    virtual bool Write(const void* data, serial_size_t count) = 0;
    /// The window at the cursor, made at least bound bytes long where the stream can grow;
    /// shorter when it cannot, empty when the stream lends none (the default).
    virtual WriteWindow Reserve(std::uint64_t bound);
    /// Moves the cursor past count bytes written into the window Reserve gave (count at most its
    /// length; nothing else may be called on the stream in between).
    virtual void Commit(serial_size_t count);

    /// Writes v as a size code; false (nothing written) above 0x1FFFFFFF.
    bool WriteSize(std::uint32_t v);
    /// As above; throws Except::Program::ParameterFault above 0xFFFFFFFF.
    bool WriteSize(std::uint64_t v);
    /// Any other integer type (int, std::size_t, unsigned long long, ...), by its width.
    template <std::integral I>
        requires(!std::is_same_v<I, bool>)
    bool WriteSize(I v)
    {
        if constexpr (std::is_signed_v<I>)
            if (v < 0)
                return false;
        if constexpr (sizeof(I) <= sizeof(std::uint32_t))
            return WriteSize(static_cast<std::uint32_t>(v));
        else
            return WriteSize(static_cast<std::uint64_t>(v));
    }
};
