// Tests of an entity's hit test and shot trace through its tool part.
#include "shared/objects/attackTrajectory.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>

#include "shared/grid/closest_cell.h"
#include "shared/objects/components.h"
#include "shared/objects/faction.h"
#include "shared/objects/turretBase.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/world_data.h"
#include "support/objects/objectsFixture.h"
#include "support/objects/testEntity.h"
#include "tests/shared/objects/component_catalogue.h"
#include "tests/shared/sphereGrid/created_setups.h"

namespace {

using namespace Objects;

/// A test entity with a tool part whose range and mount height the test sets.
class ArmedEntity : public ObjectsTest::TestEntity, public TurretBase {
public:
    // The entity has no owner until a test assigns one. The tool is a bare pointer into the
    // catalogue, so that record has to outlive the entity.
    ArmedEntity(const GridSetup<5>::CellIdI& at, const Component::Turret* t) : TestEntity(nullptr, at), tool(t) {}

    // Returns an aliasing pointer: it shares the entity's reference count but points at the
    // TurretBase part, so the holder keeps the whole entity alive. The entity must already be
    // owned by a shared_ptr, or shared_from_this throws. The mount height is written even when
    // there is no tool.
    std::shared_ptr<TurretBase> GetTurret(float& mountHeight) override
    {
        mountHeight = mount;
        return tool ? std::shared_ptr<TurretBase>(shared_from_this(), this) : nullptr;
    }
    std::shared_ptr<TurretBase> GetTurret(float& mountHeight) const override
    {
        return const_cast<ArmedEntity*>(this)->GetTurret(mountHeight);
    }

    float GetAttackActions() const override { return 1.0f; }
    bool HasPendingAttack() const override { return false; }
    float GetAttackRange() const override { return range; }
    bool HasAmmunition() const override { return true; }
    void Attack(float&) override {}
    bool AutoTarget() override { return false; }
    // May be called only while tool is set. GetTurret hands out null otherwise, so callers that go
    // through it do not get here.
    const Component::Turret& GetTool() const override { return *tool; }

    const Component::Turret* tool; ///< null: no tool part
    float range = 0.0f;            ///< GetAttackRange
    float mount = 0.0f;            ///< mount height
};

// Each test starts with the same terrain in Grid::world and in known, so what is true and what a
// view holds differ only where a test makes them differ.
class EntityShots : public ObjectsTest::ObjectsFixture {
protected:
    static constexpr std::uint32_t cell = 5000;

    void SetUp() override
    {
        TestGrids::CreateSetups();
        TestCatalogue::Ensure();
        Grid::PrepareStores();
        for (Grid::WorldData* w : {&Grid::world, &known})
            for (std::uint32_t c = 0; c < Grid::fineCellCount; ++c)
                for (int i = 0; i < Grid::CellStack::Range; ++i)
                    (*w)[c][i].content = i < Grid::CellStack::HalfRange ? Grid::Content::Granite : Grid::Content::Clear;
    }

    /// A target at layer 3 of the first coarse cell between 4 and 5 away from cell.
    TrajectoryEndpoint Target() const
    {
        const TrajectoryEndpoint from = TrajectoryEndpoint::ForCell({cell, 0}, 0.0f);
        for (std::uint32_t c = 0; c < GridSetup<5>::CellCount; ++c) {
            const TrajectoryEndpoint t = TrajectoryEndpoint::ForCell({c, 3}, 0.0f);
            const float d = Math::Length(t.position - from.position);
            if (d >= 4.0f && d <= 5.0f)
                return t;
        }
        return from;
    }

    Grid::WorldData known;
};

// The rounded root can have a square just below d2, which would fail a comparison of squares.
// Stepping to the next larger float until r * r reaches d2 gives a range that just covers the
// distance.
float SmallestRange(const TrajectoryEndpoint& a, const TrajectoryEndpoint& b)
{
    const float d2 = Math::LengthSquared(a.position - b.position);
    float r = std::sqrt(d2);
    while (r * r < d2)
        r = std::nextafter(r, FLT_MAX);
    return r;
}

TEST_F(EntityShots, WithoutAToolNothingIsHitOrTraced)
{
    auto e = std::make_shared<ArmedEntity>(GridSetup<5>::CellIdI{cell, 0}, nullptr);
    const TrajectoryEndpoint target = Target();
    EXPECT_FALSE(e->CanHitCell(e->location, target));
    float elevation = 0.0f;
    EXPECT_FALSE(e->CanHitCell(e->location, target, elevation));
    TrajectoryPoints points;
    // A leftover point, so that the empty list at the end proves the trace clears what it was
    // given. The result likewise starts as the opposite of what is expected.
    points.Append(Math::TVec4<float>{1.0f, 1.0f, 1.0f, 1.0f});
    TraceResult result = TraceReached;
    Math::TVec3<float> impact;
    GridSetup<6>::CellIdI impactCell;
    TraceAttackTrajectory(*e, result, target, points, impact, impactCell, elevation, known);
    EXPECT_EQ(result, TraceNoPath);
    EXPECT_EQ(points.Count(), 0u);
}

TEST_F(EntityShots, TheShooterEndIsRaisedByTheMountHeightAndRangeIsTheToolParts)
{
    const Component::Catalogue& c = Component::GetCatalogue();
    auto e = std::make_shared<ArmedEntity>(GridSetup<5>::CellIdI{cell, 0}, &c.missileLauncher);
    e->mount = 0.4743f * 0.4f;
    const TrajectoryEndpoint target = Target();
    // The target stands higher: the raised end is nearer to it than the cell's own end.
    e->range = SmallestRange(TrajectoryEndpoint::ForCell(e->location, e->mount), target);
    EXPECT_TRUE(e->CanHitCell(e->location, target));
    float elevation = -1.0f;
    EXPECT_TRUE(e->CanHitCell(e->location, target, elevation));
    EXPECT_EQ(elevation, 0.0f);
    // The range was fitted to the raised end. From the lower one the distance to the higher target
    // is longer, and the same range no longer reaches.
    e->mount = 0.0f;
    EXPECT_FALSE(e->CanHitCell(e->location, target));
    e->mount = 0.4743f * 0.4f;
    e->range = e->range - 0.01f;
    EXPECT_FALSE(e->CanHitCell(e->location, target));
    // From another cell: the target's own cell one layer down is in any range above 1.
    e->range = 1.0f;
    // The cell passed in is the source, not the entity's location. One layer is 0.7 and the mount
    // takes off 0.19, so about 0.51 remains to be covered.
    EXPECT_TRUE(e->CanHitCell({target.cell.stackID, 2}, target));
}

TEST_F(EntityShots, ArtilleryAsksTheEnvelopeOrTheElevation)
{
    const Component::Catalogue& c = Component::GetCatalogue();
    auto e = std::make_shared<ArmedEntity>(GridSetup<5>::CellIdI{cell, 0}, &c.artillery);
    e->range = 12.0f;
    const TrajectoryEndpoint target = Target();
    const TrajectoryEndpoint origin = TrajectoryEndpoint::ForCell(e->location, 0.0f);
    EXPECT_TRUE(e->CanHitCell(e->location, target));
    float elevation = 0.0f;
    ASSERT_TRUE(e->CanHitCell(e->location, target, elevation));
    float expected = -1.0f;
    // The mount height is still 0, so the solver gets the same inputs here and the elevations can
    // be compared exactly.
    ASSERT_TRUE(Component::Turret::CanHit(TrajectoryType::Artillery, 12.0f, origin, target, expected));
    EXPECT_EQ(elevation, expected);
    EXPECT_GT(elevation, 0.0f);
    // Too short a range for the height: both forms say no.
    e->range = 4.0f;
    // The launch speed follows from v * v = range * g, so a shot straight up peaks at range / 2.
    // For 4 that is 2.0, below the target, which stands 3 * 0.7 = 2.1 higher. For 12 the limit at
    // a distance of 5 is still 6 - 25 / 24 = 4.96.
    EXPECT_FALSE(e->CanHitCell(e->location, target));
    EXPECT_FALSE(e->CanHitCell(e->location, target, elevation));
}

TEST_F(EntityShots, TraceStartsAtTheEntitysLocation)
{
    const Component::Catalogue& c = Component::GetCatalogue();
    auto e = std::make_shared<ArmedEntity>(GridSetup<5>::CellIdI{cell, 0}, &c.artillery);
    e->range = 12.0f;
    e->mount = 0.5f;
    const TrajectoryEndpoint target = Target();
    TrajectoryPoints points;
    TraceResult result = TraceNoPath;
    Math::TVec3<float> impact;
    GridSetup<6>::CellIdI impactCell;
    float elevation = 0.0f;
    TraceAttackTrajectory(*e, result, target, points, impact, impactCell, elevation, known);
    ASSERT_EQ(result, TraceReached);
    ASSERT_GT(points.Count(), 2u);
    // The end in layer 0 lies 0.05 of a layer above radius 40: 0.035 + 40 + 0.5 = 40.535. The
    // fourth component of a point is its radius.
    EXPECT_EQ(points[0].w, (0.0f + 0.05f) * 0.7f + 40.0f + 0.5f);
    EXPECT_GT(elevation, 0.0f);
    // The impact is given in the finer grid 6, so higherEquivalent translates the target's stack;
    // the layer number stays the same.
    EXPECT_EQ(impactCell, (GridSetup<6>::CellIdI{Grid::Setup<5>::grid.GetCell(target.cell.stackID).higherEquivalent, 3}));
}

TEST_F(EntityShots, TheAngleIsChosenByTheOwnersKnownWorld)
{
    const Component::Catalogue& c = Component::GetCatalogue();
    auto e = std::make_shared<ArmedEntity>(GridSetup<5>::CellIdI{cell, 0}, &c.artillery);
    e->range = 12.0f;
    const TrajectoryEndpoint target = Target();
    const TrajectoryEndpoint source = TrajectoryEndpoint::ForCell(e->location, 0.0f);
    const float v = std::sqrt(12.0f * Trajectory::g);
    float angles[2];
    // Scaling the target to the source's radius takes the height out of the distance; the height
    // difference goes in separately. The low arc's angle comes first, and the checks below depend
    // on that order.
    ASSERT_EQ(Trajectory::SolveArtilleryAngles(v, Math::Length(source.position - target.position * (source.radius / target.radius)),
                                               target.radius - source.radius, angles),
              2u);

    // The voxel half way along the low arc, which the high arc passes above.
    TrajectoryPoints low;
    Math::TVec3<float> ip;
    GridSetup<6>::CellIdI wall{Grid::Setup<5>::grid.GetCell(cell).higherEquivalent, 0};
    ASSERT_EQ(Trajectory::FlyArtillery(v, angles[0], source, target, low, ip, wall), TraceReached);
    // Each search starts from the cell found before it. Only the last point decides the wall: with
    // 21 points the loop ends at i = 10, the middle of the arc.
    for (std::uint64_t i = 0; i <= low.Count() / 2; ++i)
        wall = {Grid::FindClosestCell<6>(Grid::Setup<6>::grid, low[i].xyz(), wall.stackID),
                Trajectory::LayerOfRadius(low[i].w)};
    TrajectoryPoints points;
    TraceResult result = TraceNoPath;
    GridSetup<6>::CellIdI impactCell;
    float elevation = 0.0f;

    // A client's record of the owner has no known world: the true world, without the wall, chooses.
    e->owner = std::make_shared<Faction>(TUniqueID{}, "Client");
    ASSERT_EQ(e->owner->sight, nullptr);
    TraceAttackTrajectory(*e, result, target, points, ip, impactCell, elevation);
    ASSERT_EQ(result, TraceReached);
    EXPECT_EQ(elevation, angles[0]);

    // The server's owner knows the wall: the high arc is chosen, and flies clear of the true world.
    e->owner = Faction::CreateServerFaction(TUniqueID{}, "Server");
    Grid::WorldData& ownerKnows = e->owner->sight->knownWorld;
    // Copying the true world first makes the rock below the only difference. Grid::world itself
    // stays free, so the choice of the high arc can come only from what the owner knows.
    ownerKnows.CopyFrom(Grid::world);
    ownerKnows[wall.stackID][wall.height + Grid::CellStack::HalfRange].content = Grid::Content::Rock;
    TraceAttackTrajectory(*e, result, target, points, ip, impactCell, elevation);
    ASSERT_EQ(result, TraceReached);
    EXPECT_EQ(elevation, angles[1]);
    // A view handed in still overrides it.
    TraceAttackTrajectory(*e, result, target, points, ip, impactCell, elevation, known);
    EXPECT_EQ(elevation, angles[0]);
}

} // namespace
