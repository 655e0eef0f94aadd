// traces.h - the flight of a replayed shot as points above the planet, for the attack animation.
//
// Purpose: when the replay shows an attack it traces the shot from its two ends by the tool's
// trajectory kind: a straight missile flight, a ballistic artillery arc or a vertical beam. Pure
// geometry: the server has already decided the hit; nothing here changes game state.
//
// Promises:
//   1. TraceAnimationTrajectory empties tracedTrajectory() first, then fills it; each point is a
//      unit direction (x, y, z) and a radius w. The caller reads the list right after the call.
//   2. Missile: n = trunc(2 d) steps (2 when below 3), n + 1 points from the source to the target
//      on the normalised blend of the two positions, the radius blended linearly. A target
//      beyond the range is logged (NonFatalError) and traced all the same.
//   3. Artillery: launch speed sqrt(range g), vertical speed vz = v sin(angle), flight time
//      T = (sqrt(vz^2 - dw 2g) + vz) / g, n = trunc(4 d) steps (2 when below 3), the radius of
//      point i at t = (i / n) T is t vz - t^2 g/2 + source w: it starts at the source radius and
//      ends at the target radius. When vz^2 < dw 2g (or is not a number) the apex lies below the
//      target and no arc reaches it: the trace is the straight form of promise 2, logged (Debug),
//      so no point is ever not a number.
//   4. Vertical beam: one point above the source's coarse cell at the slot just above the top
//      non-Clear voxel of its centre column (the centroid direction, radius layer x 0.7 + 40); none
//      when that surface is in slot 30 or 31; layer -16 for an all-Clear column.
//   5. Any other kind is a fatal report "Incompatible trajectory type <name>"; the list stays empty.
//   6. Every float step is single precision in the order written (the build has no contraction).
// Main thread only: the point list is one static list, so the traces are not reentrant.
#pragma once

#include "shared/objects/components.h"
#include "shared/objects/trajectory.h"

namespace Animation {

/// The points of the last trace; grows as needed, never shrinks.
Objects::TrajectoryPoints& tracedTrajectory();

/// Promise 1, by kind (promises 2 to 5). Missile and Artillery use range; only Artillery the
/// elevation angle (radians).
void TraceAnimationTrajectory(Objects::TrajectoryType kind, float range, float angle,
                              const Objects::TrajectoryEndpoint& source, const Objects::TrajectoryEndpoint& target);

/// Promise 2, appended to the list.
void TraceMissileTrajectory(float maximumRange, const Objects::TrajectoryEndpoint& source,
                            const Objects::TrajectoryEndpoint& target);
/// Promise 3 at launch speed v, appended to the list.
void TraceArtilleryTrajectory(float v, float angle, const Objects::TrajectoryEndpoint& source,
                              const Objects::TrajectoryEndpoint& target);

} // namespace Animation
