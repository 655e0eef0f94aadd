// roundRecording.h - the messages a server sent one client, as a file: a recorded round that a
// client test replays without a server.
//
// Form: "QVRR", then per message its channel (4 bytes, little-endian), a signal byte (1: a signal,
// no payload) and its payload (the catalogue type's stand-alone serial form) as a 4-byte length
// and the bytes. A file that does not read whole is refused whole (empty result).
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "include/interface/serializable.h"

namespace SessionTest {

struct RecordedMessage {
    std::uint32_t channel = 0;
    bool signal = false;
    std::vector<std::uint8_t> payload;
};

inline std::vector<std::uint8_t> PayloadOf(const SerializableObject& object)
{
    std::vector<std::uint8_t> bytes(object.GetSerialSize(false));
    ISerializable::serial_size_t written = 0;
    if (!SerializeToMemory(object, bytes.data(), static_cast<ISerializable::serial_size_t>(bytes.size()), false,
                           &written))
        return {};
    bytes.resize(written);
    return bytes;
}

inline bool WriteRecording(const std::string& path, const std::vector<RecordedMessage>& messages)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write("QVRR", 4);
    auto u32 = [&](std::uint32_t v) {
        const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                    static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
        out.write(reinterpret_cast<const char*>(b), 4);
    };
    for (const RecordedMessage& m : messages) {
        u32(m.channel);
        out.put(m.signal ? 1 : 0);
        u32(static_cast<std::uint32_t>(m.payload.size()));
        out.write(reinterpret_cast<const char*>(m.payload.data()), static_cast<std::streamsize>(m.payload.size()));
    }
    return static_cast<bool>(out);
}

inline std::vector<RecordedMessage> ReadRecording(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<RecordedMessage> out;
    if (bytes.size() < 4 || std::memcmp(bytes.data(), "QVRR", 4) != 0)
        return {};
    std::size_t at = 4;
    auto u32 = [&](std::uint32_t& v) {
        if (bytes.size() - at < 4)
            return false;
        v = bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
        at += 4;
        return true;
    };
    while (at < bytes.size()) {
        RecordedMessage m;
        std::uint32_t length = 0;
        if (!u32(m.channel) || at >= bytes.size())
            return {};
        m.signal = bytes[at++] != 0;
        if (!u32(length) || bytes.size() - at < length)
            return {};
        m.payload.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
        out.push_back(std::move(m));
    }
    return out;
}

} // namespace SessionTest
