// mirrorWorld.h - the client's world as the shared game code reaches it: how mirrored entities
// enter and leave it, and the sink of the world events the shared code reports.
//
// The client keeps a mirror of what its faction may see; the server's messages, not the client's
// own rules, decide what is in it.
//
// Promises:
//   1. A mobile unit enters at time + 0.001, into its vehicle-grid slot when asked, with full
//      health when asked; every entity is registered under its id and listed (vehicles in
//      Objects::vehicles, structures in Objects::structures and their grid slot), booked with its
//      owner and, when it is the client's own, adds its sight. A structure's footprint counts
//      follow the object model's footprint rule on insertion and removal. The last step of every
//      insertion is the SignalInsertion hook.
//   2. Remove undoes the insertion and then calls the SignalRemoval hook with the entity and the
//      removal type.
//   3. ForEachEntity walks Objects::vehicles, Objects::structures, the ghost structures and the
//      ghost mobile entities of the marker store, in this order.
//   4. Routes and placements are planned on Grid::world with the content-only clear rule.
//   5. The event sink runs the marker rules on SignalRemoval and SignalInsertion; every other
//      hook keeps the shared default.
//   6. FlushMirror empties the scene (Objects::FlushScene), the factions, the markers and the
//      ground mirror's own state.
// Main thread only.
#pragma once

#include "shared/objects/insertRemove.h"
#include "shared/objects/worldEvents.h"

namespace Client {

/// The client's insertion and removal of entities.
class MirrorWorld : public Objects::World {
public:
    void InsertConstructedStructure(const std::shared_ptr<Objects::WorldEntity>& structure, float& time,
                                    bool rebuildCompoundsNow, bool resetHealth) override;
    /// Into the grid (promise 1).
    void InsertConstructedMobile(const std::shared_ptr<Objects::WorldEntity>& unit, float& time,
                                 bool rebuildCompoundsNow, bool resetHealth) override;
    void InsertConstructedEntity(const std::shared_ptr<Objects::WorldEntity>& entity, float& time,
                                 bool resetHealth) override;
    void RegisterNewOffGrid(const std::shared_ptr<Objects::WorldEntity>& unit, float& time) override;
    void Remove(const std::shared_ptr<Objects::WorldEntity>& entity, Objects::RemovalType type, float& time,
                bool notInGrid, bool ignoreIndestructible) override;
    void ForEachEntity(const Objects::EntityVisitor& visit) override;
    const Grid::WorldData& PlanningTerrain(const Objects::Faction& faction) override;
    Grid::ClearRule PlanningClearRule() override;

    /// The client's mobile form: into the grid only with intoGrid, full health only with
    /// fullHealth (promise 1).
    void InsertMobile(const std::shared_ptr<Objects::WorldEntity>& unit, float& time, bool intoGrid, bool fullHealth);
};

/// The client's sink of world events (promise 5).
class MirrorEvents : public Objects::WorldEvents {
public:
    void SignalRemoval(const Objects::EntityRef& entity, Objects::RemovalType type, float time) override;
    void SignalInsertion(const Objects::EntityRef& entity) override;
};

/// The installed world when it is the client's, else null.
MirrorWorld* InstalledMirror();

/// Empties the scene and the client's mirror state (promise 6).
void FlushMirror();

} // namespace Client
