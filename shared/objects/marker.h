// marker.h - a note a faction keeps on the map: where one of its entities died, where a hostile
// entity was last seen, a place visited, or a control marker of the faction's automation.
//
// The record and its serial form, used inside the world file's marker chunk. Layout (integers
// little-endian as in memory; a size code is the serial size code of the streams):
//     0  16  id
//    16   1  kind as an unsigned byte
//    17   8  round: round (u32), sub-round (u32)
//    25   8  location: cell index (u32), layer (i32)
//   kinds 0 and 1 (the kinds that refer to an entity), from 33:
//        16  referenceEntity
//        16  referenceOwner (not in files of data version 1042 and older)
//     1-4+n  size code of n, then the type name of the first reference code
//     1-4+m  size code of m, then the type name of the second reference code
//   kind 3, from 33:
//         4  controlValue (float)
//         1  controlCode
//
// Invariants:
//   1. A new marker stands nowhere (Grid::LCellIdI::Invalid), has the all-zero id, identity
//      frames, kind 0, round 0,0 and no reference.
//   2. GetSerialSize equals the bytes Serialize writes: 33, plus for kinds 0 and 1 32 + both size
//      codes + both names, plus 5 for kind 3.
//   3. Reading takes a kind byte of 4 or more as kind 0 (with the reference part); kinds 2 and 3
//      read no reference, which becomes zero; a short read, or a name longer than the bytes
//      left, fails the whole read.
//   4. The reference codes travel as names (files name unit types, never their codes); an
//      unknown name reads as code 0.
// Main thread only.
#pragma once

#include <cstdint>

#include "include/interface/serializable.h"
#include "shared/objects/worldEntity.h"
#include "shared/runtimeConfig/runtimeConfig.h"
#include "shared/sphereGrid/cell_address.h"
#include "shared/uniqueID/uniqueID.h"

namespace Objects {

/// A map marker of one faction.
class Marker : public BaseEntity, public SerializableObject {
public:
    /// What a marker stands for; stored as a signed 32-bit value, written as one byte.
    enum Kind : std::int32_t {
        EntityDeath = 0,    ///< one of the faction's entities died here
        HostileContact = 1, ///< a hostile entity was seen here
        Visited = 2,        ///< a place visited
        ControlMarker = 3,  ///< for the faction's automation
    };

    static constexpr std::uint32_t firstVersionWithReferenceOwner = 1043; ///< older files lack it
    static constexpr serial_size_t headSize = 33; ///< id, kind, round and location

    /// The initial values of invariant 1.
    Marker();
    /// A copy of every field (markers are copied into a faction's list when a file is read).
    Marker(const Marker& other);
    Marker& operator=(const Marker& other);

    /// "Marker (" + kind name + ")".
    StringTemplate<char> GetTypeName() const override;
    /// 33.
    std::uint8_t GetTypeCode() const override { return TypeCode::Marker; }

    /// True for the kinds 0 and 1, which stand for an entity.
    static bool RefersToEntity(std::int32_t kind) { return kind != Visited && kind != ControlMarker; }

    serial_size_t GetSerialSize(bool exportSize) const override; ///< invariant 2
    bool Serialize(IWriteStream& out, bool exportSize) const override;
    /// Reads the form above; the world's file data version decides whether referenceOwner is
    /// present (invariant 3).
    bool Deserialize(IReadStream& inStream, serial_size_t EmbeddedSize) override;

    TUniqueID referenceEntity{};       ///< kinds 0 and 1: the entity the marker stands for
    TUniqueID referenceOwner{};        ///< kinds 0 and 1: the faction that owned it
    std::uint8_t referenceType[2] = {}; ///< structure type code and 0, or chassis id and tool id
    std::int32_t kind = EntityDeath;   ///< Kind
    RoundNumber round{};               ///< round of creation, then of the last touch
    float controlValue = 0.0f;         ///< kind 3: the client's value, kept unchanged
    std::uint8_t controlCode = 0;      ///< kind 3: the client's code, kept unchanged
};

/// "EntityDeath", "HostileContact", "Visited", "ControlMarker"; "<Invalid Enumeration Value>"
/// for any other value.
const char* MarkerKindName(std::int32_t kind);

} // namespace Objects
