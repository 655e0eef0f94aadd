// serializable.h - the contract of every record that goes to the wire or into a file.
//
// A SerializableObject tells its exact serial size, writes its form to an IWriteStream and reads
// it back from an IReadStream. exportSize true makes a variable-size object write its own count
// first; EmbeddedSize 0xFFFFFFFF makes it read that count back, any other value is the exact byte
// size of its form. SerializeToMemory and DeserializeFromMemory run one object over a memory block.
#pragma once

#include <cstdint>

struct ISerializable {
    using serial_size_t = std::uint32_t; ///< type of every serial size
    static constexpr serial_size_t sizeInStream = 0xFFFFFFFFu; ///< EmbeddedSize: the size is in the stream
};

class IReadStream;
class IWriteStream;

class SerializableObject : public ISerializable {
public:
    virtual ~SerializableObject() = default;
    /// Exact number of bytes Serialize(out, exportSize) writes.
    virtual serial_size_t GetSerialSize(bool exportSize) const = 0;
    /// Writes the serial form; false when the stream refuses a write.
    virtual bool Serialize(IWriteStream& out, bool exportSize) const = 0;
    /// Reads the serial form; false when the stream runs dry or the data is refused.
    virtual bool Deserialize(IReadStream& inStream, serial_size_t EmbeddedSize) = 0;
    /// True when the serial size never depends on the content.
    virtual bool HasFixedSerialSize() const { return false; }
};

/// Serialises into [data, data + bufferSize); stores the bytes written in *actualSize on success.
bool SerializeToMemory(const SerializableObject& serializable, void* data,
                       ISerializable::serial_size_t bufferSize, bool exportSize,
                       ISerializable::serial_size_t* actualSize);

/// Deserialises from [data, data + size); exportSize true reads the size from the stream.
bool DeserializeFromMemory(SerializableObject& object, const void* data,
                           ISerializable::serial_size_t size, bool exportSize);

/// Bytes of the serial size code for a count (its low 32 bits): 1, 2, 3 or 4.
constexpr ISerializable::serial_size_t SerialSizeCodeLength(std::uint64_t count)
{
    const std::uint32_t c = static_cast<std::uint32_t>(count);
    return c < 64 ? 1 : c <= 0x3FFF ? 2 : c < 0x400000 ? 3 : 4;
}
