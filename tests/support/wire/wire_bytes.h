// wire_bytes.h - test helpers: an object's serial bytes, and reading bytes back with a given
// embedded size, checking that the read consumed exactly what it should.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "include/interface/byte_stream.h"
#include "include/interface/mem_stream.h"
#include "include/interface/serializable.h"

namespace WireTest {

using Bytes = std::vector<std::uint8_t>;
inline constexpr ISerializable::serial_size_t inStream = ISerializable::sizeInStream;

/// The bytes object.Serialize(exportSize) writes; also checks them against GetSerialSize.
inline Bytes Write(const SerializableObject& object, bool exportSize, bool* sizeAgrees = nullptr)
{
    ByteStream out;
    if (!object.Serialize(out, exportSize))
        return {0xDE, 0xAD}; // no valid form: a marker no golden table holds
    Bytes bytes(out.Begin(), out.Begin() + out.Used());
    if (sizeAgrees)
        *sizeAgrees = object.GetSerialSize(exportSize) == bytes.size();
    return bytes;
}

/// Reads object from bytes with the embedded size (inStream for the self-delimiting form); true
/// when the read succeeds and leaves exactly `left` bytes unread.
inline bool Read(SerializableObject& object, const Bytes& bytes, ISerializable::serial_size_t embeddedSize,
                 std::uint64_t left = 0)
{
    MemReadStream in(bytes.data(), bytes.data() + bytes.size());
    return object.Deserialize(in, embeddedSize) && in.GetRemaining() == left;
}

/// Reads in the form the bytes were written in: the self-delimiting request, or their exact size.
inline bool ReadForm(SerializableObject& object, const Bytes& bytes, bool exportSize)
{
    return Read(object, bytes, exportSize ? inStream : static_cast<ISerializable::serial_size_t>(bytes.size()));
}

} // namespace WireTest
