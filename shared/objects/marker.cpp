// marker.cpp - the marker record and its serial form (see marker.h).
#include "shared/objects/marker.h"

#include "include/interface/read_stream.h"
#include "include/interface/write_stream.h"
#include "shared/objects/typeNames.h"
#include "shared/objects/worldValues.h"

namespace Objects {

// Names, copies, measures, writes and reads markers. GetSerialSize and Serialize take the same
// branches on kind: the head fields, then the reference part for the kinds RefersToEntity accepts,
// then the control part for ControlMarker, so a change to one has to be made in the other and in
// Deserialize. Type codes become names on writing and codes again on reading. Deserialize fills a
// separate record and hands it over through operator=, which the copy constructor uses too.
const char* MarkerKindName(std::int32_t kind)
{
    switch (kind) {
    case Marker::EntityDeath:
        return "EntityDeath";
    case Marker::HostileContact:
        return "HostileContact";
    case Marker::Visited:
        return "Visited";
    case Marker::ControlMarker:
        return "ControlMarker";
    default:
        return "<Invalid Enumeration Value>";
    }
}

Marker::Marker() : BaseEntity(Grid::LCellIdI::Invalid)
{
    id = TUniqueID{}; // a marker's id is chosen by its creator, not drawn
}

Marker::Marker(const Marker& other) : BaseEntity(other.location), SerializableObject()
{
    *this = other;
}

Marker& Marker::operator=(const Marker& other)
{
    // The copy constructor and Deserialize both end in this list, so a field left out here would
    // silently be lost on copying and on reading.
    location = other.location;
    id = other.id;
    system = other.system;
    systemInverse = other.systemInverse;
    referenceEntity = other.referenceEntity;
    referenceOwner = other.referenceOwner;
    referenceType[0] = other.referenceType[0];
    referenceType[1] = other.referenceType[1];
    kind = other.kind;
    round = other.round;
    controlValue = other.controlValue;
    controlCode = other.controlCode;
    return *this;
}

StringTemplate<char> Marker::GetTypeName() const
{
    return StringTemplate<char>("Marker (") + MarkerKindName(kind) + ")";
}

namespace {
/// The size code and bytes of one type name.
ISerializable::serial_size_t NameSize(const StringTemplate<char>& name)
{
    return SerialSizeCodeLength(name.Length()) + static_cast<ISerializable::serial_size_t>(name.Length());
}

bool WriteName(IWriteStream& out, const StringTemplate<char>& name)
{
    const auto n = static_cast<std::uint32_t>(name.Length());
    // An empty name is its size code alone; the byte write is skipped here, and ReadName skips the
    // matching read.
    return out.WriteSize(n) && (n == 0 || out.Write(name.c_str(), n));
}

/// Reads a size code and that many bytes; a count beyond the bytes left fails before anything is
/// allocated, so a corrupt count cannot ask for a huge block.
bool ReadName(IReadStream& in, StringTemplate<char>& name)
{
    std::uint32_t n = 0;
    if (!in.ReadSize(n) || n > in.GetRemaining())
        return false;
    StringTemplate<char> text = StringTemplate<char>::OfLength(n);
    if (n != 0 && !in.Read(&text[0], n))
        return false;
    // The name is assigned only after all bytes have arrived, so a failed read leaves the caller's
    // string as it was.
    name = text;
    return true;
}

template <class T> bool WriteRaw(IWriteStream& out, const T& value)
{
    return out.Write(&value, sizeof value);
}

template <class T> bool ReadRaw(IReadStream& in, T& value)
{
    return in.Read(&value, sizeof value);
}
} // namespace

ISerializable::serial_size_t Marker::GetSerialSize(bool) const
{
    serial_size_t size = headSize;
    // The 32 bytes are the two 16-byte ids. A Visited marker skips both branches and stays at 33
    // bytes; a ControlMarker comes to 33 + 5 = 38.
    if (RefersToEntity(kind))
        size += 32 + NameSize(TypeNameOfCode(referenceType[0])) + NameSize(TypeNameOfCode(referenceType[1]));
    if (kind == ControlMarker)
        size += 5;
    return size;
}

bool Marker::Serialize(IWriteStream& out, bool) const
{
    const auto kindByte = static_cast<std::uint8_t>(kind);
    if (!WriteRaw(out, id) || !WriteRaw(out, kindByte) || !WriteRaw(out, round.round) ||
        !WriteRaw(out, round.subRound) || !WriteRaw(out, location.stackID) || !WriteRaw(out, location.height))
        return false;
    if (RefersToEntity(kind)) {
        if (!WriteRaw(out, referenceEntity) || !WriteRaw(out, referenceOwner) ||
            !WriteName(out, TypeNameOfCode(referenceType[0])) || !WriteName(out, TypeNameOfCode(referenceType[1])))
            return false;
    }
    if (kind == ControlMarker)
        return WriteRaw(out, controlValue) && WriteRaw(out, controlCode);
    return true;
}

bool Marker::Deserialize(IReadStream& in, serial_size_t)
{
    // Read into a fresh record and adopt it only when the whole read succeeded.
    Marker read;
    std::uint8_t kindByte = 0;
    if (!ReadRaw(in, read.id) || !ReadRaw(in, kindByte) || !ReadRaw(in, read.round.round) ||
        !ReadRaw(in, read.round.subRound) || !ReadRaw(in, read.location.stackID) ||
        !ReadRaw(in, read.location.height))
        return false;
    // A byte of 7, for example, becomes kind 0. The branch below tests the raw byte, and
    // RefersToEntity(7) is true as well, so the reference part is still consumed.
    read.kind = kindByte < 4 ? static_cast<std::int32_t>(kindByte) : static_cast<std::int32_t>(EntityDeath);
    if (RefersToEntity(kindByte)) {
        if (!ReadRaw(in, read.referenceEntity))
            return false;
        // The version test comes first, so for version 1042 nothing is read and referenceOwner
        // keeps the zero of the fresh record. The world's fileDataVersion must therefore be set
        // before markers are read.
        if (GetWorldValues().fileDataVersion >= firstVersionWithReferenceOwner && !ReadRaw(in, read.referenceOwner))
            return false;
        StringTemplate<char> first;
        StringTemplate<char> second;
        if (!ReadName(in, first) || !ReadName(in, second))
            return false;
        read.referenceType[0] = TypeCodeOfName(first);
        read.referenceType[1] = TypeCodeOfName(second);
    }
    if (read.kind == ControlMarker && (!ReadRaw(in, read.controlValue) || !ReadRaw(in, read.controlCode)))
        return false;
    *this = read;
    return true;
}

} // namespace Objects
