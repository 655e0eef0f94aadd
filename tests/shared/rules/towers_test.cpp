// Tests of the towers' attacks: the queue's limits and refusals, firing at walls for ordered and
// automatic attacks, attack actions and automatic targeting, the ammunition paid, the hooks with
// their times, and the towers' reaction to moving units.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "shared/objects/attackTrajectory.h"
#include "tests/shared/rules/combatScene.h"

namespace CombatTest {
namespace {

// Places towers, vehicles and stores on the grid, queues attacks by order or by automatic
// targeting, and fires them one at a time with Attack. What a shot did is read from the recorded
// hooks, the log, the tower's queue, clock and attack actions, and the compound's storage.
// Queueing and firing both move the tower's clock, so start values are read right before the step
// they belong to. The fixture adds two shortcuts: a rock wall across a line of fire, and sight of
// an entity without a real observer.
class Towers : public CombatScene {
protected:
    /// Granite in layers 0 to 3 of every coarse stack whose centre lies within 1.2 of the point
    /// half way between the two cells' centres: a wall across the line of fire.
    static void WallBetween(const Cell& a, const Cell& b)
    {
        // The sum of two unit directions times 20 is their mean times 40, a point near radius 40
        // for cells close together. Stack centres are compared at the same radius.
        const Math::TVec3<float> mid = (Direction(a.stackID) + Direction(b.stackID)) * 20.0f;
        for (std::uint32_t c = 0; c < GridSetup<5>::CellCount; ++c) {
            if (Math::Length(Direction(c) * 40.0f - mid) > 1.2f)
                continue;
            // A coarse stack covers several fine columns, and each must be filled or a shot could
            // pass between them. World index 16 is layer 0, so layers 0 to 3 are indices 16 to 19.
            const Grid::TLowColumns cols = Grid::LowColumns(Cell{c, 0});
            for (std::uint32_t k = 0; k < cols.count; ++k)
                for (int layer = 0; layer < 4; ++layer)
                    Grid::world[cols.cell[k]][layer + 16].content = Grid::Content::Granite;
        }
    }
    // Writes one seeing reference into the faction's sight directly, so automatic targeting can
    // find the entity.
    void Reveal(const std::shared_ptr<Faction>& to, const std::shared_ptr<WorldEntity>& e)
    {
        to->sight->seeingReferences.Enter(e) = 1;
    }
};

TEST_F(Towers, TheQueueTakesSixteenAttacksAndRefusesWhatItCannotFire)
{
    auto tower = AddTower(Parts().cannon, Cell{site, 0});
    const Cell target = CellAt(tower->location, 3.0f, 4.0f);
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE(tower->QueueAttack(target, false));
    // The seventeenth attack is refused and logged once, and the sixteen queued ones stay.
    EXPECT_FALSE(tower->QueueAttack(target, false));
    EXPECT_EQ(tower->attackQueue.Count(), 16u);
    EXPECT_EQ(Logged("Max queue length (16) reached"), 1);
    // The result tells whether there was anything to clear, so the second call in a row returns
    // false.
    EXPECT_TRUE(tower->ClearAttackQueue());
    EXPECT_FALSE(tower->ClearAttackQueue());

    // Beyond the range, and a cell that is no cell of the grid: out of range, nothing asserts.
    EXPECT_FALSE(tower->QueueAttack(CellAt(tower->location, 12.0f, 13.0f), false));
    // A stack number beyond the grid and a layer of 40 get the same refusal as a distant target,
    // which makes three log lines in all.
    EXPECT_FALSE(tower->QueueAttack(Cell{GridSetup<5>::CellCount + 7, 0}, false));
    EXPECT_FALSE(tower->QueueAttack(Cell{site, 40}, false));
    EXPECT_EQ(Logged("Destination out of range"), 3);
    EXPECT_TRUE(tower->attackQueue.IsEmpty());
    // The tower's own cell one layer up needs no range test.
    const float before = tower->time;
    // The last argument is stored as directHitOnly. An accepted attack also moves the tower's
    // clock on by 0.001 and raises the Queue flag.
    EXPECT_TRUE(tower->QueueAttack(Cell{site, 1}, true));
    EXPECT_FLOAT_EQ(tower->time, before + 0.001f);
    EXPECT_EQ(tower->attackQueue.First().directHitOnly, 1);
    EXPECT_NE(tower->changeFlags & ChangeFlag::Queue, 0u);

    // A Radar tower has no shots.
    auto radar = AddTower(Parts().radar, Cell{Grid::Setup<5>::grid.cells[site].neighbors.cell[3], 0});
    // The own stack would skip the range test, yet it is refused with the same message as a
    // distant target, so the missing weapon is noticed first.
    EXPECT_FALSE(radar->QueueAttack(Cell{radar->location.stackID, 1}, false));
    EXPECT_FALSE(radar->QueueAttack(target, false));
    EXPECT_EQ(Logged("This tower cannot attack"), 2);
    EXPECT_TRUE(radar->attackQueue.IsEmpty());
}

TEST_F(Towers, AnOrderQueuesEveryWaypointUntilTheFirstRefusal)
{
    auto tower = AddTower(Parts().cannon, Cell{site, 0});
    const Cell a = CellAt(tower->location, 3.0f, 4.0f);
    const Cell far = CellAt(tower->location, 12.0f, 13.0f);
    // The two good cells are queued, the far one is refused and ends the order, so the last good
    // cell is not tried. The call returns false but keeps the two attacks already queued.
    Cell order[] = {a, a, far, a};
    EXPECT_FALSE(tower->DirectTo(8, ArrayRef<Cell>(order, 4), false, true));
    ASSERT_EQ(tower->attackQueue.Count(), 2u);
    EXPECT_EQ(tower->attackQueue.First().directHitOnly, 0);
    EXPECT_EQ(Logged("Issued tower attack to " + std::string(a.ToString().c_str())), 2);
    EXPECT_TRUE(tower->DirectTo(8, ArrayRef<Cell>(order, 1), false, true));
    // A last argument of false and a first argument of 0 each refuse the order before anything is
    // queued, so the count stays at three.
    EXPECT_FALSE(tower->DirectTo(8, ArrayRef<Cell>(order, 1), false, false));
    EXPECT_FALSE(tower->DirectTo(0, ArrayRef<Cell>(order, 1), false, true));
    EXPECT_EQ(tower->attackQueue.Count(), 3u);
}

TEST_F(Towers, AnArtilleryTowerAsksTheRangeBeforeItEverTraces)
{
    auto tower = AddTower(Parts().artillery, Cell{site, 0});
    EXPECT_FALSE(tower->QueueAttack(CellAt(tower->location, 30.0f, 31.0f), false));
    // The absence of this text shows that the refusal came before the search for a trajectory
    // began.
    for (const std::string& t : log.Texts())
        EXPECT_EQ(t.find("Increasing velocity"), std::string::npos) << t;
    // Sentries and movers are tested by the attack-cell choice first.
    EXPECT_TRUE(tower->attackQueue.IsEmpty());
}

TEST_F(Towers, AnOrderedShotExplodesAtAWallAnAutomaticOneIsDropped)
{
    auto tower = AddTower(Parts().missileLauncher, Cell{site, 0});
    const Cell target = CellAt(tower->location, 6.0f, 7.0f);
    // Both attacks are queued while the line is still open, and the wall is built afterwards. They
    // differ only in directHitOnly: false for the ordered shot, true for the automatic one.
    ASSERT_TRUE(tower->QueueAttack(target, false));
    ASSERT_TRUE(tower->QueueAttack(target, true));
    WallBetween(tower->location, target);
    float t = 0.0f;
    tower->Attack(t);
    ASSERT_EQ(AttackHooks(), (std::vector<std::string>{"SignalTurretRotation", "SignalAttack", "SignalExplosion"}));
    const auto& explosion = First("SignalExplosion");
    // The hook's vector is the place of the blast. Its distance from the tower must be more than 1
    // shorter than the target's.
    const Math::TVec3<float> wallPoint = explosion.vector;
    // The blast is at the wall, short of the target.
    EXPECT_LT(Math::Length(wallPoint - TrajectoryEndpoint::ForCell(tower->location, 0.0f).position),
              Math::Length(TrajectoryEndpoint::ForCell(target, 0.0f).position -
                           TrajectoryEndpoint::ForCell(tower->location, 0.0f).position) -
                  1.0f);
    EXPECT_EQ(tower->attackQueue.Count(), 1u);

    // Emptied so that the check below sees only hooks of the second attack.
    events.records.clear();
    const float towerTime = tower->time;
    const float actions = tower->attackActions;
    // Attack changes the time passed in when a shot is fired. A dropped shot leaves this 5.0, the
    // tower's clock and its actions as they were; only the queue entry is gone.
    float t2 = 5.0f;
    tower->Attack(t2);
    EXPECT_TRUE(events.records.empty());
    EXPECT_EQ(Logged("Unable to plot trajectory to target"), 1);
    EXPECT_TRUE(tower->attackQueue.IsEmpty());
    EXPECT_EQ(tower->time, towerTime);
    EXPECT_EQ(tower->attackActions, actions);
    EXPECT_EQ(t2, 5.0f);
}

TEST_F(Towers, AShotCarriesTheRotationFlightAndExplosionTimes)
{
    auto tower = AddTower(Parts().missileLauncher, Cell{site, 0});
    const Cell target = CellAt(tower->location, 6.0f, 7.0f);
    ASSERT_TRUE(tower->QueueAttack(target, false));
    // Read after queueing, which has already moved the clock. Attack is given 0 as time, yet the
    // times below count from this later value.
    const float start = tower->time;
    float t = 0.0f;
    tower->Attack(t);
    ASSERT_EQ(AttackHooks(), (std::vector<std::string>{"SignalTurretRotation", "SignalAttack", "SignalExplosion"}));

    const auto& rotation = First("SignalTurretRotation");
    ASSERT_EQ(rotation.numbers.size(), 1u);
    EXPECT_EQ(rotation.numbers[0], 0.5f);
    const TrajectoryEndpoint from = TrajectoryEndpoint::ForCell(tower->location, Tower::MountHeight());
    const TrajectoryEndpoint to = TrajectoryEndpoint::ForCell(target, 0.0f);
    Math::TVec3<float> towards = to.position - from.position;
    Math::Normalize(towards);
    EXPECT_GT(Math::Dot(rotation.vector, towards), 0.99f);

    const auto& attack = First("SignalAttack");
    // A missile flies close to the chord from the launcher to the target.
    const float length = Math::Length(to.position - from.position);
    // The flight takes 0.025 per unit of path. The path bends slightly, so the time must be a
    // little above that of the straight chord, but by less than 0.001.
    EXPECT_NEAR(attack.attack.flightTime, 0.025f * length, 1e-3f);
    EXPECT_GT(attack.attack.flightTime, 0.025f * length);
    EXPECT_FALSE(attack.attack.directHitOnly);

    const auto& explosion = First("SignalExplosion");
    ASSERT_GE(explosion.numbers.size(), 2u);
    EXPECT_EQ(explosion.numbers[explosion.numbers.size() - 2], 1.0f); // the launcher's blast radius, truncated
    EXPECT_FLOAT_EQ(explosion.numbers.back(), start + 0.5f + attack.attack.flightTime);
    // The explosion's own delay follows: 1.3 x 0.25 and 0.001 for a radius of 1.
    EXPECT_FLOAT_EQ(t, start + 0.5f + attack.attack.flightTime + 0.325f + 0.001f);
    EXPECT_EQ(tower->time, t);
    EXPECT_NE(tower->changeFlags & ChangeFlag::Budgets, 0u);
}

TEST_F(Towers, ACannonTowerSpendsHalfItsActionsPerShotAndQueuesTwoSentryTargets)
{
    auto tower = AddTower(Parts().cannon, Cell{site, 0});
    auto enemy = AddVehicle(Parts().cannon, CellAt(tower->location, 3.0f, 4.0f));
    Reveal(ada, enemy);
    // The queue may hold trunc(actions x 2) automatic attacks. With 1.0 actions two fit and the
    // third call is refused. The shot below takes one entry and half an action, so the one left
    // already fills the new limit.
    EXPECT_TRUE(tower->AutoTarget());
    EXPECT_TRUE(tower->AutoTarget());
    EXPECT_FALSE(tower->AutoTarget()); // trunc(1.0 x 2) queued
    EXPECT_EQ(tower->attackQueue.Count(), 2u);
    EXPECT_EQ(tower->attackQueue.First().directHitOnly, 1);

    float t = 0.0f;
    tower->Attack(t);
    EXPECT_FLOAT_EQ(tower->attackActions, 0.5f);
    EXPECT_FALSE(tower->AutoTarget()); // one queued, trunc(0.5 x 2) = 1
}

TEST_F(Towers, TheCataloguesGunTowersPayNothingAnEMPTowerPaysTheCompound)
{
    for (const Component::Turret* tool : {&Parts().cannon, &Parts().artillery, &Parts().missileLauncher})
        EXPECT_EQ(tool->ammunitionPerShot, 0) << tool->name.c_str();

    // Minerals are in store, so an unchanged total shows that the gun's shot cost nothing rather
    // than that nothing was there to take.
    AddStore<MineralContainer>(Cell{Grid::Setup<5>::grid.cells[site].neighbors.cell[3], 0}, Minerals, 100);
    auto gun = AddTower(Parts().cannon, Cell{site, 0});
    ASSERT_TRUE(gun->QueueAttack(CellAt(gun->location, 3.0f, 4.0f), false));
    const ResourceVector before = ada->compound.total.storage;
    float t = 0.0f;
    gun->Attack(t);
    EXPECT_EQ(ada->compound.total.storage, before);
    EXPECT_EQ(gun->ammunition, ResourceVector{});

    const Cell empSite = CellAt(gun->location, 8.0f, 9.0f);
    AddStore<UraniumStorage>(Cell{Grid::Setup<5>::grid.cells[empSite.stackID].neighbors.cell[0], 0}, Uranium, 120);
    auto emp = AddTower(Parts().emp, empSite);
    EXPECT_TRUE(emp->HasAmmunition());
    EXPECT_FALSE(emp->AutoTarget()); // its own record never covers a shot that costs anything
    ASSERT_TRUE(emp->QueueAttack(CellAt(emp->location, 5.0f, 6.0f), false));
    events.records.clear();
    t = 0.0f;
    emp->Attack(t);
    // The store began with 120, so one shot took 50 from the compound. The tower's own ammunition
    // record stays empty.
    EXPECT_EQ(ada->compound.total.storage[Uranium], 70);
    EXPECT_EQ(emp->ammunition, ResourceVector{});
    const auto& explosion = First("SignalExplosion");
    ASSERT_GE(explosion.flags.size(), 2u);
    EXPECT_TRUE(explosion.flags[explosion.flags.size() - 2]); // an EMP blast
}

TEST_F(Towers, AMoverIsTargetedOnlyByAnUndamagedArmedTowerWithActionsLeft)
{
    auto tower = AddTower(Parts().cannon, Cell{site, 0});
    auto mover = AddVehicle(Parts().cannon, CellAt(tower->location, 3.0f, 4.0f));
    Cell aim{0, 0};
    ASSERT_TRUE(tower->CanTargetMover(*mover, aim, tower->time));
    EXPECT_EQ(aim, mover->location);
    // A tower whose clock is ahead of the asked time cannot react yet.
    EXPECT_FALSE(tower->CanTargetMover(*mover, aim, tower->time - 0.5f)); // earlier than the tower

    tower->attackActions = 0.0f;
    EXPECT_FALSE(tower->CanTargetMover(*mover, aim, tower->time));
    // Actions are restored so that the next refusal can only come from the EMP damage.
    tower->attackActions = 1.0f;
    float t = 0.0f;
    tower->RaiseEMPDamage(1, t);
    EXPECT_FALSE(tower->CanTargetMover(*mover, aim, tower->time));

    auto radar = AddTower(Parts().radar, Cell{Grid::Setup<5>::grid.cells[site].neighbors.cell[3], 0});
    EXPECT_FALSE(radar->CanTargetMover(*mover, aim, radar->time));
    auto far = AddVehicle(Parts().cannon, CellAt(tower->location, 15.0f, 16.0f));
    // The first tower is damaged by now and would refuse at any distance. A fresh one is needed to
    // show that the distance is the reason.
    auto second = AddTower(Parts().cannon, Cell{Grid::Setup<5>::grid.cells[site].neighbors.cell[1], 0});
    EXPECT_FALSE(second->CanTargetMover(*far, aim, second->time));
}

} // namespace
} // namespace CombatTest
