// native.h - Package::Native, a plain value on the wire as the bytes it has in memory.
//
// Purpose: the fixed-size building block of every message: numbers, ids, cell addresses, vectors
// and plain records travel as their raw little-endian bytes, sizeof(T) of them, with no tag and no
// length, in both serial forms.
//
// Promises:
//   1. GetSerialSize is sizeof(T) whatever the form; HasFixedSerialSize is true.
//   2. Deserialize takes the self-delimiting request (0xFFFFFFFF) or exactly sizeof(T); any other
//      embedded size is refused before a byte is read.
//   3. A bool is one byte 0 or 1; a received byte of any other value is refused (it is no bool,
//      and reading it as one would be undefined), so reading is total.
//   4. The direct form (include/interface/direct.h) is the same bytes, with the same refusals.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "include/interface/direct.h"
#include "include/interface/read_stream.h"
#include "include/interface/serializable.h"
#include "include/interface/write_stream.h"

namespace Package {

template <class T> class Native : public SerializableObject {
    static_assert(std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>,
                  "a native value is a plain value whose bytes mean the same to every reader");

public:
    T value{}; ///< the carried value, value-initialised

    Native() = default;
    Native(const T& v) : value(v) {} ///< carries v
    Native& operator=(const T& v)
    {
        value = v;
        return *this;
    }
    operator T&() { return value; }             ///< the value itself
    operator const T&() const { return value; } ///< the value itself

    serial_size_t GetSerialSize(bool) const override { return static_cast<serial_size_t>(sizeof(T)); }
    bool Serialize(IWriteStream& out, bool) const override
    {
        return out.Write(&value, static_cast<serial_size_t>(sizeof(T)));
    }
    bool Deserialize(IReadStream& in, serial_size_t embeddedSize) override
    {
        if (embeddedSize != sizeInStream && embeddedSize != sizeof(T))
            return false; // promise 2
        if constexpr (std::is_same_v<T, bool>) {
            std::uint8_t byte;
            if (!in.Read(&byte, 1) || byte > 1)
                return false; // promise 3
            value = byte != 0;
            return true;
        } else {
            return in.Read(&value, static_cast<serial_size_t>(sizeof(T)));
        }
    }
    bool HasFixedSerialSize() const override { return true; }

    using DirectType = Native; ///< promise 4
    std::uint64_t DirectBound() const { return sizeof(T); }
    std::uint8_t* PutDirect(std::uint8_t* at, std::uint8_t* end, bool) const
    {
        return Serial::PutBytes(at, end, &value, sizeof(T));
    }
    const std::uint8_t* TakeDirect(const std::uint8_t* p, const std::uint8_t* end, serial_size_t embeddedSize)
    {
        if (embeddedSize != sizeInStream && embeddedSize != sizeof(T))
            return nullptr; // promise 2
        if (Serial::Room(p, end) < sizeof(T))
            return nullptr;
        if constexpr (std::is_same_v<T, bool>) {
            if (*p > 1)
                return nullptr; // promise 3
            value = *p != 0;
        } else {
            std::memcpy(&value, p, sizeof(T));
        }
        return p + sizeof(T);
    }
};

} // namespace Package
