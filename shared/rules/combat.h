// combat.h - the server's rules of explosions and sentry targets: which cell an idle tower or
// armed unit fires at, what a damaging explosion (and its doomsday form) does to entities,
// terrain and the factions' view of the crater, and how an EMP blast raises EMP damage.
//
// The server installs ServerCombat at start-up (Objects::InstallCombatRules); every shot, self-
// detonation and queued explosion of the shared code then ends here. Sentry targets are in
// sentry.cpp, the explosions in explosions.cpp.
//
// Promises:
//   1. GetSentryTarget walks the owner's seeing table in its order, which follows the entities'
//      ids, so among equally close targets the same one wins in every run; it looks at nothing
//      when one shot costs more ammunition than is at hand.
//   2. Explode with a radius r (layer units, compared with squared world distances as r x r):
//      the time moves on by max(r x r / 20, 1.3) x 0.25 and by 0.001; every destructible entity
//      on the grid that a layer boundary of its column brings within r of the centre loses the
//      damage; one left at 0 or below is removed (uncontrolled explosion); a crater of r - 0.5 is
//      carved when that is above 0, the structures and vehicles beside it are told, and a vehicle
//      left without ground falls (one that falls further than its chassis bears is removed, as
//      after any terrain change). Every survivor's time and the explosion's end at the same time.
//   3. A doomsday explosion while doomsday weapons are disallowed is logged and does nothing
//      else; while they are exposed, every listed faction (not the Nexus) has the crater's voxels
//      marked seen once, its sight counters unchanged.
//   4. ApplyExplosionDamage raises the EMP level of every entity on the grid within r, the
//      indestructible ones included; no health is lost and no terrain changes.
//   5. The hooks come in order: SignalExplosion first, then the removals.
// Main thread only; the kept lists make the explosions non-reentrant.
#pragma once

#include <memory>
#include <vector>

#include "shared/objects/combatRules.h"

namespace Objects {
class WorldEntity;
}

namespace Rules {

/// The combat rules of the server.
class ServerCombat : public Objects::CombatRules {
public:
    bool GetSentryTarget(const Objects::WorldEntity& entity, std::int32_t ammunition,
                         const Objects::TrajectoryEndpoint& origin, const Objects::TurretBase& turret,
                         GridSetup<5>::CellIdI& target) override;
    void Explode(const Objects::AttackDescription& attack, const GridSetup<6>::CellIdI& cell,
                 const Math::TVec3<float>& centre, std::int32_t radius, std::int32_t damage, bool doomsday,
                 float& time) override;
    void ApplyExplosionDamage(const Objects::AttackDescription& attack, const Math::TVec3<float>& centre,
                              std::int32_t radius, std::int32_t level, float& time) override;

private:
    using EntityList = std::vector<std::shared_ptr<Objects::WorldEntity>>;
    // Kept between explosions so their room is reused; emptied before each one returns.
    EntityList destroyed; ///< health at 0 or below, in grid order
    /// Health at least 1, in grid order; by address: the world's lists hold them, and the blast
    /// holds what it takes out of the world until it ends.
    std::vector<Objects::WorldEntity*> survivors;
    EntityList shaken;    ///< vehicles whose ground the crater may take
    EntityList nearby;    ///< structures beside the crater
    EntityList affected;  ///< entities an EMP blast reaches
};

} // namespace Rules
