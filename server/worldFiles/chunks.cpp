// chunks.cpp - fixed-size reads, serial forms in chunks and the group walk.
#include "server/worldFiles/chunks.h"

#include <string>

#include "include/interface/mem_stream.h"

namespace FileIO {

namespace {

using Text = StringTemplate<char>;

Text CountText(std::uint64_t n)
{
    // uint64_t is a different built-in type from platform to platform; the cast makes the same
    // Text constructor apply on each.
    return Text(static_cast<unsigned long long>(n));
}

} // namespace

Text IdText(Riff::TId id)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 4; ++i) {
        // The lowest byte of the id comes first. A byte 0x0A prints as \x0A; the quote and the
        // backslash are escaped too, because FaultLine sets the id in quotes and the backslash
        // opens an escape.
        const unsigned char c = static_cast<unsigned char>(id >> (8 * i));
        if (c >= 0x20 && c < 0x7F && c != '\'' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return Text(out.c_str());
}

Text SizeText(std::uint64_t expected, std::uint64_t found)
{
    return "expected " + CountText(expected) + " bytes, found " + CountText(found);
}

Text FaultLine(const Fault& fault)
{
    return "World file chunk '" + IdText(fault.id) + "': " + fault.text;
}

bool GetBinary(Riff::Chunk& parent, Riff::TId id, void* destination, std::uint32_t size, Fault& fault)
{
    bool present = false;
    // False here means a wrong size, with the fault already filled in. An absent child comes back
    // as true with present false and gets its fault below.
    if (!GetOptionalBinary(parent, id, destination, size, present, fault))
        return false;
    if (!present) {
        fault = {id, "required chunk missing"};
        return false;
    }
    return true;
}

bool GetOptionalBinary(Riff::Chunk& parent, Riff::TId id, void* destination, std::uint32_t size, bool& present,
                       Fault& fault)
{
    const Riff::Chunk* chunk = parent.FindChild(id);
    present = chunk != nullptr;
    if (!chunk)
        return true;
    if (chunk->Size() != size) {
        fault = {id, SizeText(size, chunk->Size())};
        return false;
    }
    if (size != 0)
        std::memcpy(destination, chunk->Data(), size);
    return true;
}

bool SerializeToChunk(const SerializableObject& object, Riff::Chunk& chunk)
{
    // The buffer is shared by all calls, so an object must not call SerializeToChunk while it is
    // being written, and SetData has to take a copy of the bytes.
    static std::vector<std::uint8_t> scratch; // only grows
    const ISerializable::serial_size_t size = object.GetSerialSize(false);
    if (scratch.size() < size)
        scratch.resize(size);
    ISerializable::serial_size_t written = 0;
    // A form shorter than announced would leave bytes of an earlier object at the end of the
    // chunk, so the written count must match exactly.
    if (!SerializeToMemory(object, scratch.data(), size, false, &written) || written != size)
        return false;
    chunk.SetData(scratch.data(), size);
    return true;
}

bool DeserializeFromChunk(SerializableObject& object, const Riff::Chunk& chunk)
{
    MemReadStream in(chunk.Data(), chunk.Data() + chunk.Size());
    return object.Deserialize(in, chunk.Size()) && in.GetRemaining() == 0;
}

std::vector<Group> Groups(const Riff::Chunk& container)
{
    std::vector<Group> out;
    for (Riff::Chunk* c = container.FirstChild(); c; c = c->NextSibling()) {
        Riff::Chunk* next = c->NextSibling();
        // In NAME, NAME, LIST the first NAME is passed over and the second makes the pair. Setting
        // c to the LIST lets the loop continue behind it.
        if (c->Id() == Riff::idNAME && next && next->Id() == Riff::idLIST) {
            out.push_back({c, next});
            c = next;
        }
    }
    return out;
}

bool GroupTag(const Group& group, std::uint16_t& tag, Fault& fault)
{
    if (group.name->Size() != sizeof tag) {
        fault = {Riff::idNAME, SizeText(sizeof tag, group.name->Size())};
        return false;
    }
    std::memcpy(&tag, group.name->Data(), sizeof tag);
    return true;
}

Riff::Chunk& AppendGroup(Riff::Chunk& container, std::uint16_t tag)
{
    AppendRaw(container, Riff::idNAME, tag);
    return *container.AppendChild(Riff::idLIST);
}

} // namespace FileIO
