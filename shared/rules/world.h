// world.h - the server's road into and out of the world: the steps, in their fixed order, by
// which an entity is registered, listed, placed on the grid, booked with its owner, seen and
// announced, and by which all of that is undone again.
//
// The server installs ServerWorld at start-up (Objects::InstallWorld); every insertion and
// removal of the shared code (production, hangars, jobs, ownership changes, explosions, a
// faction's end, world files, the journal) then runs here.
//
// States of an entity, with the operation of each arrow:
//   built (not registered, not inserted)
//     -> placed (registered, listed, booked, isInserted, isInsertedIntoGrid)   [InsertConstructed*]
//     -> stored (registered, in storedMobileEntities and storedMobiles only)   [RegisterNewOffGrid]
//   placed -> stored [Remove EnteredStorage]; stored -> placed [InsertConstructedMobile: the
//   check-out, which finds the id registered and logs "Redeployed"];
//   placed -> removed [Remove, any other type]; stored -> removed [Remove DestroyedInStorage,
//   notInGrid]. An ownership change is a removal with ChangingOwnership and a new insertion.
//
// Promises:
//   1. Every operation moves the caller's time and the entity's time to the later of the two
//      before it works; a removal then adds 0.001, a unit's insertion adds 0.001, and a new
//      entity's OnConstructionFinished advances it, so successive operations on one time
//      variable are at least 0.001 apart.
//   2. The hooks come last in their operation's order: SignalNewStructureToOwner after the
//      registry, lists, grid, books and the compound step, before a working structure is
//      switched on; SignalNewMobileEntityToOwner last, with the time before the 0.001 step;
//      SignalRemoval after books, grid, lists and OnRemoval, before sight is unregistered. No
//      faction's disappearance hook is called for a removed entity.
//   3. Every precondition is a fatal assertion with the texts of insertionChecks.h, so a world
//      file's loader can ask them first (Objects::InsertionFault) and refuse the file instead.
// Main thread only.
#pragma once

#include "shared/objects/insertRemove.h"

namespace Rules {

/// The insertion and removal of the server.
class ServerWorld : public Objects::World {
public:
    static constexpr float timeStep = 0.001f; ///< promise 1

    void InsertConstructedStructure(const std::shared_ptr<Objects::WorldEntity>& structure, float& time,
                                    bool rebuildCompoundsNow, bool resetHealth) override;
    void InsertConstructedMobile(const std::shared_ptr<Objects::WorldEntity>& unit, float& time,
                                 bool rebuildCompoundsNow, bool resetHealth) override;
    void InsertConstructedEntity(const std::shared_ptr<Objects::WorldEntity>& entity, float& time,
                                 bool resetHealth) override;
    void RegisterNewOffGrid(const std::shared_ptr<Objects::WorldEntity>& unit, float& time) override;
    void Remove(const std::shared_ptr<Objects::WorldEntity>& entity, Objects::RemovalType type, float& time,
                bool notInGrid, bool ignoreIndestructible) override;
    /// The faction's known world; a faction without sight (none on the server) plans on the
    /// live terrain.
    const Grid::WorldData& PlanningTerrain(const Objects::Faction& faction) override;
};

} // namespace Rules
