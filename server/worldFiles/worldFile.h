// worldFile.h - the world snapshot: the whole running world in one RIFF file, written by Save and
// restored by Load.
//
// Save writes "VERS" (1045), "WCTC" (13), the world group (world id, round, planet record,
// maximum faction count, persisted settings), both voxel stores, the object group, one group per
// registered resource and one per saved faction: the Nexus faction first, then the faction list
// in its order, so two saves of one world are byte-identical. A faction is saved when it owns a
// saved entity or is a Kelmite faction with units. The file goes to a temporary name beside the
// target, readable by its owner only (it holds every faction's access token), and replaces the
// target only once every write and the close succeeded.
//
// Load reads the file in two phases. The check phase decodes and checks the whole tree against
// every fault the file alone decides (frame, versions, required chunks and sizes, group tags,
// settings lines, family runs, records and index ranges); a fault refuses the file with the
// running world, its round and its session untouched. The build phase closes the session,
// empties the world and builds the file's; a refusal there (the object model's) leaves a closed,
// empty session. Both refusals log the fault, then "Unable to restore saved world state from
// '<path>'.". The loading flag is on and the data version is the file's only while Load runs.
//
// Object records (vehicles, structures and their work) plug in through ObjectRecords; until
// they are installed an object group is written empty and only an empty one is read.
// Main thread only; not reentrant.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "include/io/riff_handler.h"
#include "include/string/str_class.h"
#include "server/worldFiles/chunks.h"
#include "shared/objects/faction.h"
#include "shared/uniqueID/uniqueID.h"

namespace FileIO {

inline constexpr std::uint32_t writtenVersion = 1045;    ///< the version Save writes
inline constexpr std::uint32_t oldestVersion = 1035;     ///< the oldest version Load reads
inline constexpr std::uint32_t contentTypeCount = 13;    ///< terrain content types of this program
inline constexpr std::uint32_t familyCount = 41;         ///< grid families, one chunk each per store

/// Hashes faction ids by their bytes.
struct IDHash {
    std::size_t operator()(const TUniqueID& id) const { return static_cast<std::size_t>(id.Hash()); }
};
/// The factions Save writes (by identity).
using FactionSet = std::unordered_set<const Objects::Faction*>;
/// The factions of the file being loaded, by id.
using OwnerTable = std::unordered_map<TUniqueID, std::shared_ptr<Objects::Faction>, IDHash>;
/// The ids of the factions a file holds (what an owner id must name).
using FactionIDs = std::unordered_set<TUniqueID, IDHash>;

/// The records of the object group: vehicles, structures and their queued work.
class ObjectRecords {
public:
    virtual ~ObjectRecords() = default;
    /// Fills the object group's LIST from the running world; adds each written entity's owner.
    virtual void Export(Riff::Chunk& group, FactionSet& owners) = 0;
    /// Checks one object group of a file against the factions the file holds, changing nothing;
    /// false with the fault when the file must be refused.
    virtual bool Check(Riff::Chunk& group, const FactionIDs& factions, Fault& fault) = 0;
    /// Builds the group's entities into the world; false with the reason when the object model
    /// refuses one.
    virtual bool Import(Riff::Chunk& group, const OwnerTable& owners, StringTemplate<char>& error) = 0;
};
/// Installs the object records (null: none, so object groups stay empty).
void InstallObjectRecords(ObjectRecords* records);

/// What a load needs of the session service. Empty parts do nothing.
struct SessionControl {
    std::function<bool()> close;   ///< ends the session service; true when it was running
    std::function<void()> restart; ///< starts it again after a successful load
};
/// Installs the session control (the composition root, or a test).
void InstallSessionControl(SessionControl control);

/// Writes the running world to path; success and failure are logged.
void Save(const StringTemplate<char16_t>& path);
/// Save with its outcome; the log lines name the file shownAs (the path the file is meant for).
bool SaveWorld(const StringTemplate<char16_t>& path, const StringTemplate<char16_t>& shownAs);
/// Replaces the running world by the file's; success and failure are logged.
void Load(const StringTemplate<char16_t>& path);
/// Load with its outcome: true when the file's world was restored.
bool LoadWorld(const StringTemplate<char16_t>& path);
/// Appends the faction's group to the root.
void ExportFaction(Riff::Chunk& root, const Objects::Faction& faction);

/// Empties the running world as a closed session leaves it: no entities, a new Nexus faction,
/// both voxel stores Unknown, a new world id, round 0, no faction seen, no access tokens.
void ClearRunningWorld();

} // namespace FileIO
