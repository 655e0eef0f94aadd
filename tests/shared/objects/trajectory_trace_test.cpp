// Tests of shot traces on small painted worlds: a flat planet (ground below layer 0, Clear from
// layer 0 up) in the true world and in a shooter's known world, with single voxels painted in.
#include "shared/objects/components.h"
#include "shared/objects/trajectory.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "shared/grid/closest_cell.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/world_data.h"
#include "tests/shared/sphereGrid/created_setups.h"

namespace {

using namespace Objects;
using namespace Objects::Trajectory;
using Grid::Content;

// Comes to 0.18972. Added to the layer-0 radius of 40.035 it puts the muzzle at about 40.225,
// still inside layer 0, which reaches from 40 to 40.7.
constexpr float turretHeight = 0.4743f * 0.4f;

// A column is indexed from its lowest layer, so index HalfRange is layer 0. Everything below that
// index becomes Granite, the rest Clear, and the structure counts go back to 0.
void PaintFlat(Grid::WorldData& world)
{
    for (std::uint32_t c = 0; c < Grid::fineCellCount; ++c)
        for (int i = 0; i < Grid::CellStack::Range; ++i)
            world[c][i] = Grid::CellStack::CompactCell{0, i < Grid::CellStack::HalfRange ? Content::Granite : Content::Clear, 0};
}

// The layer is shifted by HalfRange to get the array index, and nothing checks it, so callers must
// pass a layer inside the column. Content and structure count are both overwritten; leaving out
// count therefore also removes structures painted before.
void Paint(Grid::WorldData& world, const GridSetup<6>::CellIdI& voxel, std::uint8_t content, std::uint8_t count = 0)
{
    Grid::CellStack::CompactCell& v = world[voxel.stackID][voxel.height + Grid::CellStack::HalfRange];
    v.content = content;
    v.structureCount = count;
}

// Endpoints name coarse cells while voxels are painted by fine cell, so a coarse index has to pass
// through here before it can be used with Paint.
std::uint32_t CentreFine(std::uint32_t coarse) { return Grid::Setup<5>::grid.GetCell(coarse).higherEquivalent; }

/// The voxel a trajectory point falls in, walking the fine grid from the shooter's centre cell.
GridSetup<6>::CellIdI VoxelOf(const Math::TVec4<float>& p, std::uint32_t start)
{
    // A trajectory point keeps its direction in xyz and its radius in w, so the two halves of the
    // voxel are found separately. Callers hand in the stack of the previous sample as start, which
    // keeps the search next to the path.
    return GridSetup<6>::CellIdI{Grid::FindClosestCell<6>(Grid::Setup<6>::grid, p.xyz(), start), LayerOfRadius(p.w)};
}

/// The first coarse cell after from whose layer-0 endpoint lies between dMin and dMax away.
std::uint32_t CellAtDistance(std::uint32_t from, float dMin, float dMax)
{
    // Both ends are taken at height 0, so the distance from the raised source differs slightly
    // from the one measured here. The scan begins at index 0 and gives the lowest index that fits,
    // which may be smaller than from.
    const TrajectoryEndpoint a = TrajectoryEndpoint::ForCell({from, 0}, 0.0f);
    for (std::uint32_t c = 0; c < GridSetup<5>::CellCount; ++c) {
        const float d = Math::Length(TrajectoryEndpoint::ForCell({c, 0}, 0.0f).position - a.position);
        if (d >= dMin && d <= dMax)
            return c;
    }
    // ADD_FAILURE does not end the test: it is marked as failed and goes on with cell 0.
    ADD_FAILURE() << "no cell at that distance";
    return 0;
}

bool Finite(const Math::TVec3<float>& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Holds a shooter on the flat planet and the out values of the latest trace. The true world is the
// global Grid::world, whereas the known world belongs to the fixture, so a test can paint a wall
// into one and not the other.
class TrajectoryTrace : public ::testing::Test {
protected:
    static constexpr std::uint32_t shooterCell = 5000;

    void SetUp() override
    {
        // The grids have to exist before the endpoint is made and before any cell lookup in the
        // tests, since both read cell positions from them.
        TestGrids::CreateSetups();
        Grid::PrepareStores();
        // Grid::world outlives a single test, so it is repainted each time to remove the walls an
        // earlier test left behind.
        PaintFlat(Grid::world);
        PaintFlat(known);
        source = TrajectoryEndpoint::ForCell({shooterCell, 0}, turretHeight);
        points.Append(Math::TVec4<float>{9.0f, 9.0f, 9.0f, 9.0f}); // a trace empties the list first
    }

    TraceResult Trace(TrajectoryType type, float range, const TrajectoryEndpoint& target)
    {
        // A trace is expected to write 0 or a positive angle, so -1 shows up if elevation is left
        // unwritten. The impact point and cell are not reset here and keep older values when a
        // trace does not store them.
        elevation = -1.0f;
        return Component::Turret::TraceTrajectory(type, range, known, source, target, points, impactPoint, impactCell,
                                                  elevation);
    }

    Grid::WorldData known; ///< the shooter's known world
    TrajectoryEndpoint source;
    TrajectoryPoints points;
    Math::TVec3<float> impactPoint{0.0f, 0.0f, 0.0f};
    GridSetup<6>::CellIdI impactCell{0, 0};
    float elevation = -1.0f;
};

TEST_F(TrajectoryTrace, MissileRangeIsInclusiveAndOutOfRangeStoresNothing)
{
    const TrajectoryEndpoint target = TrajectoryEndpoint::ForCell({CellAtDistance(shooterCell, 4.0f, 5.0f), 0}, 0.0f);
    const float d2 = Math::LengthSquared(source.position - target.position);
    // The rounded square root can fall just short, so that R * R < d2 and the target would be out
    // of range. Stepping to the next float until the square suffices gives a range that sits on
    // the inclusive limit.
    float R = std::sqrt(d2);
    while (R * R < d2)
        R = std::nextafter(R, FLT_MAX); // the smallest range with d^2 <= R^2
    ASSERT_EQ(Trace(TrajectoryType::Missile, R, target), TraceReached);
    EXPECT_TRUE(Component::Turret::CanHit(TrajectoryType::Missile, R, source, target));
    EXPECT_EQ(elevation, 0.0f);
    // The path has about two segments per unit of distance, at least two, and one more point than
    // segments. A distance of 4.3 gives 8 segments and 9 points.
    const std::int32_t n = std::max(2, static_cast<std::int32_t>(2.0f * std::sqrt(d2)));
    ASSERT_EQ(points.Count(), static_cast<std::uint64_t>(n + 1));
    EXPECT_EQ(points[0].w, source.radius);
    EXPECT_EQ(points[n].w, target.radius);
    const std::uint32_t fine = CentreFine(target.cell.stackID);
    EXPECT_EQ(impactCell, (GridSetup<6>::CellIdI{fine, 0}));
    // The stored impact lies at radius 40, the floor of layer 0, and not at the target's own
    // radius of 40.035.
    EXPECT_EQ(impactPoint, Grid::Setup<6>::grid.GetCell(fine).position * 40.0f);

    EXPECT_FALSE(Component::Turret::CanHit(TrajectoryType::Missile, R - 0.01f, source, target));
    EXPECT_EQ(Trace(TrajectoryType::Missile, R - 0.01f, target), TraceNoPath);
    EXPECT_EQ(points.Count(), 0u);
}

TEST_F(TrajectoryTrace, AShooterInsideABlockingVoxelIsStoppedAtOnce)
{
    const TrajectoryEndpoint target = TrajectoryEndpoint::ForCell({CellAtDistance(shooterCell, 3.0f, 4.0f), 0}, 0.0f);
    // The muzzle is in layer 0 above the centre of its coarse cell, so this is the voxel of the
    // very first sample.
    const GridSetup<6>::CellIdI own{CentreFine(shooterCell), 0};
    struct Case {
        std::uint8_t content;
        std::uint8_t count;
        TraceResult expected;
    };
    // Content other than Clear stops the shot, water included. In a Clear voxel the structure
    // count decides: 1 passes and 2 stops.
    const Case cases[] = {
        {Content::Granite, 0, TraceStopped},
        {Content::Water, 0, TraceStopped},
        {Content::Clear, 2, TraceStopped},
        {Content::Clear, 1, TraceReached},
    };
    for (TrajectoryType type : {TrajectoryType::Missile, TrajectoryType::Artillery}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(TrajectoryTypeName(type)) + " content " + std::to_string(c.content) + " count " +
                         std::to_string(c.count));
            Paint(Grid::world, own, c.content, c.count);
            ASSERT_EQ(Trace(type, 8.0f, target), c.expected);
            if (c.expected == TraceStopped) {
                EXPECT_EQ(points.Count(), 1u);
                EXPECT_EQ(impactCell, own);
                EXPECT_EQ(impactPoint, points[0].xyz() * points[0].w);
                // The impact is rebuilt as direction times radius, so rounding calls for a
                // tolerance instead of equality.
                EXPECT_NEAR(Math::Length(impactPoint - source.position), 0.0f, 0.01f);
            }
            Paint(Grid::world, own, Content::Clear, 0);
        }
    }
}

TEST_F(TrajectoryTrace, StructureCountOnePassesTwoStops)
{
    const TrajectoryEndpoint target = TrajectoryEndpoint::ForCell({CellAtDistance(shooterCell, 4.0f, 5.0f), 0}, 0.0f);
    ASSERT_EQ(Trace(TrajectoryType::Missile, 8.0f, target), TraceReached);
    const std::uint64_t middle = points.Count() / 2;
    // Walks the samples of an unhindered flight up to the middle one and keeps the last voxel
    // found. Painting that voxel is then certain to touch the path.
    GridSetup<6>::CellIdI wall{CentreFine(shooterCell), 0};
    for (std::uint64_t i = 0; i <= middle; ++i)
        wall = VoxelOf(points[i], wall.stackID);

    Paint(Grid::world, wall, Content::Clear, 1);
    EXPECT_EQ(Trace(TrajectoryType::Missile, 8.0f, target), TraceReached);
    Paint(Grid::world, wall, Content::Clear, 2);
    ASSERT_EQ(Trace(TrajectoryType::Missile, 8.0f, target), TraceStopped);
    EXPECT_EQ(impactCell, wall);
    // An earlier sample may already lie in the same voxel, so the flight can end before the middle
    // sample but not after it.
    EXPECT_LE(points.Count(), middle + 1);
    const Math::TVec4<float>& last = points[points.Count() - 1];
    EXPECT_EQ(impactPoint, last.xyz() * last.w);
}

TEST_F(TrajectoryTrace, ArtilleryChoosesByTheKnownWorldAndFliesThroughTheTrueWorld)
{
    // Equal radii at half the range: two elevations.
    TrajectoryEndpoint target = TrajectoryEndpoint::ForCell({CellAtDistance(shooterCell, 3.5f, 4.5f), 0}, turretHeight);
    const float x = Math::Length(source.position - target.position);
    // With v^2 = R g and R = 2x, the flat-ground relation gives sin(2 theta) = x g / v^2 = 0.5, so
    // the elevations are close to 15 and 75 degrees. They are far enough apart for one wall to
    // block only the lower arc.
    const float R = 2.0f * x;
    const float v = std::sqrt(R * g);
    float angles[2];
    ASSERT_EQ(SolveArtilleryAngles(v, x, 0.0f, angles), 2u);

    // A clear known world: both miss by 0, the lower wins.
    ASSERT_EQ(Trace(TrajectoryType::Artillery, R, target), TraceReached);
    EXPECT_EQ(elevation, angles[0]);

    // A wall on the low arc, found by flying it.
    TrajectoryPoints low;
    Math::TVec3<float> ip;
    GridSetup<6>::CellIdI ic;
    ASSERT_EQ(FlyArtillery(v, angles[0], source, target, low, ip, ic), TraceReached);
    GridSetup<6>::CellIdI wall{CentreFine(shooterCell), 0};
    // The middle of the low arc is used because it is far from both ends, where the two arcs meet.
    for (std::uint64_t i = 0; i <= low.Count() / 2; ++i)
        wall = VoxelOf(low[i], wall.stackID);
    TrajectoryPoints high;
    ASSERT_EQ(FlyArtillery(v, angles[1], source, target, high, ip, ic), TraceReached);
    GridSetup<6>::CellIdI h{CentreFine(shooterCell), 0};
    // Checks the precondition of what follows: if the high arc crossed the same voxel, the wall
    // would not separate the two choices.
    for (std::uint64_t i = 0; i < high.Count(); ++i) {
        h = VoxelOf(high[i], h.stackID);
        ASSERT_NE(h, wall) << "the high arc must miss the wall";
    }

    // The shooter knows the wall: the high arc has the smaller miss, and flies clear.
    Paint(known, wall, Content::Rock);
    ASSERT_EQ(Trace(TrajectoryType::Artillery, R, target), TraceReached);
    EXPECT_EQ(elevation, angles[1]);
    // The two misses behind the choice: the low arc falls short in the known world, the high one
    // arrives with a miss of 0.
    EXPECT_GT(EvaluateArtilleryAngle(known, v, angles[0], source, target), 0.0f);
    EXPECT_EQ(EvaluateArtilleryAngle(known, v, angles[1], source, target), 0.0f);

    // A wall only the true world has: the choice does not see it, the flight does.
    Paint(known, wall, Content::Clear);
    Paint(Grid::world, wall, Content::Rock);
    ASSERT_EQ(Trace(TrajectoryType::Artillery, R, target), TraceStopped);
    // In the known world both angles again miss by 0, so the tie goes to the lower one, and that
    // arc then hits the wall in Grid::world.
    EXPECT_EQ(elevation, angles[0]);
    EXPECT_EQ(impactCell, wall);
    EXPECT_LT(points.Count(), low.Count());
}

TEST_F(TrajectoryTrace, ArtilleryAboveTheEnvelopeRetriesUpToSpeedFiftyThenGivesUp)
{
    // Static, so the lambda below can use it without a capture. It also survives a repeated run of
    // the test, hence the clear.
    static std::vector<std::string> retries;
    retries.clear();
    Logging::SetForwardHook([](const Logging::IConnection*, const Logging::MessageType& type, const Logging::IEntity*,
                               const StringTemplate<char>& text) {
        if (type.severity == Logging::Severity::NonFatalError && type.kind == 0)
            retries.emplace_back(text.c_str());
    });
    // Straight above the shooter, far higher than any speed below 50 carries a shot.
    TrajectoryEndpoint target = source;
    target.radius = source.radius + 300.0f;
    // Scaling by the ratio of the radii keeps the direction and makes position agree with the new
    // radius.
    target.position = source.position * (target.radius / source.radius);
    const float R = 8.0f;
    EXPECT_FALSE(Component::Turret::CanHit(TrajectoryType::Artillery, R, source, target));
    float e = -1.0f;
    EXPECT_FALSE(Component::Turret::CanHit(TrajectoryType::Artillery, R, source, target, e));
    EXPECT_EQ(e, 0.0f);
    EXPECT_EQ(Trace(TrajectoryType::Artillery, R, target), TraceNoPath);
    // Removed before the first ASSERT, which would leave the test early on failure and keep the
    // hook installed for later tests.
    Logging::SetForwardHook(nullptr);
    EXPECT_EQ(points.Count(), 0u);
    EXPECT_EQ(elevation, 0.0f);

    int expected = 0;
    // Repeats the retry steps in float so that rounding matches. A start at 40 would count 40, 44
    // and 48.4, three in all, as the next speed passes 50. Both CanHit calls also ran under the
    // hook, so an exact match shows that they log no retry.
    for (float v = std::sqrt(R * g); v < 50.0f; v = v * 1.1f)
        ++expected;
    ASSERT_EQ(static_cast<int>(retries.size()), expected);
    EXPECT_EQ(retries[0], "Unable to determine feasible angles for artillery trajectory at v=" +
                              std::string(StringTemplate<char>(std::sqrt(R * g)).c_str()) + ", source=" +
                              source.ToString().c_str() + ", dest=" + target.ToString().c_str() +
                              ". Increasing velocity and retrying.");
}

TEST_F(TrajectoryTrace, AStrikeWithinATenthOfTheTargetReachesIt)
{
    const TrajectoryEndpoint base = TrajectoryEndpoint::ForCell({CellAtDistance(shooterCell, 3.5f, 4.5f), 0}, 0.0f);
    ASSERT_EQ(Trace(TrajectoryType::Artillery, 9.0f, base), TraceReached);
    const std::uint64_t n = points.Count();
    GridSetup<6>::CellIdI last{CentreFine(shooterCell), 0};
    std::uint64_t firstInLast = 0;
    std::vector<GridSetup<6>::CellIdI> voxels;
    for (std::uint64_t i = 0; i < n; ++i)
        voxels.push_back(last = VoxelOf(points[i], last.stackID));
    // Looks for the first sample in the final voxel; the loop ends at n - 1 at the latest. If an
    // earlier sample shared that voxel, painting it would stop the flight too soon and the
    // distances below would be wrong.
    while (voxels[firstInLast] != last)
        ++firstInLast;
    ASSERT_EQ(firstInLast, n - 1) << "only the final sample lies in the target's voxel";
    Paint(Grid::world, last, Content::Rock);

    // The final sample stops: 0.05 from the target's point counts as reaching it, 0.15 not.
    for (float offset : {0.05f, 0.15f}) {
        TrajectoryEndpoint target = base;
        // Only the position moves outwards; cell and radius stay those of base. The flight still
        // ends near the old point, so the strike is offset away from the target: 0.05 is within
        // the limit of 0.1, 0.15 is beyond it.
        target.position = base.position * ((base.radius + offset) / base.radius);
        const TraceResult r = Trace(TrajectoryType::Artillery, 9.0f, target);
        EXPECT_EQ(points.Count(), n);
        EXPECT_NEAR(Math::Length(impactPoint - target.position), offset, 0.01f);
        EXPECT_EQ(r, offset < 0.1f ? TraceReached : TraceStopped) << offset;
    }
}

TEST_F(TrajectoryTrace, AnAngleThatCannotRiseToTheTargetGivesNoPathAndNoNotANumber)
{
    // Layer 3 puts the target at radius 42.135, about 1.91 above the muzzle. At 0.05 radians and
    // v^2 = 8g the arc rises only 8 * sin^2(0.05) / 2, about 0.01.
    TrajectoryEndpoint target = TrajectoryEndpoint::ForCell({CellAtDistance(shooterCell, 3.5f, 4.5f), 3}, 0.0f);
    const float v = std::sqrt(8.0f * g);
    const float theta = 0.05f; // w^2 - 2 g y < 0: the arc tops out far below layer 3
    TrajectoryPoints flown;
    // Recognisable values, so that a write on the failing path would show.
    Math::TVec3<float> ip{1.0f, 2.0f, 3.0f};
    GridSetup<6>::CellIdI ic{7, 7};
    EXPECT_EQ(FlyArtillery(v, theta, source, target, flown, ip, ic), TraceNoPath);
    EXPECT_EQ(flown.Count(), 0u);
    EXPECT_EQ(ip, (Math::TVec3<float>{1.0f, 2.0f, 3.0f}));
    const float miss = EvaluateArtilleryAngle(known, v, theta, source, target);
    EXPECT_FALSE(std::isnan(miss));
    // The largest float ranks such an angle behind every reachable one when misses are compared; a
    // not-a-number would make those comparisons false.
    EXPECT_EQ(miss, FLT_MAX);

    // Every trace result keeps its out values finite.
    for (TrajectoryType type : {TrajectoryType::Artillery, TrajectoryType::Missile, TrajectoryType::VerticalBeam}) {
        // A negative range makes the square root for the speed not-a-number, and 0 gives a speed
        // of 0. Neither may reach the stored results.
        for (float range : {-3.0f, 0.0f, 1.0f, 8.0f}) {
            impactPoint = Math::TVec3<float>{0.0f, 0.0f, 0.0f};
            Trace(type, range, target);
            EXPECT_TRUE(std::isfinite(elevation));
            EXPECT_TRUE(Finite(impactPoint));
            for (std::uint64_t i = 0; i < points.Count(); ++i)
                EXPECT_TRUE(Finite(points[i].xyz()) && std::isfinite(points[i].w));
        }
    }
}

TEST_F(TrajectoryTrace, VerticalBeamStrikesTheSurfaceUnderTheShooter)
{
    const std::uint32_t centre = CentreFine(shooterCell);
    const TrajectoryEndpoint target = TrajectoryEndpoint::ForCell({CellAtDistance(shooterCell, 3.0f, 4.0f), 0}, 0.0f);
    struct Case {
        std::int32_t solidTo; ///< the column is Granite up to this layer, Clear above; -17: all Clear
        bool hasBeam;
        std::int32_t beamLayer;
    };
    // The beam ends in the layer above the highest solid one, but no higher than 14: solid up to
    // 13 gives 14, while solid up to 14 gives no beam although layer 15 is Clear. An all-Clear
    // column gives its lowest layer, -16.
    const Case cases[] = {{14, false, 0}, {15, false, 0}, {13, true, 14}, {-1, true, 0}, {-17, true, -16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.solidTo);
        for (std::int32_t L = -16; L <= 15; ++L)
            Paint(Grid::world, {centre, L}, L <= c.solidTo ? Content::Granite : Content::Clear);
        // Lies outside the column, and is compared only in the cases that have a beam.
        std::int32_t layer = 99;
        EXPECT_EQ(source.GetBeamLayer(layer), c.hasBeam);
        EXPECT_EQ(Component::Turret::CanHit(TrajectoryType::VerticalBeam, 0.0f, source, target), c.hasBeam);
        float e = -1.0f;
        EXPECT_EQ(Component::Turret::CanHit(TrajectoryType::VerticalBeam, 0.0f, source, target, e), c.hasBeam);
        EXPECT_EQ(e, 0.0f);
        // The range of 0 and the distant target do not matter here: the beam comes down in the
        // shooter's own cell and counts as reached.
        const TraceResult r = Trace(TrajectoryType::VerticalBeam, 0.0f, target);
        if (!c.hasBeam) {
            EXPECT_EQ(r, TraceNoPath);
            EXPECT_EQ(points.Count(), 0u);
            continue;
        }
        EXPECT_EQ(layer, c.beamLayer);
        ASSERT_EQ(r, TraceReached);
        const Math::TVec3<float> d = Grid::low.cells[shooterCell].centroid;
        // This is the floor of the beam's layer, without the 0.05 layer lift of an endpoint: layer
        // 14 gives 49.8 and layer -16 gives 28.8.
        const float radius = static_cast<float>(c.beamLayer) * 0.7f + 40.0f;
        ASSERT_EQ(points.Count(), 1u);
        EXPECT_EQ(points[0], (Math::TVec4<float>{d.x, d.y, d.z, radius}));
        EXPECT_EQ(impactPoint, d * radius);
        EXPECT_EQ(impactCell, (GridSetup<6>::CellIdI{centre, c.beamLayer}));
    }
}

TEST_F(TrajectoryTrace, BlockingRulesBelowAndAboveTheColumn)
{
    const std::uint32_t c = CentreFine(shooterCell);
    // The column ends at layer 15, so these layers lie above it, where nothing blocks.
    EXPECT_TRUE(LetsShotThrough(Grid::world, c, 16));
    EXPECT_TRUE(LetsShotThrough(Grid::world, c, 40));
    // Below layer -16 a single global voxel answers for all stacks. It is copied and put back
    // because other tests share it; the checks between are EXPECTs, so the restoring line is
    // reached even if they fail.
    const Grid::CellStack::CompactCell saved = Grid::voxelBelow;
    Grid::voxelBelow.content = Content::Granite;
    EXPECT_FALSE(LetsShotThrough(Grid::world, c, -17));
    Grid::voxelBelow.content = Content::Clear;
    EXPECT_TRUE(LetsShotThrough(Grid::world, c, -17));
    Grid::voxelBelow = saved;
    EXPECT_TRUE(LetsShotThrough(Grid::world, c, 0));
    EXPECT_FALSE(LetsShotThrough(Grid::world, c, -1));
}

TEST_F(TrajectoryTrace, EndpointText)
{
    TrajectoryEndpoint e;
    e.cell = GridSetup<5>::CellIdI{972, -3};
    e.position = Math::TVec3<float>{1.5f, -2.0f, 0.25f};
    e.radius = 40.5f;
    // The cell prints as its stack with the layer in brackets, between the position and the
    // radius.
    EXPECT_EQ(std::string(e.ToString().c_str()), std::string(e.position.ToString().c_str()) + "/972[h=-3] r=" +
                                                     StringTemplate<char>(40.5f).c_str());
    const TrajectoryEndpoint f = TrajectoryEndpoint::ForCell({100, 2}, turretHeight);
    // The 0.05 lifts the point 0.035 above the layer's floor, so rounding cannot drop it into the
    // layer below. Layer 2 gives 41.435 plus the turret height, about 41.625.
    EXPECT_EQ(f.radius, (2.0f + 0.05f) * 0.7f + 40.0f + turretHeight);
    EXPECT_EQ(f.position, Grid::Setup<5>::grid.GetCell(100).position * f.radius);
}

TEST_F(TrajectoryTrace, UnknownTrajectoryTypesAreFatal)
{
    const TrajectoryEndpoint target = source;
    // EXPECT_DEATH runs the call in a child process, so the fixture here stays as it was. The
    // values 5 and -1 are no valid types, and the message must say so instead of printing a name.
    EXPECT_DEATH(Trace(static_cast<TrajectoryType>(5), 8.0f, target),
                 "components.cpp::Objects::Component::Turret::TraceTrajectory\\(\\).*Incompatible trajectory type "
                 "<Invalid Enumeration Value>");
    EXPECT_DEATH(Component::Turret::CanHit(static_cast<TrajectoryType>(-1), 8.0f, source, target),
                 "Turret::CanHit\\(\\).*Incompatible trajectory type <Invalid Enumeration Value>");
}

} // namespace
