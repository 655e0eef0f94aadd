// worldEvents.h - the world-event hooks through which the shared game code reports what happens
// in the world to the program that runs it.
//
// The server forwards each event to the clients that may see it; the client keeps its mirror; a
// test records the calls. Shared code calls the free functions below, named as the hooks; they
// reach the installed sink. No hook answers anything back.
//
// Promises:
//   1. There is always a sink: without an installed one, the empty defaults of WorldEvents run.
//   2. ScopedWorldEvents puts back the sink it found when it ends; scopes nest.
//   3. Each free function makes exactly one call of the same name on the sink, with its arguments
//      unchanged.
// Entities are passed as world entities whatever their class; the Part that calls a hook says
// which class it passes (a structure, a mobile unit). Hooks run on the main thread; the sink is
// switched by the program's start-up or by a test, while no hook runs.
#pragma once

#include <memory>

#include "include/general/install_slot.h"

#include "include/math/vector.h"
#include "shared/grid/grid_setup.h"
#include "shared/objects/attackDescription.h"
#include "shared/objects/removalType.h"

namespace Objects {

class WorldEntity;
class Faction;

/// An entity as the hooks receive it.
using EntityRef = std::shared_ptr<WorldEntity>;
/// A faction as the hooks receive it.
using FactionRef = std::shared_ptr<Faction>;

/// The sink of world events; every hook does nothing by default.
class WorldEvents {
public:
    virtual ~WorldEvents() = default;

    /// A structure entered the world (registered, listed, placed, booked), before a working
    /// structure is switched on; its owner's client learns of it.
    virtual void SignalNewStructureToOwner(const EntityRef& structure, float time);
    /// A mobile unit entered the grid, last of its insertion steps; wasRegistered: it came out of
    /// storage with its id already registered.
    virtual void SignalNewMobileEntityToOwner(const EntityRef& unit, bool wasRegistered, float time);
    /// A faction gained sight of a foreign entity.
    virtual void SignalAppearanceToHostileFaction(const FactionRef& faction, const EntityRef& entity, float time);
    /// A faction lost sight of an entity (not by its removal).
    virtual void SignalDisappearanceToHostileFaction(const FactionRef& faction, const EntityRef& entity, float time);
    /// An entity left the world for the given reason.
    virtual void SignalRemoval(const EntityRef& entity, RemovalType type, float time);
    /// A unit moved from one cell to the next, starting at start and taking duration.
    virtual void SignalMotion(const EntityRef& unit, const GridSetup<5>::CellIdI& from,
                              const GridSetup<5>::CellIdI& to, float start, float duration);
    /// The entity's turret turns towards the unit direction, from the entity's own time on.
    virtual void SignalTurretRotation(const EntityRef& entity, const Math::TVec3<float>& direction, float duration);
    /// A shot is fired.
    virtual void SignalAttack(const AttackDescription& attack);
    /// An explosion starts (emp: an EMP blast; doomsday: a doomsday explosion).
    virtual void SignalExplosion(const AttackDescription& attack, const Math::TVec3<float>& centre, float radius,
                                 bool emp, bool doomsday, float time);
    /// A Nexus Port's control changed for the faction: the conquest goal is checked.
    virtual void CheckNexusPortGoal(const FactionRef& faction);
    /// The client's hook: an entity entered the world (the end of the client's insertion).
    virtual void SignalInsertion(const EntityRef& entity);
};

/// The installed sink, or the empty defaults; never null.
WorldEvents& InstalledWorldEvents();

/// Installs events (null: the empty defaults again) and answers the sink installed before (null
/// for the defaults).
WorldEvents* InstallWorldEvents(WorldEvents* events);

/// Installs a sink for its lifetime.
using ScopedWorldEvents = System::ScopedInstall<WorldEvents, &InstallWorldEvents>;

// ---- the hooks as the shared code calls them ----

void SignalNewStructureToOwner(const EntityRef& structure, float time);
void SignalNewMobileEntityToOwner(const EntityRef& unit, bool wasRegistered, float time);
void SignalAppearanceToHostileFaction(const FactionRef& faction, const EntityRef& entity, float time);
void SignalDisappearanceToHostileFaction(const FactionRef& faction, const EntityRef& entity, float time);
void SignalRemoval(const EntityRef& entity, RemovalType type, float time);
void SignalMotion(const EntityRef& unit, const GridSetup<5>::CellIdI& from, const GridSetup<5>::CellIdI& to,
                  float start, float duration);
void SignalTurretRotation(const EntityRef& entity, const Math::TVec3<float>& direction, float duration);
void SignalAttack(const AttackDescription& attack);
void SignalExplosion(const AttackDescription& attack, const Math::TVec3<float>& centre, float radius, bool emp,
                     bool doomsday, float time);
void CheckNexusPortGoal(const FactionRef& faction);
void SignalInsertion(const EntityRef& entity);

} // namespace Objects
