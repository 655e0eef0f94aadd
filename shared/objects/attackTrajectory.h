// attackTrajectory.h - the trace of a shot of an entity's own tool from where it stands.
//
// Purpose: towers and mobile units fire through this: it builds the shooter's end from the
// entity's location and its tool's mount height and traces the tool's kind of path at the tool
// part's attack range.
//
// Promises:
//   1. Without a tool the points are emptied and the result is TraceNoPath.
//   2. The angle of an artillery shot is chosen by the world view handed in (the owner's known
//      world), the flight is always tested against the true world.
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
/// point, impact cell and elevation as TraceTrajectory delivers them. knownWorld is the shooter's
/// owner faction's known world.
void TraceAttackTrajectory(const WorldEntity& entity, TraceResult& result, const TrajectoryEndpoint& target,
                           TrajectoryPoints& points, Math::TVec3<float>& impactPoint, GridSetup<6>::CellIdI& impactCell,
                           float& elevation, const Grid::WorldData& knownWorld);

} // namespace Objects
