// Tests of the world-free part of shot flights: elevations and the reach tests.
#include "shared/objects/trajectory.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace Objects;
using namespace Objects::Trajectory;

// An end at a given point; the cell does not matter to the reach tests.
TrajectoryEndpoint At(float x, float y, float z)
{
    TrajectoryEndpoint e;
    e.cell = GridSetup<5>::CellIdI{0, 0};
    e.position = Math::TVec3<float>{x, y, z};
    e.radius = Math::Length(e.position);
    return e;
}

TEST(ArtilleryAngles, TwoElevationsOnFlatGroundAtHalfRange)
{
    const float R = 8.0f;
    const float v = std::sqrt(R * g);
    float angles[2] = {-1.0f, -1.0f};
    ASSERT_EQ(SolveArtilleryAngles(v, R / 2.0f, 0.0f, angles), 2u);
    EXPECT_LT(angles[0], angles[1]);
    EXPECT_GT(angles[0], 0.0f);
    EXPECT_LT(angles[1], 1.5707964f);
    // On flat ground the two are complementary, and each covers x = v^2 sin(2 theta) / g.
    EXPECT_NEAR(angles[0] + angles[1], 1.5707964f, 1e-5);
    for (float theta : angles)
        EXPECT_NEAR(v * v * std::sin(2.0f * theta) / g, R / 2.0f, 1e-4);
}

TEST(ArtilleryAngles, NoneOutsideTheEnvelopeAndOneAtItsEdge)
{
    const float v = std::sqrt(8.0f * g);
    float angles[2] = {-1.0f, -1.0f};
    EXPECT_EQ(SolveArtilleryAngles(v, 8.5f, 0.0f, angles), 0u);  // beyond flat range
    EXPECT_EQ(SolveArtilleryAngles(v, 2.0f, 4.5f, angles), 0u);  // above the highest point
    EXPECT_EQ(angles[0], -1.0f);                                 // nothing written
    // At the flat range the discriminant is 0: one angle, 45 degrees.
    const float vEdge = std::sqrt(4.0f * g); // v^2 / g = 4 exactly enough for a double root
    const unsigned n = SolveArtilleryAngles(vEdge, 4.0f, 0.0f, angles);
    ASSERT_GE(n, 1u);
    EXPECT_NEAR(angles[0], 0.7853982f, 2e-3);
    if (n == 2) {
        EXPECT_GT(std::fabs(angles[1] - angles[0]), angleTolerance);
    }
    // Not-a-number speed gives no angle rather than a not-a-number one.
    EXPECT_EQ(SolveArtilleryAngles(std::sqrt(-1.0f), 3.0f, 0.0f, angles), 0u);
}

TEST(ArtilleryAngles, ATargetFarBelowKeepsOnlyTheUpperAngle)
{
    // Far below the shooter the lower solution points downwards (not above 0) and is dropped.
    const float v = std::sqrt(2.0f * g);
    float angles[2];
    ASSERT_EQ(SolveArtilleryAngles(v, 3.0f, -10.0f, angles), 1u);
    EXPECT_GT(angles[0], 0.0f);
}

TEST(ShotReach, MissileRangeIsInclusive)
{
    const TrajectoryEndpoint source = At(40.0f, 0.0f, 0.0f);
    EXPECT_TRUE(MissileCanHit(8.0f, source, At(40.0f, 8.0f, 0.0f)));
    EXPECT_FALSE(MissileCanHit(8.0f, source, At(40.0f, 8.01f, 0.0f)));
    EXPECT_TRUE(MissileCanHit(8.0f, source, At(40.0f, 0.0f, -7.99f)));
}

TEST(ShotReach, ArtilleryEnvelope)
{
    const float R = 8.0f;
    const TrajectoryEndpoint source = At(40.0f, 0.0f, 0.0f);
    // Level target at half range: inside; the highest reachable point there is 8/2 - 16/16 = 3.
    TrajectoryEndpoint level = At(40.0f, 4.0f, 0.0f);
    level.radius = source.radius; // the tests read the radii as given: equal heights
    EXPECT_TRUE(ArtilleryInEnvelope(R, source, level));
    float elevation = -1.0f;
    EXPECT_TRUE(ArtilleryCanHit(R, source, level, elevation));
    float angles[2];
    ASSERT_EQ(SolveArtilleryAngles(std::sqrt(R * g), Math::Length(source.position - level.position), 0.0f, angles), 2u);
    EXPECT_EQ(elevation, angles[0]); // the lower one

    // A target above the envelope: no hit, elevation 0.
    TrajectoryEndpoint high = level;
    high.radius = source.radius + 3.5f;
    EXPECT_FALSE(ArtilleryInEnvelope(R, source, high));
    elevation = -1.0f;
    EXPECT_FALSE(ArtilleryCanHit(R, source, high, elevation));
    EXPECT_EQ(elevation, 0.0f);
}

TEST(ShotReach, LayerOfRadius)
{
    EXPECT_EQ(LayerOfRadius(40.0f), 0);
    EXPECT_EQ(LayerOfRadius(39.99f), -1);
    EXPECT_EQ(LayerOfRadius((3.0f + 0.05f) * 0.7f + 40.0f), 3);
    EXPECT_EQ(LayerOfRadius((-16.0f + 0.05f) * 0.7f + 40.0f), -16);
    EXPECT_EQ(LayerOfRadius(28.0f), -18);
}

} // namespace
