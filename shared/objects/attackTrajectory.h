// attackTrajectory.h - the trace of a shot of an entity's own tool from where it stands.
//
// Purpose: towers and mobile units fire through this: it builds the shooter's end from the
// entity's location and its tool's mount height and traces the tool's kind of path at the tool
// part's attack range.
//
// Promises:
//   1. Without a tool the points are emptied and the result is TraceNoPath.
//   2. The angle of an artillery shot is chosen by the owner's known world (its sight block);
//      an owner without one (a client's record of a faction) uses the true world, its mirror of
//      what it was sent. Tests may hand a view in. The flight is always tested against the true
//      world.
// Main thread only.
#pragma once

#include <memory>

#include "shared/objects/trajectory.h"

namespace Grid {
class WorldData;
}

namespace Objects {

class WorldEntity;

/// Traces a shot of entity's tool from entity.location to target into points, with the impact
/// point, impact cell and elevation as TraceTrajectory delivers them, choosing the angle by the
/// owner's known world (promise 2).
void TraceAttackTrajectory(const WorldEntity& entity, TraceResult& result, const TrajectoryEndpoint& target,
                           TrajectoryPoints& points, Math::TVec3<float>& impactPoint, GridSetup<6>::CellIdI& impactCell,
                           float& elevation);
/// The length of a traced path: the sum of the distances between consecutive points, each point
/// taken as its direction times its radius; 0 for fewer than two points.
float TrajectoryLength(const TrajectoryPoints& points);
/// The direction the turret turns to before a shot: the unit vector from the first to the second
/// point, or (1, 0, 0) when they lie at most 1.1920929e-6 apart or there are fewer than two.
Math::TVec3<float> TurretDirection(const TrajectoryPoints& points);

/// The same with the world view that chooses the angle handed in.
void TraceAttackTrajectory(const WorldEntity& entity, TraceResult& result, const TrajectoryEndpoint& target,
                           TrajectoryPoints& points, Math::TVec3<float>& impactPoint, GridSetup<6>::CellIdI& impactCell,
                           float& elevation, const Grid::WorldData& knownWorld);

} // namespace Objects
