// trajectory.h - the flight of a shot: the ends of a shot, the reachability tests, the elevation
// search for artillery and the full trace that samples the path through the voxel world.
//
// Purpose: towers, mobile units, the entity hit test and automatic targeting ask whether a shot
// can reach a target (CanHit) and, when firing, trace it (TraceTrajectory, in components.h on
// the Turret record) to learn where it stops and which points the attack animation follows.
//
// Promises:
//   1. Geometry: the planet's centre is the origin; layer L spans the radii 40 + 0.7 L to
//      40 + 0.7 (L + 1); a radius r lies in layer floor((r - 40) / 0.7). g = 9.80665.
//   2. Every float result follows the order of operations written at each function, in single
//      precision, so every program computes the same paths.
//   3. A voxel lets a shot through when its content is Clear and its structure count is at most 1;
//      below the column the world's bottom voxel is read, above it everything passes.
//   4. No result, stored point or out value is ever not-a-number: an artillery angle that cannot
//      lift the shot to the target's height (negative discriminant of the flight time) gives no
//      path.
//   5. Nothing here keeps state or takes locks; the world views and grids are only read.
#pragma once

#include <cstdint>

#include "include/container/buffer.h"
#include "include/container/strategy.h"
#include "include/math/vector.h"
#include "include/math/vector4.h"
#include "include/string/str_class.h"
#include "shared/grid/cell_id.h"
#include "shared/grid/grid_setup.h"

namespace Grid {
class WorldData;
}

namespace Objects {

/// The sampled points of a shot, in flight order: (unit direction x, y, z, radius).
using TrajectoryPoints = Container::Buffer0<Math::TVec4<float>, Strategy::CommonStrategy<Strategy::CopyStrategyPlugin>>;

/// One end of a shot.
struct TrajectoryEndpoint {
    GridSetup<5>::CellIdI cell;  ///< coarse cell and layer of the end
    Math::TVec3<float> position; ///< the absolute point
    float radius;                ///< distance of the point from the centre

    /// The end at a cell location with an extra height h (a shooter's turret or tower height, 0
    /// for a target): radius (layer + 0.05) * 0.7 + 40 + h, position radius * the cell's unit
    /// direction (the created coarse grid's).
    static TrajectoryEndpoint ForCell(const GridSetup<5>::CellIdI& cell, float extraHeight);

    /// "(x, y, z)/<cell text> r=<radius>", for log lines.
    StringTemplate<char> ToString() const;

    /// The layer a vertical beam strikes under this end, in the true world: scanning the column
    /// of the coarse cell's centre fine cell down from layer 15 while it is Clear, the layer above
    /// the first non-Clear voxel (none when that is layer 14 or 15); -16 for an all-Clear column.
    bool GetBeamLayer(std::int32_t& layer) const;
};

/// What a trace found.
enum TraceResult : std::int32_t {
    TraceNoPath = 0,  ///< out of range, no solution, or no beam layer
    TraceReached = 1, ///< the shot reaches the target (or strikes within 0.1 of it)
    TraceStopped = 2, ///< an obstacle stops the shot before the target
};

namespace Trajectory {

inline constexpr float g = 9.80665f;            ///< gravity
inline constexpr float halfG = 4.903325f;       ///< g / 2
inline constexpr float twoG = 19.6133f;         ///< 2 g
inline constexpr float angleTolerance = 1.1920929e-6f; ///< ten single-precision epsilons
/// A shot that strikes less than this far from its target counts as reaching it: the blast of a
/// reaching shot lies around a point within this distance of the target (attackCells.h).
inline constexpr float strikeTolerance = 0.1f;

/// The layer of a radius: floor((r - 40) / 0.7).
std::int32_t LayerOfRadius(float r);

/// Elevations (radians) at which a shot of speed v covers the horizontal distance x with the
/// height difference y: D = v^4 - g (g x^2 + 2 y v^2); none when D < 0; else
/// atan((v^2 -+ s) / (g x)) with s = sqrt(D), each kept when above 0 (the second only when it
/// differs from the first by more than angleTolerance, or the first was not kept). Writes the
/// kept angles lower first and returns how many (0 to 2).
unsigned SolveArtilleryAngles(float v, float x, float y, float angles[2]);

/// Missile reach: |source - target|^2 <= R^2.
bool MissileCanHit(float range, const TrajectoryEndpoint& source, const TrajectoryEndpoint& target);

/// Artillery reach without elevation: R / 2 - d^2 (0.5 / R) >= target.radius - source.radius,
/// the highest point a shot of flat-ground range R reaches at distance d.
bool ArtilleryInEnvelope(float range, const TrajectoryEndpoint& source, const TrajectoryEndpoint& target);

/// Artillery reach with elevation: from R' = R, while the envelope of R' holds, solve at the
/// speed sqrt(R' g) and answer the lower angle; without one, R' + 0.1 and again. False (elevation
/// 0) once the envelope fails.
bool ArtilleryCanHit(float range, const TrajectoryEndpoint& source, const TrajectoryEndpoint& target,
                     float& elevation);

/// Promise 3, on a voxel of a world view (fine cell, layer; any layer).
bool LetsShotThrough(const Grid::WorldData& world, std::uint32_t fineCell, std::int32_t layer);

/// The miss of an artillery elevation theta at speed v, sampled in the world view: the squared
/// distance from the first sample that the view stops to the target, 0 when every sample passes,
/// the largest float when the angle cannot lift the shot to the target's height.
float EvaluateArtilleryAngle(const Grid::WorldData& knownWorld, float v, float theta, const TrajectoryEndpoint& source,
                             const TrajectoryEndpoint& target);

/// Flies elevation theta at speed v through the true world, appending the samples: m the chord,
/// n = max(2, trunc(max(5 m sin theta, 2 m))), w = v sin theta, flight time
/// T = (w + sqrt(w^2 - 2 g y)) / g; sample i at f = i / n, t = f T, r = w t - g/2 t^2 + source
/// radius. A stop within 0.1 of the target counts as reaching it. TraceNoPath, with nothing
/// appended, when w^2 - 2 g y is negative (promise 4).
TraceResult FlyArtillery(float v, float theta, const TrajectoryEndpoint& source, const TrajectoryEndpoint& target,
                         TrajectoryPoints& points, Math::TVec3<float>& impactPoint, GridSetup<6>::CellIdI& impactCell);

/// The straight path: TraceNoPath beyond the range; else n = max(2, trunc(2 d)) + 1 samples
/// between the ends, stopped by the true world.
TraceResult TraceMissile(float range, const TrajectoryEndpoint& source, const TrajectoryEndpoint& target,
                         TrajectoryPoints& points, Math::TVec3<float>& impactPoint, GridSetup<6>::CellIdI& impactCell);

/// The arc: elevations at speed sqrt(R g) (retried at 1.1 times the speed, logged, until the speed
/// reaches 50), the one with the smallest miss in the known world (the lower on a tie), flown
/// through the true world. No range test of its own: callers ask CanHit first.
TraceResult TraceArtillery(float range, const Grid::WorldData& knownWorld, const TrajectoryEndpoint& source,
                           const TrajectoryEndpoint& target, TrajectoryPoints& points, Math::TVec3<float>& impactPoint,
                           GridSetup<6>::CellIdI& impactCell, float& elevation);

/// The beam onto the surface under the source: one point on the coarse cell's centroid direction
/// at the beam layer's bottom radius; TraceNoPath without a beam layer.
TraceResult TraceVerticalBeam(const TrajectoryEndpoint& source, TrajectoryPoints& points,
                              Math::TVec3<float>& impactPoint, GridSetup<6>::CellIdI& impactCell);

} // namespace Trajectory

} // namespace Objects
