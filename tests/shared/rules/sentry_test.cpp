// Tests of the sentry target choice: the closest reachable target, the seeing table's order among
// equally close ones, targets out of reach, and the ammunition test that comes before all.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/objects/testEntity.h"
#include "tests/shared/rules/combatScene.h"

namespace CombatTest {
namespace {

class Sentry : public CombatScene {
protected:
    /// A foreign entity of bob at the cell that ada sees, outside the grid.
    std::shared_ptr<ObjectsTest::TestEntity> Seen(const Cell& at)
    {
        auto e = ObjectsTest::MakeTestEntity(bob, at);
        e->isInserted = true;
        e->health = 10;
        ada->sight->seeingReferences.Enter(e) = 1;
        keep.push_back(e);
        return e;
    }
    /// The entries of ada's seeing table in its order.
    std::vector<const WorldEntity*> TableOrder() const
    {
        std::vector<const WorldEntity*> out;
        for (const auto& c : ada->sight->seeingReferences)
            if (c.used)
                out.push_back(c.key.get());
        return out;
    }
    bool Ask(const Tower& tower, std::int32_t ammunition, Cell& target)
    {
        return GetSentryTarget(tower, ammunition, TrajectoryEndpoint::ForCell(tower.location, Tower::MountHeight()),
                               tower, target);
    }
    int AutoTargetLines() const
    {
        int n = 0;
        for (const std::string& t : log.Texts())
            n += t.rfind("Auto-targeting ", 0) == 0 ? 1 : 0;
        return n;
    }

    std::vector<std::shared_ptr<WorldEntity>> keep;
};

TEST_F(Sentry, TheClosestReachableTargetWins)
{
    auto tower = AddTower(Parts().cannon, Cell{site, 0});
    const Cell nearCell = CellAt(tower->location, 3.0f, 3.5f);
    const Cell farCell = CellAt(tower->location, 5.0f, 5.5f);
    const Cell outCell = CellAt(tower->location, 15.0f, 16.0f);
    for (int round = 0; round < 2; ++round) {
        // Entered in both orders: the distance decides, not the table.
        ada->sight->seeingReferences.Clear();
        keep.clear();
        if (round == 0) {
            Seen(farCell);
            Seen(nearCell);
        } else {
            Seen(nearCell);
            Seen(farCell);
        }
        Seen(outCell);
        Cell target{0, 0};
        ASSERT_TRUE(Ask(*tower, 0, target));
        EXPECT_EQ(target, nearCell);
    }
    ada->sight->seeingReferences.Clear();
    Seen(outCell);
    Cell target{0, 0};
    EXPECT_FALSE(Ask(*tower, 0, target));
}

TEST_F(Sentry, AmongEquallyCloseTargetsTheFirstInTheTableWins)
{
    auto tower = AddTower(Parts().cannon, Cell{site, 0});
    const Cell cell = CellAt(tower->location, 3.0f, 4.0f);
    auto a = Seen(cell);
    auto b = Seen(cell);
    a->typeName = "Alpha";
    b->typeName = "Beta";
    const std::vector<const WorldEntity*> order = TableOrder();
    ASSERT_EQ(order.size(), 2u);
    Cell target{0, 0};
    ASSERT_TRUE(Ask(*tower, 0, target));
    EXPECT_EQ(target, cell);
    EXPECT_EQ(Logged(std::string("Auto-targeting ") + WorldEntity::GetDisplayName(order[0]).c_str()), 1);
    EXPECT_EQ(Logged(std::string("Auto-targeting ") + WorldEntity::GetDisplayName(order[1]).c_str()), 0);
    EXPECT_EQ(Logged(std::string("Auto-targeting ") + WorldEntity::GetName(order[0]).c_str() + " (located at " +
                     cell.ToString().c_str() + ") via closest viable trajectory target " + cell.ToString().c_str()),
              1);
}

TEST_F(Sentry, AStockOneBelowTheCostOfAShotLooksAtNothing)
{
    auto tower = AddTower(Parts().emp, Cell{site, 0});
    Seen(CellAt(tower->location, 5.0f, 6.0f));
    Cell target{0, 0};
    EXPECT_FALSE(Ask(*tower, 49, target));
    EXPECT_EQ(AutoTargetLines(), 0);
    EXPECT_TRUE(Ask(*tower, 50, target));
    EXPECT_EQ(AutoTargetLines(), 2);
}

TEST_F(Sentry, ATargetWhoseBlastWouldHitAnOwnUnitIsPassedOver)
{
    auto tower = AddTower(Parts().cannon, Cell{site, 0});
    const Cell cell = CellAt(tower->location, 4.0f, 4.5f);
    Seen(cell);
    // Mine, one layer above the target (0.7 away, inside the cannon's blast of 1); the cell
    // below is rock and the neighbours lie beyond the blast, so no aim is safe.
    auto mine = AddVehicle(Parts().radar, Cell{cell.stackID, 1}, ada);
    Cell target{0, 0};
    EXPECT_FALSE(Ask(*tower, 0, target));
    // Another faction's unit there does not hold the tower back.
    float t = mine->time;
    Remove(mine, RemovalType::Vanished, t, false, false);
    AddVehicle(Parts().radar, Cell{cell.stackID, 1}, bob);
    Seen(cell); // ada's sight of the first target left with her unit
    ASSERT_TRUE(Ask(*tower, 0, target));
    EXPECT_EQ(target, cell);
}

TEST_F(Sentry, FarTargetsOfAnArtillerySentryAreRefusedBeforeAnyTrace)
{
    // The arc's trace raises its speed until it finds an angle and asks no range of its own: the
    // sentry, the towers' reaction to movers and the unit's order all ask the range first.
    auto tower = AddTower(Parts().artillery, Cell{site, 0});
    Seen(CellAt(tower->location, 30.0f, 31.0f));
    Cell target{0, 0};
    EXPECT_FALSE(Ask(*tower, 0, target));
    auto mover = AddVehicle(Parts().cannon, CellAt(tower->location, 30.0f, 31.0f));
    EXPECT_FALSE(tower->CanTargetMover(*mover, target, tower->time));
    auto gunner = AddVehicle(Parts().artillery, CellAt(tower->location, 2.0f, 3.0f), ada);
    Cell far = CellAt(gunner->location, 30.0f, 31.0f);
    EXPECT_FALSE(gunner->DirectTo(8, ArrayRef<Cell>(&far, 1), false, true));
    EXPECT_FALSE(gunner->HasTasks());
    for (const std::string& t : log.Texts())
        EXPECT_EQ(t.find("Increasing velocity"), std::string::npos) << t;
}

} // namespace
} // namespace CombatTest
