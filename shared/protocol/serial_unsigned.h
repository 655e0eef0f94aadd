// serial_unsigned.h - Protocol::SerialUnsigned, an unsigned 32-bit value written as a serial size
// code (1 to 4 bytes; health points, EMP damage and other small counts).
//
// Promises:
//   1. The same bytes in both forms; not fixed-size.
//   2. A value above 0x1FFFFFFF has no code: Serialize returns false and writes nothing, and a
//      received code above it is refused.
//   3. Assigning a negative int is a programming error (fatal assertion "(v)>=(0)").
//   4. The direct form (include/interface/direct.h) is the same bytes, with the same refusals.
#pragma once

#include <cstdint>

#include "include/except/assert.h"
#include "include/interface/direct.h"
#include "include/interface/read_stream.h"
#include "include/interface/write_stream.h"
#include "include/package/size_code.h"

namespace Protocol {

class SerialUnsigned : public SerializableObject {
public:
    std::uint32_t value = 0; ///< the carried value

    SerialUnsigned() = default;
    SerialUnsigned(std::uint32_t v) : value(v) {} ///< carries v
    /// Stores v, which must be at least 0 (promise 3).
    SerialUnsigned& operator=(int v)
    {
        QV_ASSERT_GE(v, 0);
        value = static_cast<std::uint32_t>(v);
        return *this;
    }
    operator std::uint32_t() const { return value; } ///< the value

    serial_size_t GetSerialSize(bool) const override { return Package::SizeCodeLength(value); }
    bool Serialize(IWriteStream& out, bool) const override { return out.WriteSize(value); }
    bool Deserialize(IReadStream& in, serial_size_t) override { return Package::ReadSizeCode(in, value); }

    using DirectType = SerialUnsigned; ///< promise 4
    std::uint64_t DirectBound() const { return 4; }
    std::uint8_t* PutDirect(std::uint8_t* at, std::uint8_t* end, bool) const { return Serial::PutSizeCode(at, end, value); }
    const std::uint8_t* TakeDirect(const std::uint8_t* p, const std::uint8_t* end, serial_size_t)
    {
        std::uint32_t read;
        if (!(p = Serial::TakeSizeCode(p, end, read)) || read > Package::maxSizeCode)
            return nullptr; // promise 2
        value = read;
        return p;
    }
};

} // namespace Protocol
