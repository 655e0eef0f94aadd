// insertRemove.h - the one road into and out of the world, as the shared game code calls it.
//
// An entity is in the world when it is registered under its id, listed in the world lists,
// booked with its owner, seen by the factions that can see it, announced and, on the grid,
// entered in its placement table. The program that runs the world installs how that is done
// (the server's rules in qv_rules; the client's mirror with the client); shared callers (hangars,
// production, jobs, ownership changes, a faction's end) call the free functions below, which
// forward to the installed world, so they are written once for every program.
//
// Promises:
//   1. There is always a world: without an installed one the defaults run. They insert and
//      remove nothing; ForEachEntity walks the world lists (vehicles, stored units, structures);
//      a faction plans on the live terrain (Grid::world) with the clear rule that counts
//      structures.
//   2. ScopedWorld puts back the world it found when it ends; scopes nest.
//   3. Each free function makes exactly one call of the same name on the installed world, with
//      its arguments unchanged.
//   4. Every operation takes the round time by reference and may only move it forward; the
//      caller continues with the moved value.
// Main thread only; the world is switched by start-up or by a test, while no operation runs.
#pragma once

#include <functional>
#include <memory>

#include "include/general/install_slot.h"
#include "shared/objects/removalType.h"
#include "shared/sphereGrid/world_data.h"

namespace Objects {

class WorldEntity;
class Structure;
class MobileEntity;
class Faction;

/// A walk over entities; the callable is never empty when a walk is asked for.
using EntityVisitor = std::function<void(const std::shared_ptr<WorldEntity>&)>;

/// How entities enter and leave the world of the running program.
class World {
public:
    virtual ~World() = default;

    /// Enters a finished structure at time (an entity that is no Structure fails as an empty
    /// one). rebuildCompoundsNow: the compounds are rebuilt at once (ownership change, a finished
    /// construction), else they are marked outdated; resetHealth: health becomes the maximum
    /// (false for a world file and an ownership change).
    virtual void InsertConstructedStructure(const std::shared_ptr<WorldEntity>& structure, float& time,
                                            bool rebuildCompoundsNow, bool resetHealth);
    /// Enters a mobile unit into the grid at time, new or checked out of a store;
    /// rebuildCompoundsNow has no effect for units; resetHealth as above.
    virtual void InsertConstructedMobile(const std::shared_ptr<WorldEntity>& unit, float& time,
                                         bool rebuildCompoundsNow, bool resetHealth);
    /// The part common to both: registry, sight, the deploy log.
    virtual void InsertConstructedEntity(const std::shared_ptr<WorldEntity>& entity, float& time, bool resetHealth);
    /// Registers a new unit produced straight into a store: registered and booked, not inserted.
    virtual void RegisterNewOffGrid(const std::shared_ptr<WorldEntity>& unit, float& time);
    /// Takes entity out of the world for the reason type. notInGrid: it holds no grid slot (a
    /// stored unit); ignoreIndestructible: remove it even when indestructible (a Nexus port).
    virtual void Remove(const std::shared_ptr<WorldEntity>& entity, RemovalType type, float& time, bool notInGrid,
                        bool ignoreIndestructible);
    /// Visits every entity the world holds: vehicles, stored units, then structures.
    virtual void ForEachEntity(const EntityVisitor& visit);
    /// The terrain on which the faction plans routes and placements.
    virtual const Grid::WorldData& PlanningTerrain(const Faction& faction);
    /// The rule by which a cell of the planning terrain counts as clear.
    virtual Grid::ClearRule PlanningClearRule();
};

/// The installed world, or the defaults; never null.
World& InstalledWorld();

/// Installs world (null: the defaults again) and answers the one installed before (null for
/// the defaults).
World* InstallWorld(World* world);

/// Installs a world for its lifetime.
using ScopedWorld = System::ScopedInstall<World, &InstallWorld>;

// ---- the operations as the shared code calls them (promise 3) ----

void InsertConstructed(const std::shared_ptr<Structure>& structure, float& time, bool rebuildCompoundsNow,
                       bool resetHealth);
/// The same for an entity known only as a world entity (ownership change, a world file).
void InsertConstructedStructure(const std::shared_ptr<WorldEntity>& structure, float& time, bool rebuildCompoundsNow,
                                bool resetHealth);
/// A mobile unit into the grid (InsertConstructedMobile).
void InsertConstructed(const std::shared_ptr<MobileEntity>& unit, float& time, bool rebuildCompoundsNow,
                       bool resetHealth);
void InsertConstructedMobile(const std::shared_ptr<WorldEntity>& unit, float& time, bool rebuildCompoundsNow,
                             bool resetHealth);
void InsertConstructedEntity(const std::shared_ptr<WorldEntity>& entity, float& time, bool resetHealth);
void RegisterNewOffGrid(const std::shared_ptr<WorldEntity>& unit, float& time);
void Remove(const std::shared_ptr<WorldEntity>& entity, RemovalType type, float& time, bool notInGrid,
            bool ignoreIndestructible);
/// An empty visit throws std::bad_function_call, as every walk of the object model does.
void ForEachEntity(const EntityVisitor& visit);
const Grid::WorldData& PlanningTerrain(const Faction& faction);
Grid::ClearRule PlanningClearRule();

} // namespace Objects
