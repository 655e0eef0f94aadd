// attackTrajectory.cpp - an entity's shot traced from its location.
#include "shared/objects/attackTrajectory.h"

#include "shared/objects/components.h"
#include "shared/objects/turretBase.h"
#include "shared/objects/worldEntity.h"
#include "shared/sphereGrid/world_data.h"

namespace Objects {

// Turns the entity's cell and mount height into the shooter's end and leaves the path itself to
// the tool's TraceTrajectory. Without a turret, impactPoint, impactCell and elevation keep the
// caller's old values, so result must be checked before they are read.
void TraceAttackTrajectory(const WorldEntity& entity, TraceResult& result, const TrajectoryEndpoint& target,
                           TrajectoryPoints& points, Math::TVec3<float>& impactPoint, GridSetup<6>::CellIdI& impactCell,
                           float& elevation, const Grid::WorldData& knownWorld)
{
    float mountHeight = 0.0f;
    // GetTurret also delivers the mount height through its argument, so this call has to precede
    // ForCell below.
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
    // The owner is tested before its sight block, so an entity without an owner falls back to the
    // true world too.
    const Grid::WorldData& known = owner && owner->sight ? owner->sight->knownWorld : Grid::world;
    TraceAttackTrajectory(entity, result, target, points, impactPoint, impactCell, elevation, known);
}

namespace {

// A path point keeps its direction in xyz and its radius in w: (0, 0, 1) with w 40 is the position
// (0, 0, 40).
Math::TVec3<float> PointAt(const Math::TVec4<float>& p)
{
    return p.xyz() * p.w;
}

} // namespace

float TrajectoryLength(const TrajectoryPoints& points)
{
    float sum = 0.0f;
    // Starting at 1 pairs each point with the one before it and skips the loop for zero or one
    // point. Three points on one direction at radii 40, 41.4 and 40.7 give 1.4 + 0.7 = 2.1.
    for (std::uint64_t i = 1; i < points.Count(); ++i)
        sum += Math::Length(PointAt(points[i]) - PointAt(points[i - 1]));
    return sum;
}

// Only the first two points matter, however long the path is. A difference of (0, 3, 4) has length
// 5 and gives (0, 0.6, 0.8).
Math::TVec3<float> TurretDirection(const TrajectoryPoints& points)
{
    constexpr float smallest = 1.1920929e-6f;
    if (points.Count() < 2)
        return {1.0f, 0.0f, 0.0f}; // a beam has one point: nothing to turn to
    const Math::TVec3<float> d = PointAt(points[1]) - PointAt(points[0]);
    const float length = Math::Length(d);
    // Points that practically coincide have no usable direction, and dividing by a length of 0
    // would give values that are not numbers.
    if (length <= smallest)
        return {1.0f, 0.0f, 0.0f};
    return Math::TVec3<float>{d.x / length, d.y / length, d.z / length};
}

} // namespace Objects
