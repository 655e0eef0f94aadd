// faction.h - a party that owns entities: a player (human or the built-in AI), a Kelmite faction
// (which derives from this class) or the neutral Nexus faction that owns the Nexus bases and
// ports. It keeps its identity and colour, its access token, the books of its entities, its
// compound, its survival bookkeeping and its markers; the global faction list, the Nexus faction
// and the walks over factions live here too.
//
// Promises:
//   1. id and name are the faction's own; the game log reads them through Logging::IFaction.
//      The access token is never written into a log line or a message text.
//   2. The sight operations (spheres, appearance, disappearance, IsVisibleAt) run the installed
//      sight rules (sightRules.h); the sphere operations are also virtual, so tests can replace
//      them with recording doubles.
//   3. ForEachFaction visits the Nexus faction first (when it exists), then every live faction of
//      the list exactly once, in list order, also when a callback terminates factions or creates
//      new ones (new ones are visited too); entries found dead are erased when the outermost walk
//      ends.
//   4. A terminated faction is at once neither found by Find nor visited, even while someone
//      still holds it.
//   5. Marker creation and restoring from a file have checking forms that refuse, with nothing
//      changed, what would break invariants 6 and 7; the asserting forms are for callers that
//      have checked.
//   6. Only the server gives a faction its sight (known world and visibility state, 4.2 MB):
//      CreateServerFaction or CreateSight. A faction built by the constructor alone (a client's
//      record of a faction it heard of) has none, so sight stays null.
//
// Invariants:
//   1. colour is derived from id: with a, b, c the little-endian 16-bit values of bytes 0-1, 2-3
//      and 4-5, d = c / 65535, i = a mod 3, j = (i + 1 + b mod 2) mod 3 (never i):
//      colour[i] = sqrt(1 - d^2), colour[j] = d, the third component 0.
//   2. id is never all zero after construction (the all-zero id is replaced by a fresh one).
//   3. factions holds every faction except the Nexus faction, in order of creation; a dead entry
//      may stand in it only while a walk runs or until the next walk meets it.
//   4. activeMobiles, storedMobiles and structures keep insertion order; every tower in towers is
//      also in structures.
//   5. Storage levels stay within 0 and their capacity (ChangeStorage asserts it).
//   6. Every marker has exactly one markerMap entry with its index in markers.
//   7. Every marker of kind EntityDeath or HostileContact has exactly one referenceMap entry with
//      its index, so one faction has at most one such marker per referenced entity.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "include/container/buffer.h"
#include "include/container/hashtable.h"
#include "include/string/str_class.h"
#include "shared/objects/compound.h"
#include "shared/objects/resources.h"
#include "shared/objects/seeingTable.h"
#include "shared/runtimeConfig/log_subjects.h"
#include "shared/sphereGrid/cell_address.h"
#include "shared/sphereGrid/visibility.h"
#include "shared/sphereGrid/world_data.h"
#include "shared/uniqueID/uniqueID.h"

namespace Objects {

class WorldEntity;
class Marker;

/// A sphere of visibility: centre in world coordinates (planet centre at the origin), radius.
struct Sphere {
    float x = 0.0f; ///< centre
    float y = 0.0f; ///< centre
    float z = 0.0f; ///< centre
    float r = 0.0f; ///< radius
};

/// Foreign entities that became visible.
using SeenList = std::vector<std::shared_ptr<WorldEntity>>;

/// What the server knows and sees of the world for one faction (promise 6).
struct FactionSight {
    struct KnowsNothing {}; ///< tag: the known world starts Unknown (Grid::WorldData::Unknown)
    struct Unwritten {};    ///< tag: the known world and the counters are not written yet

    FactionSight() = default;
    explicit FactionSight(KnowsNothing) : knownWorld(Grid::WorldData::Unknown{}) {}
    /// A sight whose two large stores are not written: WriteKnowingNothing must run before any
    /// other use. Made on the main thread, as every sight.
    explicit FactionSight(Unwritten)
        : knownWorld(Grid::WorldData::Unwritten{}), visibility(Grid::VisibilityState::Unwritten{})
    {
    }
    /// Writes the stores an Unwritten sight left, so that it equals a KnowsNothing one. Touches
    /// only its own stores, so sights are written side by side (their zeroed megabytes were
    /// most of making a faction).
    void WriteKnowingNothing()
    {
        knownWorld.Forget();
        visibility.ZeroCounters();
    }

    using EntityHash = SightEntityHash;           ///< the sight tables' keys (seeingTable.h)
    using SeeingReference = Objects::SeeingTable::Level; ///< sight level: 1 for an ordinary appearance
    using TimeTable = GenericHashTable<std::shared_ptr<WorldEntity>, float, EntityHash>;

    /// The terrain as the faction knows it, one column per fine cell; every voxel {0, Clear, 0}
    /// until the faction's creation copies the discovery store into it.
    Grid::WorldData knownWorld;
    Grid::VisibilityState visibility; ///< the faction's sight counters per fine voxel and family
    Objects::SeeingTable seeingReferences; ///< the foreign entities seen now, with their sight level
    TimeTable gainedVisualAt;         ///< a seen entity -> when sight of it was gained
    TimeTable lostVisualAt;           ///< an entity seen before, not now -> when sight of it was lost
    /// visibility.lowerings when the sight rules last knew every seen entity below the top layer
    /// to be covered or unchecked (sight.cpp).
    std::uint64_t checkedLowerings = 0;
};

/// What a mobile unit tells the faction code of its tool: the unit-limit type of a unit is its
/// tool's id. Mobile entities implement it.
class IToolCarrier {
public:
    virtual std::uint8_t GetToolID() const = 0; ///< the id of the unit's tool

protected:
    ~IToolCarrier() = default;
};

/// A faction: a player, the Nexus, or a Kelmite faction.
class Faction : public Logging::IFaction, public std::enable_shared_from_this<Faction> {
public:
    static constexpr std::uint64_t markerLimit = 256;           ///< markers of an ordinary faction
    static constexpr std::uint64_t privilegedMarkerLimit = 4096; ///< markers of the Nexus faction
    static constexpr std::uint32_t unlimited = 65535;           ///< the limit while unit limits are off

    using MarkerIndex = GenericHashTable<TUniqueID, std::uint64_t, StdHash, Strategy::Primitive, Strategy::Primitive>;

    /// Every field at its initial value, a fresh access token, then AssignID (factionID).
    Faction(const TUniqueID& factionID, const StringTemplate<char>& factionName);
    /// Out of line, where the marker record is complete (this header only names it).
    virtual ~Faction();
    Faction(const Faction&) = delete;
    Faction& operator=(const Faction&) = delete;

    TUniqueID GetID() const override { return id; }               ///< the faction's id
    StringTemplate<char> GetName() const override { return name; } ///< the faction's name

    // ---- the faction's own operations, in order ----
    /// 0. The faction holds units of its own kind: false (Kelmite factions answer for theirs).
    virtual bool HasUnits() const;
    /// 1. false.
    virtual bool IsKelmiteFaction() const;
    /// 2. Called first by Terminate; does nothing here.
    virtual void OnRemoval();

    /// Adds a sphere of sight; process: the changed visibility is processed and stamped with the
    /// time at once; seen (optional) receives the foreign entities that became visible.
    virtual void AddVisibilitySphere(const Sphere& sphere, float& time, bool process, SeenList* seen);
    /// Takes a sphere of sight away; layer is the seeing entity's layer.
    virtual void RemoveVisibilitySphere(const Sphere& sphere, std::int32_t layer, float& time, bool process);

    // ---- sight of foreign entities (the installed sight rules, see sightRules.h) ----
    /// Does any voxel the entity occupies lie in the faction's sight?
    bool IsGridVisible(const WorldEntity& entity) const;
    /// Brings a foreign entity's seen state in line with the sight counters at time.
    void CheckGridVisibility(const std::shared_ptr<WorldEntity>& entity, float& time);
    /// Raises the entity's sight level by count (only when not seen yet, unless accumulate);
    /// true when the faction gained sight of it.
    bool SignalAppearance(const std::shared_ptr<WorldEntity>& entity, float& time, bool accumulate,
                          std::uint64_t count);
    /// Lowers the sight level; at 0, or forced, sight is lost (and with signal the hook is told).
    void SignalDisappearance(const std::shared_ptr<WorldEntity>& entity, float& time, bool forced, bool signal);
    /// Could the faction see the entity at that time of the current round?
    bool IsVisibleAt(const std::shared_ptr<WorldEntity>& entity, float time) const;
    /// Drops the records of lost sight of entities no longer in the world.
    void PruneLostVisuals();

    // ---- identity ----
    /// Sets id (a fresh one for the all-zero id, invariant 2) and derives colour (invariant 1).
    void AssignID(const TUniqueID& factionID);
    /// Creates the Nexus faction (all-zero id, name "<Nexus>") into nexus; it is not listed.
    /// The installed sight rules equip it (the server's give it its sight), on every road: the
    /// start-up, a closed session, a new or loaded world.
    static void CreateNexus();
    /// The server's faction factory: a faction built by the constructor, with its sight.
    /// Listing it is the caller's.
    static std::shared_ptr<Faction> CreateServerFaction(const TUniqueID& factionID,
                                                        const StringTemplate<char>& factionName);
    /// Gives the faction its sight (an empty known world and visibility state) unless it has one.
    void CreateSight();
    /// Gives the faction the sight made by the caller unless it has one.
    void CreateSight(std::unique_ptr<FactionSight> made);
    /// The Nexus faction when its id is id, else the first live listed faction with it; empty
    /// for an unknown id.
    static std::shared_ptr<Faction> Find(const TUniqueID& factionID);

    // ---- books of entities ----
    void RegisterActiveMobileGain(const std::shared_ptr<WorldEntity>& e);
    void RegisterActiveMobileLoss(const std::shared_ptr<WorldEntity>& e);
    void RegisterStoredMobileLoss(const std::shared_ptr<WorldEntity>& e);
    void RegisterStructureLoss(const std::shared_ptr<WorldEntity>& e);
    bool HasActiveMobile(const std::shared_ptr<WorldEntity>& e) const;     ///< e is in activeMobiles
    bool HasMobileInStorage(const std::shared_ptr<WorldEntity>& e) const;  ///< e is in storedMobiles
    /// Empties the compound's member lists and adds every structure again, in list order.
    void RebuildCompound();

    // ---- limits, survival, termination ----
    /// May the faction make another entity like the prototype or unit entity? reason is emptied
    /// or says why not ("Unit limit reached (<limit>)").
    bool CanSpawnType(const std::shared_ptr<WorldEntity>& entity, StringTemplate<char>& reason) const;
    /// The survival test; reason says what is lacking when it fails.
    bool MeetsStationRequirements(StringTemplate<char>& reason) const;
    /// Removes the destructible structures and the active units and, except for the Nexus
    /// faction, the faction itself from the list (promise 4).
    void Terminate();

    // ---- markers ----
    /// The faction holds fewer markers than its limit.
    bool CanCreateMarker(bool priveleged) const;
    /// Could a marker of that configuration be created without breaking invariants 6 and 7?
    /// False for a kind outside 0 to 3, an id already used, an entity that already has a marker
    /// of kind 0 or 1, or a location that is no valid coarse cell. Changes nothing.
    bool IsValidMarkerConfiguration(const TUniqueID& markerID, std::int32_t markerKind,
                                    const TUniqueID& referenceEntity, const Grid::LCellIdI& location) const;
    /// Appends a marker; the caller sets location, round and referenceType. The caller has
    /// checked CanCreateMarker and IsValidMarkerConfiguration (the limit and a duplicate
    /// reference are asserted). The reference stays valid until the next marker change.
    Marker& CreateMarker(const TUniqueID& markerID, bool priveleged, std::int32_t markerKind,
                         const TUniqueID& referenceEntity, const TUniqueID& referenceOwner);
    /// The marker with that id, or null.
    Marker* FindMarker(const TUniqueID& markerID);
    /// Removes the marker with that id; false (logged) for an unknown id.
    bool DestroyMarker(const TUniqueID& markerID);
    /// Adopts markers read from a file into a faction without markers, after checking them: the
    /// first record with an id or a reference already used, or an invalid location, makes it
    /// refuse with error naming that record, and nothing changes.
    bool RestoreMarkers(const Container::BasicBuffer<Marker>& loaded, StringTemplate<char>& error);
    /// The same for markers known to be sound; any of those faults is an assertion.
    void RestoreMarkers(const Container::BasicBuffer<Marker>& loaded);

    // ---- fields, in order ----
    TUniqueID id;                   ///< identity in messages, world files and logs (invariant 2)
    StringTemplate<char> name;      ///< display name
    bool online = false;            ///< a client controls the faction
    float colour[3] = {};           ///< display colour (invariant 1)
    Compound compound;              ///< the faction's resource pool
    CryptographicID accessToken;    ///< the secret a client proves its right with (promise 1)
    std::vector<std::weak_ptr<WorldEntity>> activeMobiles; ///< mobile entities on the grid
    std::vector<std::weak_ptr<WorldEntity>> storedMobiles; ///< mobile entities in a hangar or store
    std::vector<std::weak_ptr<WorldEntity>> structures;    ///< all structures, towers included
    std::vector<std::weak_ptr<WorldEntity>> towers;        ///< the towers (each also in structures)
    std::uint64_t nexusPortsControlled = 0; ///< kept by the Nexus ports
    std::uint64_t nexusPortsAcquiring = 0;  ///< kept by the Nexus ports
    std::int32_t deathCountdown = 0;        ///< rounds left before a failing faction dies
    bool hasFuelMine = false;       ///< survival flags, set by the round engine
    bool hasMineralMine = false;
    bool hasCompound = false;
    bool hasGenerator = false;
    bool hasVehiclePlant = false;
    bool hasTerraformer = false;
    Container::BasicBuffer<Marker> markers; ///< in creation order
    MarkerIndex markerMap;                  ///< marker id -> index in markers (invariant 6)
    MarkerIndex referenceMap;               ///< referenced entity id -> index in markers (invariant 7)
    std::unique_ptr<FactionSight> sight;    ///< the server's only (promise 6); null on a client

    static std::shared_ptr<Faction> nexus; ///< the Nexus faction, from CreateNexus on
};

/// Every faction except the Nexus faction, in order of creation (invariant 3).
extern std::vector<std::weak_ptr<Faction>> factions;

/// The faction's name when not empty, else the short text of its id; "<NULL>" for none.
StringTemplate<char> FactionName(const Faction* faction);

/// Changes level[resource] of a storage by delta (the one place a storage level changes): logs
/// the change about entity, notes change flag 0x10 at time, and asserts invariant 5.
void ChangeStorage(WorldEntity& entity, float time, const ResourceVector& capacity, ResourceVector& level,
                   ResourceWithoutMunition resource, std::int32_t delta);

/// Moves entity to newOwner: out of the world, owner changed, time + 0.025, in again.
void ChangeOwnership(const std::shared_ptr<WorldEntity>& entity, const std::shared_ptr<Faction>& newOwner,
                     float& time);

/// The Nexus faction (when it exists), then every live listed faction (promise 3). An empty f
/// throws std::bad_function_call.
void ForEachFaction(const std::function<void(const std::shared_ptr<Faction>&)>& f);

} // namespace Objects
