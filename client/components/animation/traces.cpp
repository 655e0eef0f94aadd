// traces.cpp - the replayed shot's points by trajectory kind.
#include "client/components/animation/traces.h"

#include <cmath>

#include "include/except/assert.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/grid_setups.h"

namespace Animation {

namespace {

using Objects::TrajectoryEndpoint;
namespace Trajectory = Objects::Trajectory;

/// The step count of a sampled flight of the given scaled length: its integer part, 2 below 3.
std::int32_t Steps(float scaledLength)
{
    // A length that is not a number, or too long for the count, is taken as the shortest flight
    // rather than converted with undefined result.
    if (!(scaledLength >= 3.0f && scaledLength < 2147483520.0f))
        return 2;
    return static_cast<std::int32_t>(scaledLength);
}

/// Appends the point at fraction f of the chord with radius r.
void AppendOnChord(const TrajectoryEndpoint& source, const TrajectoryEndpoint& target, float f, float r)
{
    Math::TVec3<float> p = source.position * (1.0f - f) + target.position * f;
    Math::Normalize(p);
    tracedTrajectory().Append(Math::TVec4<float>{p.x, p.y, p.z, r});
}

/// The straight flight (promise 2) without the range test.
void AppendStraight(const TrajectoryEndpoint& source, const TrajectoryEndpoint& target)
{
    const float d2 = Math::LengthSquared(source.position - target.position);
    const std::int32_t steps = Steps(2.0f * std::sqrt(d2));
    for (std::int32_t i = 0; i <= steps; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(steps);
        AppendOnChord(source, target, t, source.radius + t * (target.radius - source.radius));
    }
}

} // namespace

Objects::TrajectoryPoints& tracedTrajectory()
{
    static Objects::TrajectoryPoints points;
    return points;
}

void TraceMissileTrajectory(float maximumRange, const TrajectoryEndpoint& source, const TrajectoryEndpoint& target)
{
    const float d2 = Math::LengthSquared(source.position - target.position);
    if (d2 > maximumRange * maximumRange)
        Logging::Log({Logging::Severity::NonFatalError, 0},
                     "TraceMissileTrajectory(): Distance to target (" + StringTemplate<char>(std::sqrt(d2)) +
                         ") exceeds maximum range (" + StringTemplate<char>(maximumRange) +
                         ") of missile turret. Ignoring for now.");
    AppendStraight(source, target);
}

void TraceArtilleryTrajectory(float v, float angle, const TrajectoryEndpoint& source, const TrajectoryEndpoint& target)
{
    const float vz = v * std::sin(angle);
    const float discriminant = vz * vz - (target.radius - source.radius) * Trajectory::twoG;
    if (!(discriminant >= 0.0f)) {
        // The arc's apex lies below the target: no flight time reaches it (promise 3).
        Logging::Log({Logging::Severity::Debug, 0},
                     "TraceArtilleryTrajectory(): Target radius " + StringTemplate<char>(target.radius) +
                         " lies above the apex of the arc (v=" + StringTemplate<char>(v) +
                         ", angle=" + StringTemplate<char>(angle) + "). Tracing a straight flight instead.");
        AppendStraight(source, target);
        return;
    }
    const float h = std::sqrt(discriminant);
    const float T = (h + vz) / Trajectory::g;
    const float m = Math::Length(source.position - target.position);
    const std::int32_t steps = Steps(4.0f * m);
    for (std::int32_t i = 0; i <= steps; ++i) {
        const float r = static_cast<float>(i) / static_cast<float>(steps);
        const float t = r * T;
        AppendOnChord(source, target, r, t * vz - (t * t) * Trajectory::halfG + source.radius);
    }
}

void TraceAnimationTrajectory(Objects::TrajectoryType kind, float range, float angle, const TrajectoryEndpoint& source,
                              const TrajectoryEndpoint& target)
{
    tracedTrajectory().Clear();
    switch (kind) {
    case Objects::TrajectoryType::Missile:
        TraceMissileTrajectory(range, source, target);
        return;
    case Objects::TrajectoryType::Artillery:
        TraceArtilleryTrajectory(std::sqrt(range * Trajectory::g), angle, source, target);
        return;
    case Objects::TrajectoryType::VerticalBeam: {
        std::int32_t layer;
        if (!source.GetBeamLayer(layer))
            return; // the surface reaches slot 30 or 31: no room above it
        const Math::TVec3<float>& c = Grid::low.cells[source.cell.stackID].centroid;
        tracedTrajectory().Append(Math::TVec4<float>{c.x, c.y, c.z, static_cast<float>(layer) * 0.7f + 40.0f});
        return;
    }
    }
    QV_DETAIL_CHECK(false, ::Except::Detail::Report(QV_HERE, StringTemplate<char>("Incompatible trajectory type ") +
                                                                 Objects::TrajectoryTypeName(kind)));
}

} // namespace Animation
