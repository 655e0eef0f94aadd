// sentry.cpp - the choice of an idle shooter's target (see combat.h).
#include <cfloat>
#include <cstdint>
#include <memory>

#include "include/except/assert.h"
#include "shared/objects/components.h"
#include "shared/objects/faction.h"
#include "shared/objects/trajectory.h"
#include "shared/objects/turretBase.h"
#include "shared/objects/worldEntity.h"
#include "shared/rules/combat.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/grid_setups.h"

namespace Rules {

namespace {

using Text = StringTemplate<char>;
using Cell = GridSetup<5>::CellIdI;

// Picks the cell an idle shooter aims at by itself. GetSentryTarget first makes sure that there is
// ammunition for one shot and that the owner has a sight record, then goes through the entities in
// that record, keeps those whose cell can be attacked and reached by a traced trajectory, and
// takes the nearest. The target argument is written only when true is returned, so a caller's
// value survives a failed search.
constexpr Logging::MessageType debugRecord{Logging::Severity::Debug, 0};
constexpr Logging::MessageType importantRecord{Logging::Severity::Important, 0};

} // namespace

bool ServerCombat::GetSentryTarget(const Objects::WorldEntity& entity, std::int32_t ammunition,
                                   const Objects::TrajectoryEndpoint& origin, const Objects::TurretBase& turret,
                                   Cell& target)
{
    float best = FLT_MAX;
    Cell bestCell = Cell::Invalid;
    const Objects::WorldEntity* closestEntity = nullptr;
    const Objects::Component::Turret& tool = turret.GetTool();
    if (tool.ammunitionPerShot > ammunition)
        return false;
    const Objects::Faction* owner = entity.owner.get();
    if (!owner || !owner->sight)
        return false; // sees nothing of others: nothing to aim at
    const Objects::FactionSight& sight = *owner->sight;
    const float range = turret.GetAttackRange();

    Objects::TrajectoryPoints points;
    for (const auto& carrier : sight.seeingReferences) {
        if (!carrier.used)
            continue;
        const Objects::WorldEntity& e = *carrier.key;
        Cell aim{0, 0};
        if (!turret.CanAttackCell(owner, origin, Objects::TrajectoryEndpoint::ForCell(e.location, 0.0f), aim))
            continue;
        Math::TVec3<float> impactPoint{0, 0, 0};
        GridSetup<6>::CellIdI impactCell{0, 0};
        float elevation = 0.0f;
        // The trace runs through the terrain as the owner knows it, not through the real world.
        // Only the result counts here; the points and impact values are outputs that the choice
        // ignores.
        const Objects::TraceResult result = Objects::Component::Turret::TraceTrajectory(
            tool.trajectory, range, sight.knownWorld, origin, Objects::TrajectoryEndpoint::ForCell(aim, 0.0f),
            points, impactPoint, impactCell, elevation);
        if (result != Objects::TraceReached)
            continue;
        const float d = Grid::GetQuadraticGeometricDistance(origin.cell, aim);
        // Only the order of the distances matters. For candidates at 9, 4 and 4, best goes from
        // FLT_MAX to 9 to 4, and the third is not smaller.
        if (d < best) { // strictly: the first of equally close targets stays
            best = d;
            bestCell = aim;
            closestEntity = &e;
        }
    }
    // Still Invalid means that no candidate passed both tests. Past this point closestEntity is
    // not null, as the two are set together.
    if (bestCell == Cell::Invalid)
        return false;
    QV_ASSERT(closestEntity->isInserted);
    Logging::LogEntity(debugRecord, &entity,
                       "Auto-targeting " + Objects::WorldEntity::GetName(closestEntity) + " (located at " +
                           closestEntity->location.ToString() + ") via closest viable trajectory target " +
                           bestCell.ToString());
    Logging::LogEntity(importantRecord, &entity,
                       "Auto-targeting " + Objects::WorldEntity::GetDisplayName(closestEntity));
    target = bestCell;
    return true;
}

} // namespace Rules
