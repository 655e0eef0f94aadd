// kelmiteFaction.h - Kelmite factions: factions whose units are voxels of the planet. Each keeps
// its unit buffer, its voxel-to-unit map and its scan spheres; the registry keeps up to 255 of
// them in slots by grid id. Also here: creation into a slot, creation of single units, removal,
// the sight a unit gives its faction, and the world loader's restoring of a stored faction with
// its check of the stored records.
//
// Promises:
//   1. CreateFromFile and CreateInFreeSlot are the server's factories: the faction gets its sight
//      (CreateSight) with a known world that knows nothing (every content Unknown).
//   2. CreateInFreeSlot takes the lowest free slot from 1 up: a grid id travels in world deltas
//      beside 0, the "unchanged" code, so slot 0 is used only when a world file names it.
//   3. CreateSingleKelmite answers false, with nothing changed, for a layer above 31, a voxel the
//      map already holds, and a voxel without terrain support.
//   4. OnRemoval clears only the voxels of its units that are not gone and still hold Kelmite of
//      this faction: a voxel that another faction has taken since stays as it is. The
//      kelmiteFaction bytes are never changed.
//   5. CheckStoredFaction refuses, with a text and nothing changed, a stored faction whose
//      restoring would break invariants 1 to 4, the integrity checks' assertions or the map
//      operations of a later compaction.
//   6. Without sight (a faction built by the constructor alone) the sight operations do nothing.
//
// Invariants (the integrity checks, shared/rules/kelmiteIntegrity, test 2 and 3):
//   1. After every compaction the count of kelmites equals kelmiteMap's count.
//   2. The map entry at the location of a unit that is not gone is the unit's index.
//   3. The world voxel of every unit that is not gone is Kelmite with the faction's gridID.
//   4. factionSlots[g] holds a faction exactly when one was created into slot g and not removed;
//      its gridID is g. factions lists the slotted factions in order of creation.
//
// Concurrency: everything runs on the main thread. While the Kelmite phase's workers run, they
// only Query kelmiteMap and read the buffers' positions; each unit record is written by the
// worker that runs it, except another unit's gone and energy bytes, which are written through
// atomic references (and the energy and matter of the transfers' targets, added atomically in
// a run of their own). Map changes, appends and compaction happen between the parallel passes,
// apart from one run that only claims the map entries of new units (BroadKelmiteMap::ClaimAt).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "include/container/buffer.h"
#include "include/string/str_class.h"
#include "shared/kelmite/kelmite.h"
#include "shared/kelmite/kelmiteMap.h"
#include "shared/objects/faction.h"

namespace Kelmites {

class Faction;

inline constexpr std::uint32_t slotCount = 255;  ///< grid ids 0 to 254
inline constexpr std::uint8_t noGridID = 0xFF;   ///< the grid id of no slot

/// The registry by grid id (invariant 4); an unused slot is empty.
extern std::array<std::shared_ptr<Faction>, slotCount> factionSlots;
/// The live Kelmite factions in order of creation (invariant 4).
extern std::vector<std::shared_ptr<Faction>> factions;

class Faction : public Objects::Faction {
public:
    using UnitBuffer = Container::Buffer<Kelmite, 128, Strategy::Primitive>;
    using SphereBuffer = Container::Buffer0<Objects::Sphere, Strategy::Primitive>;

    /// The faction part with a fresh id and the name; no units, spheres or map entries, no slot.
    explicit Faction(const StringTemplate<char>& name);
    ~Faction() override;

    // ---- the base's operations
    /// True while kelmites is not empty, gone units awaiting compaction included.
    bool HasUnits() const override;
    bool IsKelmiteFaction() const override;
    /// Leaves the registry and clears the voxels of the faction's units (promise 4).
    void OnRemoval() override;

    // ---- the registry
    /// Creates a faction into slot gridID (0xFF is a fatal assertion), replacing the slot's
    /// previous holder, lists it here and in Objects::factions; promise 1.
    static std::shared_ptr<Faction> CreateFromFile(const StringTemplate<char>& name, std::uint8_t gridID);
    /// CreateFromFile with a sight the caller made knowing nothing (FactionSight::KnowsNothing,
    /// or Unwritten and then written), for a loader that writes many sights side by side.
    static std::shared_ptr<Faction> CreateFromFile(const StringTemplate<char>& name, std::uint8_t gridID,
                                                   std::unique_ptr<Objects::FactionSight> made);
    /// CreateFromFile with an empty name into the lowest free slot (promise 2); empty when every
    /// slot is taken.
    static std::shared_ptr<Faction> CreateInFreeSlot();
    /// The faction in the slot; empty for a free slot or a grid id of 255 or more.
    static std::shared_ptr<Faction> FromGridID(std::uint32_t gridID);

    // ---- units
    /// Places one unit (life 64) at the voxel, marks its family at time and adds its sight with
    /// processing; false when refused (promise 3).
    bool CreateSingleKelmite(const CellIdU& location, float time);

    // ---- sight of one unit
    /// Raises the counters of the unit's sight volume (see the .cpp), processes the changed
    /// families at time when flush is set, and signals the foreign entities that the volume
    /// reveals.
    void AddUnitSight(const CellIdU& cell, float time, bool flush);
    /// Lowers the counters of the volume, processes the families at time, and loses (forced) the
    /// seen entities no counter covers any more.
    void RemoveUnitSight(const CellIdU& cell, float time);

    // ---- world files
    /// Can the stored faction be restored (promise 5)? Refused: grid id 255 or a taken slot; a
    /// unit location of 0xAA2A00 or more or with a layer above 31; two units of the faction in
    /// one voxel (gone or not); a live unit where a live unit of a faction restored before
    /// stands. error then says why.
    static bool CheckStoredFaction(std::uint8_t gridID, const Kelmite* units, std::uint64_t count,
                                   StringTemplate<char>& error);
    /// The loader's steps after CreateFromFile: the stored units become kelmites unchanged; each
    /// unit's voxel is mapped to its index, made Kelmite of this faction in the world and in the
    /// known world (except a gone unit's voxel where a live unit of another faction stands), and
    /// its sight is added at time 0 without processing; then the changed families are processed
    /// at time 0. The records must have passed CheckStoredFaction.
    void RestoreUnits(const Kelmite* units, std::uint64_t count);
    /// RestoreUnits without the sight, for a loader that restores many factions while no vehicle
    /// or structure is placed anywhere (so adding the sight signals nobody): the units, map
    /// entries and voxels as RestoreUnits leaves them. Until AddRestoredSight has run for the
    /// faction nothing may read its counters.
    void RestoreUnitsWithoutSight(const Kelmite* units, std::uint64_t count);
    /// One faction's stored units, for RestoreManyWithoutSight.
    struct StoredUnits {
        Faction* faction;
        const Kelmite* units;
        std::uint64_t count;
    };
    /// RestoreUnitsWithoutSight of each listed faction, in list order, as each would have run
    /// right after its faction's creation: the listed factions must be the registry's last ones,
    /// in its order, without units yet, their records past CheckStoredFaction. Each faction's own
    /// records (units, map, the known voxels of its live units) are written side by side; the
    /// world's voxels and a gone unit's known voxel then in list order (a gone unit yields its
    /// voxel to a live unit of a faction created before it).
    static void RestoreManyWithoutSight(const std::vector<StoredUnits>& list);
    /// The sight of each listed faction's units, as RestoreUnits adds it while nothing is placed:
    /// each unit's volume in index order, then the changed families processed at time 0. A
    /// faction's task writes only its own counters, so the factions go side by side on the
    /// shared pool; fewer factions than that fills go one after the other, each spread over it.
    /// Side by side, a sight nothing was added to yet (of up to 32767 units) is written at once
    /// (Grid::VisibilityState::FirstSensors, the volumes from SightStackTable): the same records.
    static void AddRestoredSight(const std::vector<Faction*>& restored);

    // ---- the phase and the tasks (the server's rules: shared/rules/kelmitePhase.cpp and
    // kelmiteTasks.cpp, where WorkerData is defined)
    struct WorkerData;
    /// One turn of the faction in the Kelmite phase.
    void Process();
    /// The survival rule for one unit (a worker of the survival pass).
    void CheckSurvival(Kelmite& unit);
    /// Runs the unit's order in one pass of the given iteration.
    TaskResult ExecuteTask(Kelmite& unit, std::int32_t iteration, WorkerData& worker);
    /// The target handling of Consume (consume set), Gather and Replicate.
    TaskResult WorkTarget(Kelmite& unit, const CellIdU& target, std::int32_t iteration, bool consume,
                          WorkerData& worker);
    /// Degrades the target one step (apply) or weighs its harvest; answers the content afterwards.
    static std::uint8_t DegradeMatter(const CellIdU& target, bool apply, Kelmite::Resources& gain);
    /// The eater eats this faction's unit at target; factionIsActive: this faction is running.
    void EatKelmite(Kelmite::Resources& gain, Kelmite& eater, const CellIdU& target, bool factionIsActive);
    /// Claims the foreign vehicles and structures that reach target; blocked by own or
    /// indestructible ones.
    Kelmite::Resources EatEntities(const CellIdU& target, bool& blocked, WorkerData& worker);
    /// Claims target for a new unit of this faction.
    bool SpawnNewKelmite(const CellIdU& target, WorkerData& worker);

    // ---- integrity (the server's rules: shared/rules/kelmiteIntegrity.cpp)
    /// Checks the units that are not gone against the map, the world and the known world; logs
    /// and patches what ordinary play makes differ, asserts what only corruption does.
    void VerifyIntegrity();

    UnitBuffer kelmites;         ///< the units; its order is the index space of map, orders and states
    SphereBuffer scanSpheres;    ///< the sight spheres of this phase's scans
    BroadKelmiteMap kelmiteMap;  ///< voxel -> index in kelmites
    std::uint8_t gridID = noGridID; ///< slot and kelmiteFaction byte of the faction's voxels
    std::uint8_t changed = 0;    ///< a unit became gone during the faction's turn: compact kelmites

private:
    /// RestoreUnits' step for unit j without the sight: its map entry and its voxels.
    void RestoreVoxel(std::uint64_t j);
    /// The sight of every unit, each volume kept and added by the pool's family blocks, then the
    /// changed families processed at time 0: what adding the volumes in index order leaves.
    void AddSightSpread();
};

} // namespace Kelmites
