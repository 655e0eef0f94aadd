// trajectory.cpp - reachability, elevations and traces of shots.
#include "shared/objects/trajectory.h"

#include <cmath>

namespace Objects {

TrajectoryEndpoint TrajectoryEndpoint::ForCell(const GridSetup<5>& grid, const GridSetup<5>::CellIdI& cell,
                                               float extraHeight)
{
    TrajectoryEndpoint e;
    e.cell = cell;
    e.radius = (static_cast<float>(cell.height) + 0.05f) * 0.7f + 40.0f + extraHeight;
    e.position = grid.GetCell(cell.stackID).position * e.radius;
    return e;
}

StringTemplate<char> TrajectoryEndpoint::ToString() const
{
    return position.ToString() + "/" + cell.ToString() + " r=" + StringTemplate<char>(radius);
}

namespace Trajectory {

std::int32_t LayerOfRadius(float r)
{
    return static_cast<std::int32_t>(std::floor((r - 40.0f) / 0.7f));
}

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
    for (float r = range;; r = r + 0.1f) {
        if (!InEnvelope(r, d2, dh))
            return false;
        float angles[2];
        if (SolveArtilleryAngles(std::sqrt(r * g), d, dh, angles) > 0) {
            elevation = angles[0];
            return true;
        }
    }
}

} // namespace Trajectory

} // namespace Objects
