// chunks.h - the chunk ids of the world files and the few operations on a chunk tree that the
// world file's reader and writer share: fixed-size reads that report what they found, raw
// record lists, serial forms in a chunk, and the walk over a container's NAME/LIST groups.
//
// Readers never trust a size: a fixed-size read reports the chunk's id with the expected and the
// found size, so the caller can refuse the file whole; nothing here changes the running world.
// Main thread only (the serial scratch is process-wide).
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "include/interface/serializable.h"
#include "include/io/riff_handler.h"
#include "include/string/str_class.h"

namespace RID {

using Riff::MakeId;

inline constexpr Riff::TId version = MakeId("VERS");
inline constexpr Riff::TId contentTypes = MakeId("WCTC");
inline constexpr Riff::TId worldID = MakeId("WDID");
inline constexpr Riff::TId round = MakeId("RNDN");
inline constexpr Riff::TId planet = MakeId("WCFG");
inline constexpr Riff::TId maxFactions = MakeId(" MFA");
inline constexpr Riff::TId variables = MakeId("VARC");
inline constexpr Riff::TId nexusAI = MakeId("NEXA");
inline constexpr Riff::TId extraKelmiteRounds = MakeId("EXTR");
inline constexpr Riff::TId closedGame = MakeId("CLGM");
inline constexpr Riff::TId nexusBases = MakeId("NEXB");
inline constexpr Riff::TId goal = MakeId("GOAL");
inline constexpr Riff::TId startBases = MakeId("STBS");
inline constexpr Riff::TId basesRequired = MakeId("BSRQ");
inline constexpr Riff::TId fullAmmo = MakeId("NVHA");
inline constexpr Riff::TId exposeActionLeft = MakeId("EAHF");
inline constexpr Riff::TId doomsdayWeapons = MakeId("DODW");
inline constexpr Riff::TId supportedFactions = MakeId("FSFL");
inline constexpr Riff::TId worldFamily = MakeId(" WTC");
inline constexpr Riff::TId resourceName = MakeId("RSNM");
inline constexpr Riff::TId resourceCoverage = MakeId("RSCV");
inline constexpr Riff::TId nexusFaction = MakeId("NEXU");
inline constexpr Riff::TId kelmiteGridID = MakeId("TFGI");
inline constexpr Riff::TId kelmiteUnits = MakeId("TECH");
inline constexpr Riff::TId factionID = MakeId("ID  ");
inline constexpr Riff::TId name = Riff::idNAME;
inline constexpr Riff::TId list = Riff::idLIST;
inline constexpr Riff::TId accessToken = MakeId("ACTK");
inline constexpr Riff::TId markers = MakeId("MARK");
inline constexpr Riff::TId knownFamily = MakeId("WTCK");
inline constexpr Riff::TId discoveredCompact = MakeId("RSDC");
inline constexpr Riff::TId discoveredFull = MakeId("RSDF");

/// Group tags: the u16 of the NAME chunk in front of a group's LIST.
inline constexpr std::uint16_t worldGroup = 0x0001;
inline constexpr std::uint16_t objectGroup = 0x0401;
inline constexpr std::uint16_t worldStoreGroup = 0x0801;
inline constexpr std::uint16_t discoveryStoreGroup = 0x0C01;
inline constexpr std::uint16_t resourceGroup = 0x1001;
inline constexpr std::uint16_t factionGroup = 0x1401;

} // namespace RID

namespace FileIO {

/// Why a file is refused: the chunk at fault and what is wrong with it.
struct Fault {
    Riff::TId id = 0;           ///< the chunk (or group tag's NAME) at fault
    StringTemplate<char> text;  ///< what is wrong, without the chunk id
};

/// The id as its four characters; other bytes as "\xNN".
StringTemplate<char> IdText(Riff::TId id);
/// "expected <e> bytes, found <f>".
StringTemplate<char> SizeText(std::uint64_t expected, std::uint64_t found);
/// The log line of a fault: "World file chunk '<id>': <text>".
StringTemplate<char> FaultLine(const Fault& fault);

/// The first child with the id must exist and hold exactly size bytes, which go to destination.
bool GetBinary(Riff::Chunk& parent, Riff::TId id, void* destination, std::uint32_t size, Fault& fault);
/// As GetBinary, but an absent child answers false with no fault and destination untouched;
/// present tells which.
bool GetOptionalBinary(Riff::Chunk& parent, Riff::TId id, void* destination, std::uint32_t size, bool& present,
                       Fault& fault);

/// The first child with the id must exist and hold a whole number of records T, copied raw.
template <class T> bool GetPODs(Riff::Chunk& parent, Riff::TId id, std::vector<T>& list, Fault& fault)
{
    static_assert(std::is_trivially_copyable_v<T>, "records are copied raw");
    Riff::Chunk* chunk = parent.FindChild(id);
    if (!chunk) {
        fault = {id, "required chunk missing"};
        return false;
    }
    if (chunk->Size() % sizeof(T) != 0) {
        fault = {id, StringTemplate<char>("size ") + StringTemplate<char>(static_cast<unsigned int>(chunk->Size())) +
                         " is no multiple of " + StringTemplate<char>(static_cast<unsigned int>(sizeof(T)))};
        return false;
    }
    list.resize(chunk->Size() / sizeof(T));
    if (!list.empty())
        std::memcpy(list.data(), chunk->Data(), chunk->Size());
    return true;
}

/// Sets the chunk's data to the object's serial form (embedded: the chunk's size is the form's),
/// through a scratch buffer that only grows. False when the object fails to write.
bool SerializeToChunk(const SerializableObject& object, Riff::Chunk& chunk);
/// Reads the chunk's data as the object's embedded serial form; every byte must be consumed.
bool DeserializeFromChunk(SerializableObject& object, const Riff::Chunk& chunk);

/// One NAME/LIST pair of a container.
struct Group {
    Riff::Chunk* name = nullptr; ///< the NAME chunk (its size is not checked here)
    Riff::Chunk* list = nullptr; ///< the LIST right behind it
};
/// The container's NAME/LIST pairs in order; a NAME not followed by a LIST is passed over and
/// the search goes on behind it.
std::vector<Group> Groups(const Riff::Chunk& container);
/// The group's tag; a NAME of another size than 2 is a fault.
bool GroupTag(const Group& group, std::uint16_t& tag, Fault& fault);
/// Appends a NAME chunk holding tag and an empty LIST behind it; returns the LIST.
Riff::Chunk& AppendGroup(Riff::Chunk& container, std::uint16_t tag);

/// Appends a child holding the value's raw bytes.
template <class T> Riff::Chunk* AppendRaw(Riff::Chunk& parent, Riff::TId id, const T& value)
{
    static_assert(std::is_trivially_copyable_v<T>, "values are written raw");
    return parent.AppendChild(id, &value, sizeof value);
}

} // namespace FileIO
