// attackTrajectory.cpp - an entity's shot traced from its location.
#include "shared/objects/attackTrajectory.h"

#include "shared/objects/components.h"
#include "shared/objects/turretBase.h"
#include "shared/objects/worldEntity.h"
#include "shared/sphereGrid/world_data.h"

namespace Objects {

void TraceAttackTrajectory(const WorldEntity& entity, TraceResult& result, const TrajectoryEndpoint& target,
                           TrajectoryPoints& points, Math::TVec3<float>& impactPoint, GridSetup<6>::CellIdI& impactCell,
                           float& elevation, const Grid::WorldData& knownWorld)
{
    float mountHeight = 0.0f;
    const std::shared_ptr<TurretBase> turret = entity.GetTurret(mountHeight);
    if (!turret) {
        points.Clear();
        result = TraceNoPath;
        return;
    }
    result = Component::Turret::TraceTrajectory(turret->GetTool().trajectory, turret->GetAttackRange(), knownWorld,
                                                TrajectoryEndpoint::ForCell(entity.location, mountHeight), target,
                                                points, impactPoint, impactCell, elevation);
}

void TraceAttackTrajectory(const WorldEntity& entity, TraceResult& result, const TrajectoryEndpoint& target,
                           TrajectoryPoints& points, Math::TVec3<float>& impactPoint, GridSetup<6>::CellIdI& impactCell,
                           float& elevation)
{
    const Faction* owner = entity.owner.get();
    const Grid::WorldData& known = owner && owner->sight ? owner->sight->knownWorld : Grid::world;
    TraceAttackTrajectory(entity, result, target, points, impactPoint, impactCell, elevation, known);
}

} // namespace Objects
