// Tests of the attacks of mobile units: budgets by shots per round, ammunition, the focus used up
// by a failed trace, the unit's time around a shot and the task kept with focuses left; and the
// vehicle's choice of a sentry target.
#include <gtest/gtest.h>

#include <memory>

#include "tests/shared/rules/combatScene.h"

namespace CombatTest {
namespace {

class UnitAttacks : public CombatScene {
protected:
    std::shared_ptr<Vehicle> Shooter(const Component::Turret& tool)
    {
        auto v = AddVehicle(tool, Cell{site, 0}, ada);
        v->attackActionLeft = 1.0f;
        v->movementActionLeft = 1.0f;
        events.records.clear();
        return v;
    }
};

TEST_F(UnitAttacks, AnArtilleryUnitFiresOnceAndUsesItsMovementToo)
{
    auto v = Shooter(Parts().artillery);
    ASSERT_TRUE(v->EnqueueAttack(CellAt(v->location, 4.0f, 5.0f)));
    ASSERT_TRUE(v->HasPendingAttack());
    float t = 0.0f;
    v->Attack(t);
    EXPECT_EQ(AttackHooks(), (std::vector<std::string>{"SignalTurretRotation", "SignalAttack", "SignalExplosion"}));
    EXPECT_EQ(v->attackActionLeft, 0.0f);
    EXPECT_EQ(v->movementActionLeft, 0.0f);
    EXPECT_FALSE(v->HasTasks()); // its one focus is used: the order is done
    EXPECT_FALSE(v->TasksAreLocked());
    EXPECT_EQ(t, v->time);
    EXPECT_NE(v->changeFlags & ChangeFlag::Queue, 0u);
}

TEST_F(UnitAttacks, ACannonUnitFiresTwiceAndKeepsItsMovement)
{
    auto v = Shooter(Parts().cannon);
    const Cell target = CellAt(v->location, 3.0f, 4.0f);
    ASSERT_TRUE(v->EnqueueAttack(target));
    ASSERT_TRUE(v->EnqueueAttack(target));
    ASSERT_EQ(v->myTasks.Count(), 1u);
    float t = 0.0f;
    v->Attack(t);
    // One focus left: the task stays at the head, routed again (an attack keeps its path).
    ASSERT_EQ(v->myTasks.Count(), 1u);
    EXPECT_EQ(v->myTasks.First().path.Count(), 0u);
    EXPECT_TRUE(v->myTasks.First().IsAttack());
    EXPECT_EQ(v->myTasks.First().focus.Count(), 1u);
    EXPECT_FALSE(v->TasksAreLocked());
    EXPECT_FLOAT_EQ(v->attackActionLeft, 0.5f);
    v->Attack(t);
    EXPECT_EQ(v->attackActionLeft, 0.0f);
    EXPECT_EQ(v->movementActionLeft, 1.0f);
    EXPECT_FALSE(v->HasTasks());
}

TEST_F(UnitAttacks, AnEMPUnitWaitsForItsUraniumAndThenPaysIt)
{
    auto store = AddStore<UraniumStorage>(CellAt(Cell{site, 0}, 3.0f, 4.0f), Uranium, 49);
    auto v = Shooter(Parts().emp);
    ASSERT_EQ(ada->compound.total.storage[Uranium], 49);
    ASSERT_TRUE(v->EnqueueAttack(CellAt(v->location, 6.0f, 7.0f)));
    float t = 1.0f;
    v->Attack(t);
    EXPECT_TRUE(events.records.empty());
    EXPECT_EQ(t, 1.0f);
    ASSERT_TRUE(v->HasPendingAttack());
    EXPECT_EQ(v->myTasks.First().focus.Count(), 1u);
    EXPECT_EQ(v->attackActionLeft, 1.0f);

    float income = 0.0f;
    Compound::ChangeResource(ada->compound, income, Uranium, 1);
    ASSERT_EQ(ada->compound.total.storage[Uranium], 50);
    v->Attack(t);
    EXPECT_EQ(ada->compound.total.storage[Uranium], 0);
    const auto& explosion = First("SignalExplosion");
    ASSERT_GE(explosion.flags.size(), 2u);
    EXPECT_TRUE(explosion.flags[explosion.flags.size() - 2]); // an EMP blast
    (void)store;
}

TEST_F(UnitAttacks, AFailedTraceUsesItsFocusAndNothingElse)
{
    auto v = Shooter(Parts().missileLauncher);
    const Cell far = CellAt(v->location, 20.0f, 21.0f); // beyond any range: no path
    const Cell near = CellAt(v->location, 4.0f, 5.0f);
    ASSERT_TRUE(v->EnqueueAttack(far));
    ASSERT_TRUE(v->EnqueueAttack(far));
    v->time = 1.0f;
    float t = 0.5f;
    v->Attack(t);
    EXPECT_TRUE(events.records.empty());
    EXPECT_FLOAT_EQ(t, 1.001f); // only the step before the shot
    EXPECT_EQ(v->attackActionLeft, 1.0f);
    EXPECT_EQ(v->movementActionLeft, 1.0f);
    ASSERT_EQ(v->myTasks.Count(), 1u);
    EXPECT_EQ(v->myTasks.First().focus.Count(), 1u);
    v->Attack(t);
    EXPECT_FALSE(v->HasTasks()); // gone with its last focus

    ASSERT_TRUE(v->EnqueueAttack(near));
    v->Attack(t);
    EXPECT_EQ(AttackHooks(), (std::vector<std::string>{"SignalTurretRotation", "SignalAttack", "SignalExplosion"}));
}

TEST_F(UnitAttacks, TheUnitsTimeJoinsTheAttackTimeThenTurnsAndFlies)
{
    auto v = Shooter(Parts().cannon);
    ASSERT_TRUE(v->EnqueueAttack(CellAt(v->location, 3.0f, 4.0f)));
    v->time = 1.0f;
    float t = 2.0f;
    v->Attack(t);
    EXPECT_EQ(Logged(std::string("Setting local time (") + StringTemplate<char>(1.0f).c_str() +
                     ") to attack time=" + StringTemplate<char>(2.0f).c_str()),
              1);
    const auto& rotation = First("SignalTurretRotation");
    EXPECT_EQ(rotation.numbers.back(), 0.5f);
    const auto& attack = First("SignalAttack");
    EXPECT_GT(attack.attack.flightTime, 0.0f);
    EXPECT_FALSE(attack.attack.directHitOnly);
    const auto& explosion = First("SignalExplosion");
    EXPECT_FLOAT_EQ(explosion.numbers.back(), 2.001f + 0.5f + attack.attack.flightTime);
    // The cannon's blast of radius 1 adds 0.325 and 0.001.
    EXPECT_FLOAT_EQ(t, 2.001f + 0.5f + attack.attack.flightTime + 0.326f);
    EXPECT_EQ(v->time, t);
}

TEST_F(UnitAttacks, WithoutAPendingAttackNothingHappens)
{
    auto v = Shooter(Parts().cannon);
    float t = 3.0f;
    v->Attack(t);
    EXPECT_EQ(t, 3.0f);
    EXPECT_TRUE(events.records.empty());
}

TEST_F(UnitAttacks, AVehicleQueuesItsSentryTargetAsAnAttack)
{
    auto v = Shooter(Parts().cannon);
    auto enemy = AddVehicle(Parts().cannon, CellAt(v->location, 3.0f, 4.0f));
    ASSERT_TRUE(ada->sight->seeingReferences.Contains(enemy)); // the shooter's sight found it
    ASSERT_TRUE(v->AutoTarget());
    ASSERT_TRUE(v->HasPendingAttack());
    EXPECT_EQ(v->myTasks.First().focus.First().cell, enemy->location);
    auto radar = AddVehicle(Parts().radar, CellAt(v->location, 8.0f, 9.0f), ada);
    EXPECT_FALSE(radar->AutoTarget()); // no shots
}

} // namespace
} // namespace CombatTest
