// Tests of the blast-area fill and the choice of an aim cell: own entities inside the blast, the
// indestructible exception, the reach limit and the radius that covers nothing.
#include "shared/objects/attackCells.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <memory>

#include "include/math/vector.h"
#include "shared/objects/components.h"
#include "shared/objects/faction.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/structures.h"
#include "shared/objects/trajectory.h"
#include "shared/objects/turretBase.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/world_data.h"
#include "support/objects/grids.h"
#include "support/objects/objectStatics.h"
#include "support/objects/objectsFixture.h"
#include "support/objects/testEntity.h"

namespace {

using namespace Objects;
using Cell = GridSetup<5>::CellIdI;

/// A tool part alone: a straight shot of the range and blast radius the test sets.
class Gun : public TurretBase {
public:
    Gun(float reach, float blast)
    {
        tool.trajectory = TrajectoryType::Missile;
        tool.shotsPerRound = 1;
        tool.range = reach;
        tool.explosionRadius = blast;
    }
    float GetAttackActions() const override { return 1.0f; }
    bool HasPendingAttack() const override { return false; }
    float GetAttackRange() const override { return tool.range; }
    bool HasAmmunition() const override { return true; }
    void Attack(float&) override {}
    bool AutoTarget() override { return false; }
    const Component::Turret& GetTool() const override { return tool; }

    Component::Turret tool;
};

class AttackCells : public ObjectsTest::ObjectsFixture {
protected:
    static constexpr std::uint32_t site = 5000;

    static void SetUpTestSuite()
    {
        ObjectsTest::EnsureBothGrids();
        ObjectsTest::EnsureObjectStatics();
    }
    AttackCells()
    {
        Grid::PrepareStores();
        for (std::uint32_t c = 0; c < Grid::fineCellCount; ++c)
            for (int k = 0; k < Grid::CellStack::Range; ++k)
                Grid::world[c][k] = Grid::CellStack::CompactCell{0, Grid::Content::Clear, 0};
    }
    ~AttackCells() override
    {
        vehicleGrid.Clear();
        structureGrid.Clear();
    }

    static std::uint32_t Beside(std::uint32_t stack, int k)
    {
        return Grid::Setup<5>::grid.cells[stack].neighbors.cell[k];
    }
    static Math::TVec3<float> Centre(const Cell& c)
    {
        return Grid::Setup<5>::grid.cells[c.stackID].position * (0.7f * static_cast<float>(c.height) + 40.0f);
    }
    /// A test entity of owner in the vehicle slot of the cell.
    std::shared_ptr<ObjectsTest::TestEntity> Unit(const Cell& at, const std::shared_ptr<Faction>& by)
    {
        auto e = ObjectsTest::MakeTestEntity(by, at);
        InsertIntoGrid(vehicleGrid, at, std::shared_ptr<WorldEntity>(e));
        return e;
    }
    /// The end of the first cell on the target's layer whose distance from the target lies in
    /// [low, high].
    static TrajectoryEndpoint OriginAt(const Cell& target, float low, float high)
    {
        const TrajectoryEndpoint to = TrajectoryEndpoint::ForCell(target, 0.0f);
        for (std::uint32_t c = 0; c < GridSetup<5>::CellCount; ++c) {
            const TrajectoryEndpoint e = TrajectoryEndpoint::ForCell(Cell{c, target.height}, 0.0f);
            const float d = Math::Length(e.position - to.position);
            if (d >= low && d <= high)
                return e;
        }
        ADD_FAILURE() << "no cell at that distance";
        return to;
    }
    /// The neighbour of the target nearest to from.
    static Cell NearestNeighbour(const Cell& target, const TrajectoryEndpoint& from)
    {
        Cell best{Beside(target.stackID, 0), target.height};
        const BaseGrid::TNeighbors& n = Grid::Setup<5>::grid.cells[target.stackID].neighbors;
        for (std::uint8_t k = 1; k < n.count; ++k) {
            const Cell c{n.cell[k], target.height};
            if (Math::LengthSquared(Centre(c) - from.position) < Math::LengthSquared(Centre(best) - from.position))
                best = c;
        }
        return best;
    }

    std::shared_ptr<Faction> me = std::make_shared<Faction>(TUniqueID{}, "me");
    std::shared_ptr<Faction> them = std::make_shared<Faction>(TUniqueID{}, "them");
};

TEST_F(AttackCells, TheBlastAreaFindsOwnDestructibleEntitiesOnly)
{
    const Cell s{site, 0};
    const Cell n{Beside(site, 2), 0};
    const float step = Math::Length(Centre(n) - Centre(s));
    ASSERT_GT(step, 1.0f);
    ASSERT_LT(step, 2.0f);

    EXPECT_TRUE(IsBlastAreaClear(me.get(), s, 2.0f)); // nothing anywhere
    const auto unit = Unit(n, them);
    EXPECT_TRUE(IsBlastAreaClear(me.get(), s, 2.0f)); // a foreign unit does not count
    EXPECT_FALSE(IsBlastAreaClear(them.get(), s, 2.0f));
    // The unit counts once its column, from its floor up, comes within the radius and the strike
    // tolerance of the aim point: just out of that reach, and just in.
    const Math::TVec3<float> aim = TrajectoryEndpoint::ForCell(s, 0.0f).position;
    const float nearest = std::sqrt(BlastDistanceSquared(aim, *unit, n.height - 1));
    EXPECT_LT(nearest, step);
    EXPECT_TRUE(IsBlastAreaClear(them.get(), s, nearest - Trajectory::strikeTolerance - 0.01f));
    EXPECT_FALSE(IsBlastAreaClear(them.get(), s, nearest - Trajectory::strikeTolerance + 0.01f));

    // A Nexus Port of the owner is indestructible; any other own structure blocks.
    auto port = std::make_shared<NexusPort>(me, Cell{Beside(site, 4), 0});
    InsertIntoGrid(structureGrid, port->location, std::shared_ptr<Structure>(port));
    EXPECT_TRUE(IsBlastAreaClear(me.get(), s, 2.0f));
    auto plant = std::make_shared<Connector>(me, Cell{site, 1});
    InsertIntoGrid(structureGrid, plant->location, std::shared_ptr<Structure>(plant));
    EXPECT_FALSE(IsBlastAreaClear(me.get(), s, 1.0f)); // the cell above is 0.7 away
}

TEST_F(AttackCells, TheStartCellCountsAndARadiusOfNothingReachesNothing)
{
    const Cell s{site, 3};
    Unit(s, me);
    // Radius 0 touches nothing, whatever stands at the start.
    EXPECT_TRUE(IsBlastAreaClear(me.get(), s, 0.0f));
    // Any blast at all touches what stands in the aimed cell itself, at every layer.
    EXPECT_FALSE(IsBlastAreaClear(me.get(), s, 0.5f));
    EXPECT_FALSE(IsBlastAreaClear(me.get(), s, 1.0f));
    vehicleGrid.Clear();
    Unit(Cell{site, 15}, me);
    EXPECT_FALSE(IsBlastAreaClear(me.get(), Cell{site, 15}, 1.0f));
    vehicleGrid.Clear();
    Unit(Cell{site, -16}, me);
    EXPECT_FALSE(IsBlastAreaClear(me.get(), Cell{site, -16}, 0.5f));
}

TEST_F(AttackCells, ACellsDirectionStaysNearTheDirectionABlastMeasuresAlong)
{
    // The rule finds entities by their cells' centres and measures them as a blast does, along
    // their records' centre directions: it searches 0.35 further than it measures (attackCells.cpp).
    float worst = 0.0f;
    for (std::uint32_t c = 0; c < GridSetup<5>::CellCount; ++c)
        worst = std::max(worst, Math::Length(Grid::Setup<5>::grid.GetCell(c).position - Grid::low.cells[c].centroid) *
                                    (40.0f + 0.7f * 16.0f));
    EXPECT_LT(worst, 0.35f);
}

TEST_F(AttackCells, WhatTheBlastOfAReachingShotCanTouchIsNeverClear)
{
    // An explosion measures a unit by the boundaries of its column up to its top and shakes it by
    // its floor, around a strike within the strike tolerance of the aim point. Before the rule
    // looked at the unit's cell centre only, around the aimed cell's centre: a shell aimed three
    // layers above the unit with a blast of 2.05 found the area clear, and its blast of radius 2
    // struck the unit's top 1.435 away.
    const struct {
        Cell unit;
        Cell aim;
        float radius;
    } cases[] = {
        {{site, 0}, {site, 3}, 2.05f}, // above the unit: its top is nearer than its centre
        {{site, 0}, {site, 3}, 3.0f},
        {{site, 5}, {site, 2}, 2.05f}, // below it: its floor is nearer
        {{Beside(site, 2), 0}, {site, 0}, 2.05f}, // beside the aimed cell
        {{Beside(site, 2), -2}, {site, 0}, 2.05f}, // beside and below: its top is nearer
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unit.ToString().c_str());
        vehicleGrid.Clear();
        const auto unit = Unit(c.unit, me);
        const Math::TVec3<float> aim = TrajectoryEndpoint::ForCell(c.aim, 0.0f).position;
        // The strike points of a reaching shot nearest to the unit: the aim point moved towards
        // each boundary of the unit's column by just under the tolerance.
        const float blast = static_cast<float>(static_cast<std::int32_t>(c.radius)); // the explosion's radius
        bool touched = false;
        for (std::int32_t k = c.unit.height - 1; k <= c.unit.height + unit->GetHeight(); ++k) {
            const Math::TVec3<float> boundary = Grid::low.cells[c.unit.stackID].centroid * (40.0f + 0.7f * static_cast<float>(k));
            const Math::TVec3<float> towards = boundary - aim;
            const Math::TVec3<float> strike = aim + towards * (0.099f / Math::Length(towards));
            touched = touched || BlastDistanceSquared(strike, *unit, c.unit.height - 1) <= blast * blast;
        }
        ASSERT_TRUE(touched) << "the case's blast must touch the unit";
        EXPECT_FALSE(IsBlastAreaClear(me.get(), c.aim, c.radius));
    }
}

TEST_F(AttackCells, AnUnsafeTargetIsCoveredFromACellOnTheFarSide)
{
    const Cell target{site, 0};
    Gun gun(8.0f, 2.0f);
    const TrajectoryEndpoint to = TrajectoryEndpoint::ForCell(target, 0.0f);
    const TrajectoryEndpoint from = OriginAt(target, 6.0f, 6.5f);
    ASSERT_TRUE(Component::Turret::CanHit(gun.tool.trajectory, gun.tool.range, from, to));

    Cell aim{0, 0};
    ASSERT_TRUE(gun.CanAttackCell(me.get(), from, to, aim));
    EXPECT_EQ(aim, target); // nothing of mine around: the target itself

    // My unit on the shooter's side of the target, within the blast of the target's centre.
    const Cell mine = NearestNeighbour(target, from);
    ASSERT_LE(Math::LengthSquared(Centre(mine) - Centre(target)), 4.0f);
    Unit(mine, me);
    ASSERT_TRUE(gun.CanAttackCell(me.get(), from, to, aim));
    EXPECT_NE(aim, target);
    // The aim still covers the target, is reachable, and its own blast spares my unit.
    EXPECT_LE(Math::LengthSquared(Centre(aim) - to.position), 4.0f);
    EXPECT_TRUE(Component::Turret::CanHit(gun.tool.trajectory, gun.tool.range, from,
                                          TrajectoryEndpoint::ForCell(aim, 0.0f)));
    EXPECT_TRUE(IsBlastAreaClear(me.get(), aim, 2.0f));
    EXPECT_GT(Math::LengthSquared(Centre(aim) - Centre(mine)), 4.0f);
    // A foreign unit in the same place does not move the aim.
    EXPECT_TRUE(gun.CanAttackCell(them.get(), from, to, aim));
    EXPECT_EQ(aim, target);
}

TEST_F(AttackCells, AnAimCellMustBeClearInTheLiveWorld)
{
    const Cell target{site, 0};
    Gun gun(8.0f, 2.0f);
    const TrajectoryEndpoint to = TrajectoryEndpoint::ForCell(target, 0.0f);
    const TrajectoryEndpoint from = OriginAt(target, 6.0f, 6.5f);
    Unit(NearestNeighbour(target, from), me);
    Cell aim{0, 0};
    ASSERT_TRUE(gun.CanAttackCell(me.get(), from, to, aim));
    // Fill every layer-0 cell around the target with rock: only cells above or below are left.
    for (std::uint32_t c = 0; c < Grid::fineCellCount; ++c)
        Grid::world[c][16] = Grid::CellStack::CompactCell{0, Grid::Content::Granite, 0};
    Cell aim2{0, 0};
    ASSERT_TRUE(gun.CanAttackCell(me.get(), from, to, aim2));
    EXPECT_NE(aim2.height, 0);
    EXPECT_TRUE(Grid::world.IsClear(aim2));
}

TEST_F(AttackCells, AnOwnNexusPortInTheBlastDoesNotBlock)
{
    const Cell target{site, 0};
    Gun gun(8.0f, 2.0f);
    const TrajectoryEndpoint from = OriginAt(target, 6.0f, 6.5f);
    auto port = std::make_shared<NexusPort>(me, NearestNeighbour(target, from));
    InsertIntoGrid(structureGrid, port->location, std::shared_ptr<Structure>(port));
    Cell aim{0, 0};
    ASSERT_TRUE(gun.CanAttackCell(me.get(), from, TrajectoryEndpoint::ForCell(target, 0.0f), aim));
    EXPECT_EQ(aim, target);
}

TEST_F(AttackCells, ATargetBeyondTwiceTheBlastAndTheRangeIsRefused)
{
    const Cell target{site, 0};
    const TrajectoryEndpoint to = TrajectoryEndpoint::ForCell(target, 0.0f);
    const TrajectoryEndpoint from = OriginAt(target, 7.0f, 7.5f);
    const float d = Math::Length(from.position - to.position);
    // Beyond R but within the blast of a nearer cell: that cell is aimed at.
    Gun near(d - 1.2f, 1.7f);
    Cell aim{0, 0};
    ASSERT_TRUE(near.CanAttackCell(me.get(), from, to, aim));
    EXPECT_NE(aim, target);
    EXPECT_LE(Math::LengthSquared(Centre(aim) - to.position), 1.7f * 1.7f);
    // Just beyond 2B + R: refused.
    Gun far(d - 2.0f * 1.5f - 0.01f, 1.5f);
    EXPECT_FALSE(far.CanAttackCell(me.get(), from, to, aim));
    // Without a blast the target itself must be in range.
    Gun point(d - 0.01f, 0.0f);
    EXPECT_FALSE(point.CanAttackCell(me.get(), from, to, aim));
    Gun exact(d + 0.01f, 0.0f);
    Unit(target, me); // radius 0: even my unit on the target does not block
    ASSERT_TRUE(exact.CanAttackCell(me.get(), from, to, aim));
    EXPECT_EQ(aim, target);
}

} // namespace
