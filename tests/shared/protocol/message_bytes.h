// message_bytes.h - test helpers of the message tests: ids with recognisable bytes, joined byte
// runs, and a message's round trip in both forms at the top of a package.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

#include "shared/uniqueID/uniqueID.h"
#include "support/wire/wire_bytes.h"

namespace WireTest {

/// An id whose bytes are first, first + 1, ..., first + 15.
inline TUniqueID Id(std::uint8_t first)
{
    TUniqueID id;
    for (int i = 0; i < 16; ++i)
        id.bytes[i] = static_cast<std::uint8_t>(first + i);
    return id;
}

/// The 16 bytes of Id(first).
inline Bytes IdBytes(std::uint8_t first)
{
    const TUniqueID id = Id(first);
    return Bytes(id.bytes, id.bytes + 16);
}

inline Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

/// The message at the top of a package: its embedded bytes, read back with the payload size and
/// written again; the self-delimiting form round-trips as well.
template <class M> Bytes TopOfPackage(const M& message, M& back)
{
    bool agrees = false;
    const Bytes bytes = Write(message, false, &agrees);
    EXPECT_TRUE(agrees);
    EXPECT_TRUE(Read(back, bytes, static_cast<ISerializable::serial_size_t>(bytes.size())));
    EXPECT_EQ(Write(back, false), bytes);
    M again;
    const Bytes delimited = Write(message, true, &agrees);
    EXPECT_TRUE(agrees);
    EXPECT_TRUE(Read(again, delimited, inStream));
    EXPECT_EQ(Write(again, true), delimited);
    return bytes;
}

} // namespace WireTest
