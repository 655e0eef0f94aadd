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
#pragma once

#include <cstdint>
#include <type_traits>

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
};

} // namespace Package
