// Tests of a unit's step under the server's sight and combat rules: the motion event and the
// appearances it causes, an enemy tower firing at the mover at once, the mover's death ending
// every other reaction, and a sentry's warning to the mover's faction.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/objects/testJob.h"
#include "tests/shared/rules/combatScene.h"

namespace CombatTest {
namespace {

/// A Cannon tower that answers as a sentry; no class of the game does so yet.
class SentryTower : public Tower {
public:
    using Tower::Tower;
    bool IsSentry() const override { return true; }
};

class MotionUnderFire : public CombatScene {
protected:
    /// Two adjacent layer-0 cells, from beyond fromMin of a tower at site, to between toLow and
    /// toHigh of it; by default from out of a Cannon tower's sight to within it.
    static void PickStep(Cell& from, Cell& to, float toLow = 1.9f, float toHigh = 2.5f, float fromMin = 3.0f)
    {
        const TrajectoryEndpoint tower = TrajectoryEndpoint::ForCell(Cell{site, 0}, 0.0f);
        auto distance = [&](std::uint32_t s) {
            return Math::Length(TrajectoryEndpoint::ForCell(Cell{s, 0}, 0.0f).position - tower.position);
        };
        for (std::uint32_t b = 0; b < GridSetup<5>::CellCount; ++b) {
            if (distance(b) < toLow || distance(b) > toHigh)
                continue;
            const BaseGrid::TNeighbors& n = Grid::CoarseNeighbors(b);
            for (std::uint8_t k = 0; k < n.count; ++k)
                if (distance(n.cell[k]) > fromMin) {
                    from = Cell{n.cell[k], 0};
                    to = Cell{b, 0};
                    return;
                }
        }
        ADD_FAILURE() << "no such step";
    }
    /// bob's unit at from, with a move to to planned on what bob knows (the whole world).
    std::shared_ptr<Vehicle> Mover(const Cell& from, const Cell& to, std::int32_t health)
    {
        bob->sight->knownWorld.CopyFrom(Grid::world);
        auto unit = AddVehicle(Parts().artillery, from);
        unit->health = health;
        Cell goal = to;
        EXPECT_TRUE(unit->PlotCourse(ArrayRef<Cell>(&goal, 1), false));
        return unit;
    }
    /// bob's unit steps into sight and range of ada's Cannon tower: the events in order, the
    /// shot, and the end of the step.
    void OneStepPastACannonTower(bool dies)
    {
        Cell from{0, 0};
        Cell to{0, 0};
        PickStep(from, to);
        auto tower = AddTower(Parts().cannon, Cell{site, 0});
        auto unit = Mover(from, to, 1);
        if (!dies)
            unit->health = unit->GetMaxHealth();
        ASSERT_EQ(unit->myTasks.First().path.Count(), 2u);
        const std::int32_t cost = unit->myTasks.First().path[1].cost;
        const float start = unit->time;
        events.records.clear();
        log.records.clear();

        EXPECT_EQ(unit->HandleNormalTask(), dies ? 0 : 1);
        const auto& motion = First("SignalMotion");
        EXPECT_EQ(motion.from, from);
        EXPECT_EQ(motion.to, to);
        ASSERT_EQ(motion.numbers.size(), 2u);
        EXPECT_FLOAT_EQ(motion.numbers[0], start);
        EXPECT_FLOAT_EQ(motion.numbers[1], 0.75f * static_cast<float>(cost) / static_cast<float>(unit->GetSpeed()));
        // ada sees the mover arrive, then its tower turns, fires and the shot explodes.
        std::vector<std::string> expected{"SignalMotion", "SignalAppearanceToHostileFaction", "SignalTurretRotation",
                                          "SignalAttack", "SignalExplosion"};
        if (dies)
            expected.push_back("SignalRemoval");
        std::vector<std::string> seen;
        for (const std::string& h : HooksFromMotion())
            if (std::find(expected.begin(), expected.end(), h) != expected.end() && (seen.empty() || seen.back() != h))
                seen.push_back(h);
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(Logged("Auto-targeting moving " + std::string(WorldEntity::GetDisplayName(unit.get()).c_str())), 1);
        EXPECT_FLOAT_EQ(tower->attackActions, 0.5f);
        if (dies) {
            EXPECT_EQ(Logged("Motion failed. Dead"), 1);
            EXPECT_EQ(Logged("Unable to complete movement."), 1);
            EXPECT_EQ(Logged("Is dead."), 1);
            EXPECT_FALSE(unit->isInserted);
        } else {
            EXPECT_EQ(Logged("Motion completed"), 1);
            EXPECT_EQ(unit->location, to);
            EXPECT_TRUE(unit->isInserted);
        }
    }
    /// The hooks recorded, by name, from the first SignalMotion on.
    std::vector<std::string> HooksFromMotion() const
    {
        std::vector<std::string> out;
        bool on = false;
        for (const auto& r : events.records) {
            on = on || r.hook == "SignalMotion";
            if (on)
                out.push_back(r.hook);
        }
        return out;
    }
    int Count(const std::string& hook) const
    {
        int n = 0;
        for (const auto& r : events.records)
            n += r.hook == hook ? 1 : 0;
        return n;
    }
};

TEST_F(MotionUnderFire, OneStepPastAnEnemyCannonTowerDrawsItsShot)
{
    OneStepPastACannonTower(false);
}

TEST_F(MotionUnderFire, OneStepPastAnEnemyCannonTowerKillsAWeakMover)
{
    OneStepPastACannonTower(true);
}

TEST_F(MotionUnderFire, AMoverKilledByOneFactionsTowerDrawsNoOtherShot)
{
    Cell from{0, 0};
    Cell to{0, 0};
    PickStep(from, to);
    auto cal = Faction::CreateServerFaction(TUniqueID{}, "cal");
    factions.push_back(cal);
    AddTower(Parts().cannon, Cell{site, 0});
    auto second = AddTower(Parts().cannon, Cell{Grid::CoarseNeighbors(site).cell[0], 0}, cal);
    auto unit = Mover(from, to, 1);
    events.records.clear();
    EXPECT_EQ(unit->HandleNormalTask(), 0);
    EXPECT_EQ(Count("SignalAttack"), 1);
    EXPECT_FLOAT_EQ(second->attackActions, 1.0f);
    EXPECT_TRUE(second->attackQueue.IsEmpty());
    EXPECT_EQ(Logged("Is dead."), 1);
    cal->sight->seeingReferences.Clear();
    cal->sight->gainedVisualAt.Clear();
    cal->sight->lostVisualAt.Clear();
}

TEST_F(MotionUnderFire, ASentryInViewWarnsTheMoversFactionOffItsRange)
{
    Cell from{0, 0};
    Cell to{0, 0};
    PickStep(from, to, 3.0f, 3.8f, 4.3f); // the sentry comes into the mover's sight (4)
    auto sentry = std::make_shared<SentryTower>(ada, Cell{site, 0}, Parts().cannon);
    float t = 0.0f;
    InsertConstructed(std::shared_ptr<Structure>(sentry), t, true, true);
    sentry->attackActions = 0.0f; // it warns, it does not fire
    // A second unit of bob's far away, first waiting, then driving past the sentry.
    bob->sight->knownWorld.CopyFrom(Grid::world);
    const Cell farFrom = CellAt(Cell{site, 0}, 9.0f, 10.0f);
    auto other = AddVehicle(Parts().artillery, farFrom);
    Cell wait = CellAt(farFrom, 1.2f, 1.8f);
    ASSERT_TRUE(other->PlotCourse(ArrayRef<Cell>(&wait, 1), false));
    ASSERT_TRUE(other->RegisterNewJob(std::make_shared<ObjectsTest::TestJob>(), std::nullopt));
    Cell past = to;
    ASSERT_TRUE(other->PlotCourse(ArrayRef<Cell>(&past, 1), false));
    ASSERT_EQ(other->myTasks.Count(), 3u);
    auto unit = Mover(from, to, 1000);

    EXPECT_EQ(unit->HandleNormalTask(), 0);
    EXPECT_EQ(Logged("Processing new hostile contact " + std::string(sentry->GetName().c_str()) + "..."), 1);
    EXPECT_EQ(Logged("Truncating tasks to 2"), 1);
    EXPECT_EQ(other->myTasks.Count(), 2u);
    EXPECT_TRUE(unit->myTasks.IsEmpty()); // its own route ends in range: dropped
    EXPECT_FALSE(unit->TasksAreLocked());
    EXPECT_EQ(Logged("Unable to complete movement."), 1);
}

} // namespace
} // namespace CombatTest
