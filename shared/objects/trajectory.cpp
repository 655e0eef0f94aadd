// trajectory.cpp - reachability, elevations and traces of shots.
#include "shared/objects/trajectory.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "shared/grid/closest_cell.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/world_data.h"

namespace Objects {
namespace {

using Voxel = Grid::CellStack::CompactCell;

const GridSetup<5>& Low() { return Grid::Setup<5>::grid; }
const GridSetup<6>& High() { return Grid::Setup<6>::grid; }

/// The fine cell at the centre of a coarse cell.
std::uint32_t CentreFineCell(std::uint32_t coarse) { return Low().GetCell(coarse).higherEquivalent; }

/// Normalised (1 - f) a + f b.
Math::TVec3<float> Blend(const Math::TVec3<float>& a, const Math::TVec3<float>& b, float f)
{
    // The inputs need not be unit vectors: endpoint positions are scaled by their radius, so the
    // blend runs along the straight line between the two points. Normalising drops the length,
    // which is why callers work out the radius of each sample separately.
    Math::TVec3<float> u = a * (1.0f - f) + b * f;
    Math::Normalize(u);
    return u;
}

/// The end of a shot that passed every sample: the target's centre fine cell at the target layer.
void TargetImpact(const TrajectoryEndpoint& target, Math::TVec3<float>& impactPoint, GridSetup<6>::CellIdI& impactCell)
{
    const std::uint32_t fine = CentreFineCell(target.cell.stackID);
    // The impact takes the lower boundary of the target layer, not the endpoint's own radius:
    // height 3 gives 3 * 0.7 + 40 = 42.1, while ForCell puts the endpoint at 42.135.
    impactCell = GridSetup<6>::CellIdI{fine, target.cell.height};
    impactPoint = High().GetCell(fine).position * (static_cast<float>(target.cell.height) * 0.7f + 40.0f);
}

/// The sampling of one artillery arc: sample count, vertical speed and flight time.
struct Arc {
    // Number of steps, not points: samples run from 0 to n inclusive, so n + 1 are taken.
    std::int32_t n;
    float w;
    // Time at which the arc passes the target's radius on its way down.
    float T;
};

/// Plans the arc of elevation theta at speed v; false when the angle cannot lift the shot to the
/// target's height (promise 4).
bool PlanArc(float v, float theta, const TrajectoryEndpoint& source, const TrajectoryEndpoint& target, Arc& arc)
{
    const float m = Math::Length(source.position - target.position);
    const float sinTheta = std::sin(theta);
    // Steep arcs cover more height per unit of distance, so above sin(theta) = 0.4 the first term
    // takes over. With m = 10, a sine of 0.5 gives 25 steps and a sine of 0.3 gives 20. The floor
    // of 2 keeps the division by n in ArcSample valid when source and target nearly coincide.
    arc.n = std::max(2, static_cast<std::int32_t>(std::max(5.0f * m * sinTheta, 2.0f * m)));
    arc.w = v * sinTheta;
    const float y = target.radius - source.radius;
    // Height over time is w t - g t² / 2, so reaching y needs w² >= 2 g y. The negated test below
    // also rejects a not-a-number value.
    const float discriminant = arc.w * arc.w - Trajectory::twoG * y;
    if (!(discriminant >= 0.0f))
        return false;
    // The larger root is taken, so the shot comes down onto the target instead of meeting that
    // height while still climbing.
    arc.T = (arc.w + std::sqrt(discriminant)) / Trajectory::g;
    return true;
}

/// Sample i of an arc: its direction, radius, cell (walked on from cell) and layer.
struct Sample {
    Math::TVec3<float> u;
    float r;
    std::int32_t layer;
};

// cell is both input and output: the search for the closest fine cell starts from the previous
// sample's result. Callers therefore seed it with the source's centre cell and take the samples in
// order. Sample 0 lies at the source's radius and sample n at the target's, up to rounding.
Sample ArcSample(const Arc& arc, std::int32_t i, const TrajectoryEndpoint& source, const TrajectoryEndpoint& target,
                 std::uint32_t& cell)
{
    Sample s;
    const float f = static_cast<float>(i) / static_cast<float>(arc.n);
    const float t = f * arc.T;
    s.r = arc.w * t - Trajectory::halfG * (t * t) + source.radius;
    s.u = Blend(source.position, target.position, f);
    cell = Grid::FindClosestCell<6>(High(), s.u, cell);
    s.layer = Trajectory::LayerOfRadius(s.r);
    return s;
}

} // namespace


TrajectoryEndpoint TrajectoryEndpoint::ForCell(const GridSetup<5>::CellIdI& cell, float extraHeight)
{
    TrajectoryEndpoint e;
    e.cell = cell;
    // The 0.05 lifts the point just off the layer's lower boundary, so that LayerOfRadius gives
    // the same layer back despite rounding: height 3 becomes 42.135, and (42.135 - 40) / 0.7 =
    // 3.05 floors to 3. extraHeight raises the radius only; cell.height stays as passed.
    e.radius = (static_cast<float>(cell.height) + 0.05f) * 0.7f + 40.0f + extraHeight;
    e.position = Low().GetCell(cell.stackID).position * e.radius;
    return e;
}

bool TrajectoryEndpoint::GetBeamLayer(std::int32_t& layer) const
{
    const Grid::CellStack& column = Grid::world[CentreFineCell(cell.stackID)];
    // The scan goes from the top down, so the first voxel that is not clear is the highest one,
    // and gaps beneath it don't count. With solid content topmost at layer 5 the beam starts at 6.
    // On a false return layer is left unwritten.
    for (std::int32_t L = Grid::CellStack::HalfRange - 1; L >= -Grid::CellStack::HalfRange; --L) {
        if (column[L + Grid::CellStack::HalfRange].content != Grid::Content::Clear) {
            if (L >= 14)
                return false; // solid up to layer 14 or 15: no room for a beam
            layer = L + 1;
            return true;
        }
    }
    // An entirely clear column lets the beam start at its lowest layer.
    layer = -Grid::CellStack::HalfRange;
    return true;
}

StringTemplate<char> TrajectoryEndpoint::ToString() const
{
    return position.ToString() + "/" + cell.ToString() + " r=" + StringTemplate<char>(radius);
}

namespace Trajectory {

std::int32_t LayerOfRadius(float r)
{
    // floor, not a plain cast, because layers below radius 40 are negative: 39.9 must give layer
    // -1, where truncation would give 0.
    return static_cast<std::int32_t>(std::floor((r - 40.0f) / 0.7f));
}

// Returns how many angles were stored, flattest first; entries past that count are left unwritten.
// With y = 0 and v² = g x the discriminant is 0, both solutions meet at 45 degrees, and only one
// is kept.
unsigned SolveArtilleryAngles(float v, float x, float y, float angles[2])
{
    const float v2 = v * v;
    const float D = v2 * v2 - g * (g * (x * x) + 2.0f * y * v2);
    if (!(D >= 0.0f))
        return 0; // also a not-a-number discriminant: no angle
    const float s = std::sqrt(D);
    const float theta1 = std::atan((v2 - s) / (g * x));
    const float theta2 = std::atan((v2 + s) / (g * x));
    unsigned count = 0;
    // For a target far enough below the source, s exceeds v² and the flat solution points
    // downward. It is dropped, and the steep one moves into angles[0].
    if (theta1 > 0.0f)
        angles[count++] = theta1;
    if (theta2 > 0.0f && (count == 0 || std::fabs(theta1 - theta2) > angleTolerance))
        angles[count++] = theta2;
    return count;
}

bool MissileCanHit(float range, const TrajectoryEndpoint& source, const TrajectoryEndpoint& target)
{
    return Math::LengthSquared(source.position - target.position) <= range * range;
}

namespace {

bool InEnvelope(float range, float d2, float dh)
{
    // This is the discriminant condition of SolveArtilleryAngles with v² = range * g, divided by 2
    // g² range. For range 10 and d2 = 36 it gives 5 - 1.8 = 3.2, the greatest height difference
    // still in reach.
    return range / 2.0f - d2 * (0.5f / range) >= dh;
}

} // namespace

bool ArtilleryInEnvelope(float range, const TrajectoryEndpoint& source, const TrajectoryEndpoint& target)
{
    return InEnvelope(range, Math::LengthSquared(source.position - target.position), target.radius - source.radius);
}

bool ArtilleryCanHit(float range, const TrajectoryEndpoint& source, const TrajectoryEndpoint& target,
                     float& elevation)
{
    elevation = 0.0f;
    const Math::TVec3<float> delta = source.position - target.position;
    const float d2 = Math::LengthSquared(delta);
    const float d = Math::Length(delta);
    const float dh = target.radius - source.radius;
    // The envelope and the solver test the same condition in different forms, so rounding at the
    // very edge can pass one and fail the other. Only then does r grow by 0.1 and the speed with
    // it; otherwise the first pass decides.
    for (float r = range;; r = r + 0.1f) {
        if (!InEnvelope(r, d2, dh))
            return false;
        float angles[2];
        const float v = std::sqrt(r * g);
        if (SolveArtilleryAngles(v, d, dh, angles) > 0) {
            // An angle whose flight time has no real root cannot lift the shot to the target's
            // height (promise 4): no hit.
            const float w = v * std::sin(angles[0]);
            if (!(w * w - twoG * dh >= 0.0f))
                return false;
            // The first angle is the flatter one when there are two. No voxels are looked at here,
            // so a true result says nothing about obstacles on the way.
            elevation = angles[0];
            return true;
        }
    }
}

bool LetsShotThrough(const Grid::WorldData& world, std::uint32_t fineCell, std::int32_t layer)
{
    if (layer >= Grid::CellStack::HalfRange)
        return true; // above the column: Clear, count 0
    // Layers below the column read the shared voxelBelow, which keeps the index from going
    // negative. A clear voxel with a structureCount of 1 still lets the shot pass; a count of 2
    // stops it.
    const Voxel& v = layer < -Grid::CellStack::HalfRange ? Grid::voxelBelow : world[fineCell][layer + Grid::CellStack::HalfRange];
    return v.content == Grid::Content::Clear && v.structureCount <= 1;
}

float EvaluateArtilleryAngle(const Grid::WorldData& knownWorld, float v, float theta, const TrajectoryEndpoint& source,
                             const TrajectoryEndpoint& target)
{
    Arc arc;
    if (!PlanArc(v, theta, source, target, arc))
        return FLT_MAX; // the angle cannot lift the shot to the target: the worst miss
    std::uint32_t cell = CentreFineCell(source.cell.stackID);
    for (std::int32_t i = 0; i <= arc.n; ++i) {
        const Sample s = ArcSample(arc, i, source, target, cell);
        // The result is the squared distance from the first blocked sample to the target, which is
        // enough for comparing angles. An arc with no blocked sample scores 0.
        if (!LetsShotThrough(knownWorld, cell, s.layer))
            return Math::LengthSquared(s.u * s.r - target.position);
    }
    return 0.0f;
}

TraceResult FlyArtillery(float v, float theta, const TrajectoryEndpoint& source, const TrajectoryEndpoint& target,
                         TrajectoryPoints& points, Math::TVec3<float>& impactPoint, GridSetup<6>::CellIdI& impactCell)
{
    Arc arc;
    if (!PlanArc(v, theta, source, target, arc))
        return TraceNoPath; // promise 4: no point is stored
    std::uint32_t cell = CentreFineCell(source.cell.stackID);
    for (std::int32_t i = 0; i <= arc.n; ++i) {
        const Sample s = ArcSample(arc, i, source, target, cell);
        // The point is stored before the test, so a blocked path ends with the striking sample.
        // Each entry holds a unit direction and a radius, not a position.
        points.Append(Math::TVec4<float>{s.u.x, s.u.y, s.u.z, s.r});
        // The flight is tested against the real world, whereas the angle was chosen from
        // knownWorld, so a shot can strike something its shooter didn't know of.
        if (!LetsShotThrough(Grid::world, cell, s.layer)) {
            impactPoint = s.u * s.r;
            impactCell = GridSetup<6>::CellIdI{cell, s.layer};
            // A strike within 0.1 of the target counts as reaching it.
            return Math::Length(impactPoint - target.position) < strikeTolerance ? TraceReached : TraceStopped;
        }
    }
    TargetImpact(target, impactPoint, impactCell);
    return TraceReached;
}

TraceResult TraceMissile(float range, const TrajectoryEndpoint& source, const TrajectoryEndpoint& target,
                         TrajectoryPoints& points, Math::TVec3<float>& impactPoint, GridSetup<6>::CellIdI& impactCell)
{
    const Math::TVec3<float> delta = source.position - target.position;
    if (Math::LengthSquared(delta) > range * range)
        return TraceNoPath;
    // About two samples per unit of distance: a length of 7.3 gives 14 steps.
    const std::int32_t n = std::max(2, static_cast<std::int32_t>(2.0f * Math::Length(delta)));
    std::uint32_t cell = CentreFineCell(source.cell.stackID);
    for (std::int32_t i = 0; i <= n; ++i) {
        const float f = static_cast<float>(i) / static_cast<float>(n);
        const Math::TVec3<float> u = Blend(source.position, target.position, f);
        const float r = source.radius + f * (target.radius - source.radius);
        points.Append(Math::TVec4<float>{u.x, u.y, u.z, r});
        cell = Grid::FindClosestCell<6>(High(), u, cell);
        const std::int32_t layer = LayerOfRadius(r);
        // Unlike FlyArtillery, a blocked sample counts as stopped however close to the target it
        // lies.
        if (!LetsShotThrough(Grid::world, cell, layer)) {
            impactPoint = u * r;
            impactCell = GridSetup<6>::CellIdI{cell, layer};
            return TraceStopped;
        }
    }
    TargetImpact(target, impactPoint, impactCell);
    return TraceReached;
}

TraceResult TraceArtillery(float range, const Grid::WorldData& knownWorld, const TrajectoryEndpoint& source,
                           const TrajectoryEndpoint& target, TrajectoryPoints& points, Math::TVec3<float>& impactPoint,
                           GridSetup<6>::CellIdI& impactCell, float& elevation)
{
    // The target is first scaled to the source's radius, so x measures the separation at one
    // height and y alone carries the height difference.
    const float x = Math::Length(source.position - target.position * (source.radius / target.radius));
    const float y = target.radius - source.radius;
    float v = std::sqrt(range * g);
    float angles[2];
    unsigned count;
    while ((count = SolveArtilleryAngles(v, x, y, angles)) == 0) {
        // The limit is checked before the speed is raised, so the last try may exceed 50: 49
        // fails, 53.9 is still tried, then the loop gives up. A speed of 0 restarts at 1, since
        // multiplying would never raise it.
        if (!(v < 50.0f))
            return TraceNoPath; // also a not-a-number speed from a negative range
        Logging::Log({Logging::Severity::NonFatalError, 0},
                     "Unable to determine feasible angles for artillery trajectory at v=" + StringTemplate<char>(v) +
                         ", source=" + source.ToString() + ", dest=" + target.ToString() +
                         ". Increasing velocity and retrying.");
        v = v > 0.0f ? v * 1.1f : 1.0f;
    }
    // The angle is chosen by what the shooter knows of the world.
    unsigned chosen = 0;
    float bestMiss = 0.0f;
    for (unsigned i = 0; i < count; ++i) {
        const float miss = EvaluateArtilleryAngle(knownWorld, v, angles[i], source, target);
        Logging::LogLazily({Logging::Severity::Debug, 0}, [&] {
            return source.ToString() + "->" + target.ToString() + ": Angle " + StringTemplate<char>(i) + "/" +
                   StringTemplate<char>(count) + " " + StringTemplate<char>(angles[i]) + " lead to distance " +
                   StringTemplate<char>(miss);
        });
        // The first angle is taken unconditionally, so chosen is valid. The strict comparison
        // keeps the flatter angle on a tie, for example when both arcs are clear and score 0.
        if (i == 0 || miss < bestMiss) {
            chosen = i;
            bestMiss = miss;
        }
    }
    Logging::LogLazily({Logging::Severity::Debug, 0}, [&] {
        return "Using angle " + StringTemplate<char>(chosen) + "/" + StringTemplate<char>(count) + " " +
               StringTemplate<char>(angles[chosen]);
    });
    const TraceResult result = FlyArtillery(v, angles[chosen], source, target, points, impactPoint, impactCell);
    // elevation is written only when a flight took place; on TraceNoPath the caller's value stays.
    if (result != TraceNoPath)
        elevation = angles[chosen];
    return result;
}

TraceResult TraceVerticalBeam(const TrajectoryEndpoint& source, TrajectoryPoints& points, Math::TVec3<float>& impactPoint,
                              GridSetup<6>::CellIdI& impactCell)
{
    std::int32_t beam;
    if (!source.GetBeamLayer(beam))
        return TraceNoPath;
    const Math::TVec3<float> direction = Grid::low.cells[source.cell.stackID].centroid;
    const float r = static_cast<float>(beam) * 0.7f + 40.0f;
    // A single point is the whole path: GetBeamLayer has already found the lowest layer with
    // nothing but clear voxels from there up, so there is nothing to sample.
    points.Append(Math::TVec4<float>{direction.x, direction.y, direction.z, r});
    impactPoint = direction * r;
    impactCell = GridSetup<6>::CellIdI{CentreFineCell(source.cell.stackID), beam};
    return TraceReached;
}

} // namespace Trajectory

} // namespace Objects
