// combatRules.h - explosions and the choice of sentry targets as the shared game code calls them.
//
// Towers, units and the self-detonation job end their shots in an explosion and pick their own
// targets when idle; what an explosion does to the world and which target a sentry takes are the
// server's rules (qv_rules installs them at start-up). A program without them keeps the defaults
// here: no explosion changes anything and no sentry finds a target, as on a client, which learns
// of explosions from the server.
//
// Promises:
//   1. There is always an implementation: without an installed one the defaults run. They change
//      nothing, leave the time as it was and answer false.
//   2. ScopedCombatRules puts back the rules it found when it ends; scopes nest.
//   3. Each free function makes exactly one call of the same name on the installed rules, with
//      its arguments unchanged.
// Main thread only; the rules are switched by start-up or by a test. The server's explosions are
// not re-entrant: no explosion is started from inside another (a bomb destroyed by one queues
// its own blast for later).
#pragma once

#include <cstdint>

#include "include/general/install_slot.h"
#include "include/math/vector.h"
#include "shared/grid/grid_setup.h"
#include "shared/objects/attackDescription.h"

namespace Objects {

class WorldEntity;
class TurretBase;
struct TrajectoryEndpoint;

/// The rules of explosions and sentry targets; each operation does nothing by default.
class CombatRules {
public:
    virtual ~CombatRules() = default;

    /// The cell at which entity's turret, firing from origin with ammunition at hand, can hit the
    /// closest foreign entity its owner sees; false when there is none.
    virtual bool GetSentryTarget(const WorldEntity& entity, std::int32_t ammunition, const TrajectoryEndpoint& origin,
                                 const TurretBase& turret, GridSetup<5>::CellIdI& target);
    /// A damaging explosion of radius (in layer units) around centre (whose fine voxel is cell),
    /// caused by attack (empty for a self-detonation); time in and out.
    virtual void Explode(const AttackDescription& attack, const GridSetup<6>::CellIdI& cell,
                         const Math::TVec3<float>& centre, std::int32_t radius, std::int32_t damage, bool doomsday,
                         float& time);
    /// An EMP explosion: raises the EMP damage level of everything within radius of centre to
    /// level; no health is lost, no terrain changes; time in and out.
    virtual void ApplyExplosionDamage(const AttackDescription& attack, const Math::TVec3<float>& centre,
                                      std::int32_t radius, std::int32_t level, float& time);
};

/// The installed rules, or the defaults; never null.
CombatRules& InstalledCombatRules();

/// Installs rules (null: the defaults again) and answers the ones installed before (null for
/// the defaults).
CombatRules* InstallCombatRules(CombatRules* rules);

/// Installs rules for its lifetime.
using ScopedCombatRules = System::ScopedInstall<CombatRules, &InstallCombatRules>;

// ---- the operations as the shared code calls them (promise 3) ----

bool GetSentryTarget(const WorldEntity& entity, std::int32_t ammunition, const TrajectoryEndpoint& origin,
                     const TurretBase& turret, GridSetup<5>::CellIdI& target);
void Explode(const AttackDescription& attack, const GridSetup<6>::CellIdI& cell, const Math::TVec3<float>& centre,
             std::int32_t radius, std::int32_t damage, bool doomsday, float& time);
void ApplyExplosionDamage(const AttackDescription& attack, const Math::TVec3<float>& centre, std::int32_t radius,
                          std::int32_t level, float& time);

} // namespace Objects
