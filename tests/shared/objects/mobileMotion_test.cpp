// Tests of a unit's walk along its move task: the movement budget and the one step beyond it,
// focus points reached, the end of a route and the path job after it, obstacles at the
// destination and on the way, the tools' effect on the attack budget, warps, and a fall that
// destroys the unit.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shared/objects/routeSearch.h"
#include "shared/objects/vehicleJob.h"
#include "support/objects/logCapture.h"
#include "support/objects/recordingWorld.h"
#include "support/objects/testJob.h"
#include "tests/shared/objects/routeScene.h"

namespace {

using Objects::Cell;
using Task = Objects::MobileEntity::Task;
using Result = Objects::MobilePlacementResult;

/// A vehicle whose placements a test can watch or replace: hook runs before each one and
/// answers true when it placed (or refused) the vehicle itself.
class WatchedVehicle : public Objects::Vehicle {
public:
    using Vehicle::Vehicle;
    using Hook = std::function<bool(WatchedVehicle&, Result&, const Cell&)>;

    // The target is noted before the hook is asked, so refused placements count as well. A hook
    // that answers true replaces the base placement and has to see to result itself.
    void PlaceExactlyAt(Result& result, const Cell& cell, float delay, float t, bool signal, bool updateGrid,
                        bool critical) override
    {
        targets.push_back(cell);
        if (hook && hook(*this, result, cell))
            return;
        Vehicle::PlaceExactlyAt(result, cell, delay, t, signal, updateGrid, critical);
    }
    /// The base placement, for hooks.
    void PlaceBase(Result& result, const Cell& cell)
    {
        // The qualified call goes past the override above. Without it a hook using this helper
        // would call itself again without end, and targets would gain extra entries.
        Vehicle::PlaceExactlyAt(result, cell, 0.0f, 0.0f, true, true, false);
    }

    // Empty unless a test sets it; placements then go straight to the base class.
    Hook hook;
    std::vector<Cell> targets; ///< every placement asked for
};

/// A path job that plans a fixed path.
class FixedPathJob : public ObjectsTest::TestPathJob {
public:
    // Declares that the job moves its performer, which makes it count as motion.
    FixedPathJob() { movesPerformer = true; }
    std::uint8_t GetKind() const override { return 29; }
    bool UpdatePath(Objects::MobileEntity&, const Cell&, Cell&) override
    {
        // Reports a successful update without touching the path, so the route stays the one the
        // test appended. The counter tells how often the walk asked for it.
        ++updates;
        pathUpdated = true;
        return true;
    }
    int updates = 0;
};

// The ground is a flat disc of five rings at layer 0 around the centre. Ring number equals
// distance in steps, so a route to At(4) has four steps and five nodes, the start included.
class MobileMotionTest : public ObjectsTest::RouteScene {
protected:
    MobileMotionTest()
    {
        rings = Rings(centre, 5);
        FlatDisc(centre, 5, 0);
    }
    Cell At(int ring, std::size_t k = 0) const { return Cell{rings[static_cast<std::size_t>(ring)][k], 0}; }

    /// A chassis of that speed whose every step on rock costs cost.
    Objects::Component::VehicleBase& Chassis(std::int32_t speed, std::int32_t cost)
    {
        // There is one chassis per fixture and each call overwrites it. Vehicles are built from
        // its address, so settings made for a later unit are written to the same object an earlier
        // unit was given.
        chassis = Parts().hoverbase;
        chassis.speed = speed;
        chassis.loadCapacity = 1000;
        for (std::int32_t& c : chassis.movementCost)
            c = cost;
        return chassis;
    }
    /// A unit of that speed and step cost with tool, in vehicleGrid at the centre.
    std::shared_ptr<WatchedVehicle> Unit(std::int32_t speed, std::int32_t cost,
                                         const Objects::Component::Turret* tool = nullptr, Cell at = Cell{centre, 0})
    {
        auto v = std::make_shared<WatchedVehicle>(owner, at, &Chassis(speed, cost), tool ? tool : &Parts().artillery);
        v->health = v->GetMaxHealth();
        // Puts the unit into the grid only, which is enough to occupy the cell and block others.
        // The world lists and the owner's list are left alone.
        Objects::InsertIntoGrid(Objects::vehicleGrid, at, std::shared_ptr<Objects::WorldEntity>(v));
        return v;
    }
    // The cells are taken by value, so the storage behind the ArrayRef lasts for the whole call.
    static bool Plot(Objects::MobileEntity& unit, std::vector<Cell> cells, bool detailed = false)
    {
        return unit.PlotCourse(ArrayRef<Cell>(cells.data(), cells.size()), detailed);
    }
    int Logged(const std::string& text) const
    {
        const auto texts = log.Texts();
        return static_cast<int>(std::count(texts.begin(), texts.end(), text));
    }
    int Hooks(const std::string& hook) const
    {
        int n = 0;
        for (const auto& r : events.records)
            n += r.hook == hook ? 1 : 0;
        return n;
    }
    /// Only the stacks of the route from the centre to goal keep their ground: a corridor.
    void Corridor(const Cell& goal)
    {
        // The probe finds the route while the full disc is still there. It must leave the grid
        // before the test's own units arrive, or it would occupy the centre.
        auto probe = Unit(3, 1);
        Objects::RoutePath route;
        // The start is entered by hand at cost 0, so corridor[0] is the centre and a goal on ring
        // 3 gives four entries.
        route.Append(Objects::PathNode{Cell{centre, 0}, 0});
        // A failed assertion here leaves only this helper, so a caller has to check the corridor's
        // size itself.
        ASSERT_TRUE(Objects::AppendBestPath(probe, Cell{centre, 0}, goal, route));
        Objects::RemoveFromGrid(Objects::vehicleGrid, probe->location, std::shared_ptr<Objects::WorldEntity>(probe));
        // Resets the terrain; the loop then gives ground back to the route's stacks alone, so
        // there is no way round an obstacle.
        Grid::PrepareStores();
        corridor.clear();
        for (std::uint64_t i = 0; i < route.Count(); ++i) {
            FlatStack(route[i].cell.stackID, 0);
            corridor.push_back(route[i].cell);
        }
    }

    std::vector<std::vector<std::uint32_t>> rings;
    std::vector<Cell> corridor;
    Objects::Component::VehicleBase chassis;
    ObjectsTest::LogCapture log;
};

TEST_F(MobileMotionTest, TheBudgetAllowsAsManyStepsAsItPaysForAndOneBeyondItInARoundWithoutMotion)
{
    {
        SCOPED_TRACE("speed 3, four steps of 1");
        auto unit = Unit(3, 1);
        ASSERT_TRUE(Plot(*unit, {At(4)}));
        // Copied because the walk rewrites the task's path, and the cells of the original route
        // are compared afterwards.
        const Task::Path route = unit->myTasks.First().path;
        ASSERT_EQ(route.Count(), 5u);
        EXPECT_EQ(unit->HandleNormalTask(), 0);
        // A step uses cost / speed of the round, here 1/3. Three steps use up the budget, and the
        // fourth is left for the next round.
        EXPECT_EQ(unit->targets.size(), 3u);
        EXPECT_EQ(unit->location, route[3].cell);
        EXPECT_EQ(unit->movementActionLeft, 0.0f);
        EXPECT_EQ(unit->attackActionLeft, 0.0f);
        EXPECT_TRUE(unit->hasMoved);
        ASSERT_EQ(unit->myTasks.Count(), 1u); // kept for the next round, routed from here
        const Task& task = unit->myTasks.First();
        // The kept path starts at the cell the unit stands on, at cost 0, followed by the one step
        // still to go.
        ASSERT_EQ(task.path.Count(), 2u);
        EXPECT_EQ(task.path[0].cell, unit->location);
        EXPECT_EQ(task.path[0].cost, 0);
        EXPECT_EQ(task.path[1].cell, At(4));
        EXPECT_NE(unit->changeFlags & Objects::ChangeFlag::Budgets, 0u);
        EXPECT_EQ(Hooks("SignalMotion"), 3);
        // The next block puts its unit on the centre too and needs an empty grid.
        Objects::vehicleGrid.Clear();
    }
    {
        // One step needs 5 / 2 = 2.5 rounds. A unit that has not moved may still take it, and its
        // budget ends at 0 instead of going to -1.5.
        SCOPED_TRACE("speed 2, steps of 5");
        auto unit = Unit(2, 5);
        ASSERT_TRUE(Plot(*unit, {At(3)}));
        EXPECT_EQ(unit->HandleNormalTask(), 0);
        EXPECT_EQ(unit->targets.size(), 1u);
        EXPECT_EQ(unit->movementActionLeft, 0.0f);
        // A unit that has moved takes no step beyond its budget.
        unit->movementActionLeft = 1.0f;
        EXPECT_EQ(unit->HandleNormalTask(), 0);
        EXPECT_EQ(unit->targets.size(), 1u);
        Objects::vehicleGrid.Clear();
    }
    {
        // Not having moved is not enough for the step beyond the budget. This step needs 1.0 and
        // only 0.5 is left, so the unit stays and keeps its task; the block above began with the
        // full 1.0.
        SCOPED_TRACE("speed 1, half a round left");
        auto unit = Unit(1, 1);
        unit->movementActionLeft = 0.5f;
        ASSERT_TRUE(Plot(*unit, {At(2)}));
        EXPECT_EQ(unit->HandleNormalTask(), 0);
        EXPECT_TRUE(unit->targets.empty());
        EXPECT_EQ(unit->location, (Cell{centre, 0}));
        EXPECT_EQ(unit->myTasks.Count(), 1u);
    }
}

TEST_F(MobileMotionTest, FocusPointsGoOnArrivalAndTheEndOfTheRouteRoutesAFollowingPathJob)
{
    auto unit = Unit(10, 1);
    ASSERT_TRUE(Plot(*unit, {At(1), At(2, 1)}));
    auto job = std::make_shared<FixedPathJob>();
    job->path.Append(At(3, 2));
    ASSERT_TRUE(unit->RegisterNewJob(job, At(3, 2)));
    // Registering the job may already have updated its path; from here only updates made by the
    // walk count.
    job->updates = 0;
    std::vector<std::uint64_t> focusCounts;
    // Runs before each placement, so it sees the focus points still open at that moment: two
    // before the first step, one before the second. Answering false lets the normal placement
    // follow.
    unit->hook = [&](WatchedVehicle& v, Result&, const Cell&) {
        focusCounts.push_back(v.myTasks.First().focus.Count());
        return false;
    };
    unit->changeFlags = 0;
    EXPECT_EQ(unit->HandleNormalTask(), 1); // budget left
    EXPECT_EQ(focusCounts, (std::vector<std::uint64_t>{2, 1}));
    EXPECT_EQ(unit->location, At(2, 1));
    ASSERT_EQ(unit->myTasks.Count(), 1u);
    const Task& head = unit->myTasks.First();
    EXPECT_EQ(head.job, job);
    // The job became the head of the queue when the move ended, and it was routed once, from the
    // unit's new cell to the end of its fixed path.
    EXPECT_EQ(job->updates, 1);
    ASSERT_EQ(head.path.Count(), 2u);
    EXPECT_EQ(head.path[0].cell, At(2, 1));
    EXPECT_EQ(head.path[1].cell, At(3, 2));
    EXPECT_NE(unit->changeFlags & Objects::ChangeFlag::Queue, 0u);
    EXPECT_FALSE(unit->TasksAreLocked());
}

TEST_F(MobileMotionTest, AnObstacleClearsTheQueueAtTheDestinationOrOnADetailedPathOnly)
{
    // Node 0 is the centre and node 3 the goal. The unit stops one node before the obstacle: on
    // node 2 when the goal is taken, on node 1 when the obstacle is at node 2.
    const struct {
        const char* name;
        int obstacleNode; ///< index in the corridor
        bool detailed;
        bool cleared;
    } cases[] = {
        {"at the destination", 3, false, true},
        {"mid-route", 2, false, false},
        {"mid-route, detailed", 2, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Objects::vehicleGrid.Clear();
        Corridor(At(3));
        ASSERT_EQ(corridor.size(), 4u);
        auto blocker = Unit(3, 1, nullptr, corridor[static_cast<std::size_t>(c.obstacleNode)]);
        auto unit = Unit(10, 1);
        ASSERT_TRUE(Plot(*unit, {At(3)}, c.detailed));
        // A second task shows whether the whole queue goes or nothing does.
        ASSERT_TRUE(unit->RegisterNewJob(std::make_shared<ObjectsTest::TestJob>(), std::nullopt));
        ASSERT_EQ(unit->myTasks.Count(), 2u);
        // The log is shared by the three cases, and the message must be counted once for each.
        log.records.clear();
        EXPECT_EQ(unit->HandleNormalTask(), 0);
        EXPECT_EQ(unit->location, corridor[static_cast<std::size_t>(c.obstacleNode - 1)]);
        EXPECT_EQ(Logged("Unable to complete movement."), 1);
        EXPECT_EQ(unit->myTasks.IsEmpty(), c.cleared);
        EXPECT_FALSE(unit->TasksAreLocked());
    }
}

TEST_F(MobileMotionTest, StepsSpendTheAttackBudgetByTheTool)
{
    // Speed 4 and cost 1 make the step a quarter of the round, hence 0.75 for movement. The tool
    // decides whether the attack budget loses the same quarter, nothing or everything.
    const struct {
        const char* tool;
        const Objects::Component::Turret* turret;
        float movementAfter;
        float attackAfter;
    } cases[] = {
        {"artillery", &Parts().artillery, 0.75f, 0.75f},
        {"cannon (fires while moving)", &Parts().cannon, 0.75f, 1.0f},
        {"EMP (moving cancels attacks)", &Parts().emp, 0.75f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        Objects::vehicleGrid.Clear();
        auto unit = Unit(4, 1, c.turret);
        ASSERT_TRUE(Plot(*unit, {At(1)}));
        EXPECT_EQ(unit->HandleNormalTask(), 1);
        EXPECT_EQ(unit->location, At(1));
        EXPECT_FLOAT_EQ(unit->movementActionLeft, c.movementAfter);
        EXPECT_FLOAT_EQ(unit->attackActionLeft, c.attackAfter);
        EXPECT_TRUE(unit->myTasks.IsEmpty());
    }
}

TEST_F(MobileMotionTest, AStepWithoutCostWarps)
{
    auto unit = Unit(2, 0);
    ASSERT_TRUE(Plot(*unit, {At(2)}));
    unit->changeFlags = 0;
    EXPECT_EQ(unit->HandleNormalTask(), 1);
    EXPECT_EQ(unit->location, At(2));
    // A warp is not signalled as motion; it shows only in the Moved flag and in the log.
    EXPECT_EQ(Hooks("SignalMotion"), 0);
    EXPECT_NE(unit->changeFlags & Objects::ChangeFlag::Moved, 0u);
    int warps = 0;
    // The message has a varying part in the middle, so its beginning and its later text are
    // matched separately. One such line is expected for each placement.
    for (const std::string& t : log.Texts())
        warps += t.rfind("Time cost is 0", 0) == 0 && t.find(". Warping mobile entity at time ") != std::string::npos;
    EXPECT_GE(unit->targets.size(), 2u);
    EXPECT_EQ(warps, static_cast<int>(unit->targets.size()));
}

TEST_F(MobileMotionTest, AFallTooDeepInTheOwnStackDestroysTheUnitAndDropsItsTasks)
{
    // Records the calls made to the world, so the removal can be checked below.
    ObjectsTest::ScopedRecordingWorld world;
    auto unit = Unit(3, 1);
    unit->isInserted = true;
    owner->RegisterActiveMobileGain(unit);
    ASSERT_TRUE(Plot(*unit, {At(3)}));
    ASSERT_TRUE(unit->RegisterNewJob(std::make_shared<ObjectsTest::TestJob>(), std::nullopt));
    // Under the unit the live world has lost its ground since the route was made.
    unit->hook = [](WatchedVehicle& v, Result& result, const Cell&) {
        // The ground drops from layer 0 to -16 just before the first step. Placing the unit on its
        // own cell, not on the requested one, makes it fall in its own stack; answering true
        // prevents a second placement.
        FlatStack(v.location.stackID, -16);
        v.PlaceBase(result, v.location);
        return true;
    };
    EXPECT_EQ(unit->HandleNormalTask(), 0);
    EXPECT_EQ(Logged("Terminal failure. Remaining tasks dropped. Vehicle destroyed."), 1);
    EXPECT_TRUE(unit->myTasks.IsEmpty());
    EXPECT_FALSE(unit->TasksAreLocked());
    ASSERT_EQ(world.Whats(), (std::vector<std::string>{"Remove"}));
    EXPECT_EQ(world.calls[0].type, Objects::RemovalType::UncontrolledExplosion);
    EXPECT_EQ(world.calls[0].entity, unit);
}

TEST_F(MobileMotionTest, OnlyMoveTasksAreStepped)
{
    auto unit = Unit(3, 1);
    EXPECT_EQ(unit->HandleNormalTask(), 0); // nothing queued
    ASSERT_TRUE(unit->RegisterNewJob(std::make_shared<ObjectsTest::TestJob>(), std::nullopt));
    // A job at the head also gives 0 and no placement, and the queue is unlocked on this way out
    // too.
    EXPECT_EQ(unit->HandleNormalTask(), 0);
    EXPECT_FALSE(unit->TasksAreLocked());
    EXPECT_TRUE(unit->targets.empty());
}

TEST_F(MobileMotionTest, ALostRouteAbortsTheMotion)
{
    auto unit = Unit(3, 1);
    ASSERT_TRUE(Plot(*unit, {At(3)}));
    ASSERT_TRUE(Plot(*unit, {At(1, 1)}));
    // Done after both moves were plotted, so the tasks hold routes that the terrain no longer
    // supports. Only the centre gets ground back, which keeps the unit standing.
    Grid::PrepareStores(); // the terrain is unknown now: no route anywhere
    FlatStack(centre, 0);
    EXPECT_EQ(unit->HandleNormalTask(), 0);
    EXPECT_EQ(Logged("Route to destination lost. Motion aborted."), 1);
    // The second move is dropped along with the first, and no placement was tried, so the loss is
    // noticed before any step.
    EXPECT_TRUE(unit->myTasks.IsEmpty());
    EXPECT_TRUE(unit->targets.empty());
}

} // namespace
