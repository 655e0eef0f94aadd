// The replayed shot's traces: point counts of short flights, the out-of-range missile, the ends of
// an artillery arc, the unreachable apex, the vertical beam over chosen columns.
#include <cmath>
#include <string>

#include "tests/client/animation/animationScene.h"

namespace {

using namespace AnimationTest;
using Objects::TrajectoryEndpoint;
using Objects::TrajectoryType;

// Traces flights between two chosen ends and checks the resulting points. Each point holds a unit
// direction in x, y and z and a radius in w, so the expectations compare normalized positions and
// radii separately. All traces go into the one list behind Animation::tracedTrajectory(), which a
// new trace empties first, so a test must read its points before it traces again. Longer missile
// flights give two points per unit of distance and artillery arcs four, rounded down, plus one.
class TracesTest : public AnimationScene {};

Vec Unit(const Cell& c)
{
    return Grid::low.cells[c.stackID].direction.xyz();
}

/// An end on the cell's unit direction at radius r.
TrajectoryEndpoint End(const Cell& c, float r)
{
    // The radius is the caller's and need not match the cell's height; position and radius agree
    // because the direction has length 1.
    return TrajectoryEndpoint{c, Unit(c) * r, r};
}

/// An end at a free position (its cell c as the caller found it).
TrajectoryEndpoint EndAt(const Cell& c, const Vec& p)
{
    // The radius is taken from the position, so the two cannot disagree.
    return TrajectoryEndpoint{c, p, Math::Length(p)};
}

Vec Normal(Vec v)
{
    // Normalize works in place, hence the parameter by value.
    Math::Normalize(v);
    return v;
}

void ExpectPoint(const Math::TVec4<float>& p, const Vec& direction, float w, float tolerance = 1e-5f)
{
    EXPECT_NEAR(p.x, direction.x, tolerance);
    EXPECT_NEAR(p.y, direction.y, tolerance);
    EXPECT_NEAR(p.z, direction.z, tolerance);
    // The radius is around 40 while the direction parts are at most 1, so it gets ten times the
    // tolerance: 1e-4 by default.
    EXPECT_NEAR(p.w, w, tolerance * 10.0f);
}

bool AllFinite()
{
    // Looks at whatever was traced last.
    for (const auto& p : Animation::tracedTrajectory())
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z) || !std::isfinite(p.w))
            return false;
    return true;
}

const Cell home{2000, 1};

TEST_F(TracesTest, ShortFlightsGiveStartMiddleAndEnd)
{
    const TrajectoryEndpoint source = End(home, 41.0f);
    struct Case {
        TrajectoryType kind;
        float apart; ///< below 1.5 for a missile, 0.75 for artillery
    };
    // Three points are the least a flight gets. By the rule for longer flights a missile at 0.01
    // would give int(0.02) + 1 = 1 point, and artillery at 0.2 int(0.8) + 1 = 1, leaving no
    // separate middle or end.
    for (const Case& c : {Case{TrajectoryType::Missile, 1.4f}, Case{TrajectoryType::Missile, 0.01f},
                          Case{TrajectoryType::Artillery, 0.7f}, Case{TrajectoryType::Artillery, 0.2f}}) {
        SCOPED_TRACE(Objects::TrajectoryTypeName(c.kind) + std::string(" ") + std::to_string(c.apart));
        // The cross product is perpendicular to the source position, so the target lies sideways
        // of it and barely higher: at 1.4 its radius is about 41.02. A source on the z axis would
        // give a zero vector.
        const Vec side = Normal(Math::Cross(source.position, Vec{0.0f, 0.0f, 1.0f}));
        const TrajectoryEndpoint target = EndAt(home, source.position + side * c.apart);
        Animation::TraceAnimationTrajectory(c.kind, 20.0f, 0.8f, source, target);
        const auto& points = Animation::tracedTrajectory();
        ASSERT_EQ(points.Count(), 3u);
        ExpectPoint(points[0], Normal(source.position), source.radius);
        ExpectPoint(points[2], Normal(target.position), target.radius, 1e-4f);
        EXPECT_TRUE(AllFinite());
        // A missile's middle takes the mean of the two radii, not the length of the mean position,
        // which is slightly smaller.
        if (c.kind == TrajectoryType::Missile)
            ExpectPoint(points[1], Normal((source.position + target.position) * 0.5f),
                        (source.radius + target.radius) * 0.5f);
        else
            EXPECT_GT(points[1].w, source.radius); // the arc rises between its ends
    }
}

TEST_F(TracesTest, AMissileBeyondItsRangeIsLoggedAndTracedInFull)
{
    const TrajectoryEndpoint source = End(home, 41.0f);
    const TrajectoryEndpoint target = End(Cell{home.stackID + 30, 2}, 42.0f);
    const float d = Math::Length(source.position - target.position);
    // Makes sure that the ends are farther apart than the range of 2 used below and than a short
    // flight.
    ASSERT_GT(d, 4.0f);
    Animation::TraceAnimationTrajectory(TrajectoryType::Missile, 2.0f, 0.0f, source, target);
    const auto& points = Animation::tracedTrajectory();
    // The count follows the whole distance, so the range does not cut the flight short: a distance
    // of 5.3 would give 10 + 1 = 11 points.
    ASSERT_EQ(points.Count(), static_cast<std::uint64_t>(static_cast<int>(2.0f * d)) + 1);
    ExpectPoint(points[0], Normal(source.position), 41.0f);
    ExpectPoint(points.Last(), Normal(target.position), 42.0f);
    // The distance is formatted by the program's own string type, so its digits match those in the
    // log.
    EXPECT_EQ(Count("NonFatalError", "TraceMissileTrajectory(): Distance to target (" +
                                         std::string(StringTemplate<char>(d).c_str()) +
                                         ") exceeds maximum range (2) of missile turret. Ignoring for now."),
              1);
    // Within range: no complaint.
    Animation::TraceAnimationTrajectory(TrajectoryType::Missile, d + 1.0f, 0.0f, source, target);
    // The first call's complaint is still in the log, so the text searched for includes the second
    // call's range to tell them apart.
    EXPECT_FALSE(Logged("NonFatalError", "TraceMissileTrajectory(): Distance to target (" +
                                             std::string(StringTemplate<char>(d).c_str()) + ") exceeds maximum range (" +
                                             std::string(StringTemplate<char>(d + 1.0f).c_str())));
}

TEST_F(TracesTest, AnArtilleryArcStartsAtTheSourceRadiusAndEndsAtTheTargetRadius)
{
    const TrajectoryEndpoint source = End(home, 41.0f);
    const TrajectoryEndpoint target = End(Cell{home.stackID + 5, 3}, 41.7f);
    const float m = Math::Length(source.position - target.position);
    Animation::TraceAnimationTrajectory(TrajectoryType::Artillery, 10.0f, 0.6f, source, target);
    const auto& points = Animation::tracedTrajectory();
    ASSERT_EQ(points.Count(), static_cast<std::uint64_t>(static_cast<int>(4.0f * m)) + 1);
    // Compared exactly: the first point must carry the source radius itself, not a value
    // recomputed from the arc.
    EXPECT_EQ(points[0].w, 41.0f);
    ExpectPoint(points[0], Normal(source.position), 41.0f);
    ExpectPoint(points.Last(), Normal(target.position), 41.7f, 1e-4f);
    float apex = 0.0f;
    for (const auto& p : points)
        apex = std::max(apex, p.w);
    // The arc must rise above its higher end, which a straight line from 41 to 41.7 would not.
    EXPECT_GT(apex, 41.7f);
    EXPECT_TRUE(AllFinite());
    EXPECT_FALSE(Logged("Debug", "TraceArtilleryTrajectory()"));
}

TEST_F(TracesTest, AnUnreachableArtilleryApexGivesTheStraightFlightToTheTarget)
{
    // vz^2 < dw 2g: a slow, flat shot at a target far above; the arc formula would take the square
    // root of a negative number.
    const TrajectoryEndpoint source = End(home, 40.5f);
    // The target lies 8.4 above the source, so the distance also exceeds the 1.0 passed to the
    // trace.
    const TrajectoryEndpoint target = End(Cell{home.stackID + 2, 12}, 48.9f);
    Animation::TraceAnimationTrajectory(TrajectoryType::Artillery, 1.0f, 0.1f, source, target);
    const auto& points = Animation::tracedTrajectory();
    const float d = Math::Length(source.position - target.position);
    // Two points per unit is the missile's spacing, not the four of an arc, which shows that the
    // straight flight was used. With at least 8.4 to cover there are 17 points or more.
    ASSERT_EQ(points.Count(), static_cast<std::uint64_t>(static_cast<int>(2.0f * d)) + 1);
    EXPECT_TRUE(AllFinite());
    ExpectPoint(points[0], Normal(source.position), 40.5f);
    ExpectPoint(points.Last(), Normal(target.position), 48.9f);
    EXPECT_TRUE(Logged("Debug", "TraceArtilleryTrajectory(): Target radius 48.9 lies above the apex"));
    EXPECT_FALSE(Logged("NonFatalError", "TraceMissileTrajectory()")); // no range complaint
}

TEST_F(TracesTest, AVerticalBeamStandsAboveTheSurfaceOfTheSourceColumn)
{
    // The cells are stored by columns of the finer grid, so the column of the low grid has to be
    // translated before its content is written.
    const std::uint32_t fine = Grid::Setup<5>::grid.GetCell(home.stackID).higherEquivalent;
    const Vec centroid = Grid::low.cells[home.stackID].centroid;
    const TrajectoryEndpoint source = End(home, 41.0f);
    // Writes all 32 slots, so nothing of the case before remains in the column.
    const auto solidUpTo = [fine](int topSlot) {
        for (int slot = 0; slot < 32; ++slot)
            Grid::world[fine][slot].content =
                slot <= topSlot ? Grid::CellStack::CompactCell::Granite : Grid::CellStack::CompactCell::Clear;
    };
    struct Case {
        int topSolidSlot; ///< -1: the column is Clear throughout
        bool point;
        int layer;
    };
    // Slot s is layer s - 16, and the beam stands on the lowest clear slot: with slot 20 solid
    // that is slot 21, layer 5, radius 5 * 0.7 + 40 = 43.5. A clear column gives slot 0, layer
    // -16. With slot 30 solid just the last slot is clear, and no point results.
    for (const Case& c : {Case{31, false, 0}, Case{30, false, 0}, Case{29, true, 14}, Case{20, true, 5},
                          Case{-1, true, -16}}) {
        SCOPED_TRACE(c.topSolidSlot);
        solidUpTo(c.topSolidSlot);
        Animation::tracedTrajectory().Append(Math::TVec4<float>{9.0f, 9.0f, 9.0f, 9.0f}); // the trace empties it
        Animation::TraceAnimationTrajectory(TrajectoryType::VerticalBeam, 5.0f, 1.0f, source, source);
        const auto& points = Animation::tracedTrajectory();
        if (!c.point) {
            EXPECT_TRUE(points.IsEmpty());
            continue;
        }
        ASSERT_EQ(points.Count(), 1u);
        // The direction part is the column's centroid exactly as stored, and the source radius of
        // 41 plays no part.
        EXPECT_EQ(points[0], (Math::TVec4<float>{centroid.x, centroid.y, centroid.z,
                                                 static_cast<float>(c.layer) * 0.7f + 40.0f}));
    }
}

TEST_F(TracesTest, AnotherKindIsAFailedAssertion)
{
    // This style starts the test program anew for the death test instead of going on from a fork,
    // which matters once other threads run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const TrajectoryEndpoint source = End(home, 41.0f);
    // The process that dies is a child, so the later tests still run.
    EXPECT_DEATH(Animation::TraceAnimationTrajectory(static_cast<TrajectoryType>(7), 5.0f, 0.0f, source, source),
                 "Incompatible trajectory type <Invalid Enumeration Value>");
}

} // namespace
