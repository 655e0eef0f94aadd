// Tests of a unit's orders and the routes of its tasks: move orders that extend or open tasks,
// their limits and refusals, the settling of destinations on the ground, job orders, the undo
// of the last order, and the route update modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shared/objects/routeSearch.h"
#include "shared/objects/vehicleJob.h"
#include "support/objects/logCapture.h"
#include "support/objects/testJob.h"
#include "tests/shared/objects/routeScene.h"

namespace {

using Objects::Cell;
using Task = Objects::MobileEntity::Task;
using Voxel = Grid::CellStack::CompactCell;

/// A job with the flags a test needs.
class OrderJob : public ObjectsTest::TestJob {
public:
    explicit OrderJob(bool moves = false, bool wakes = true) : wakes(wakes) { movesPerformer = moves; }
    std::uint8_t GetKind() const override { return 21; }
    StringTemplate<char> GetName() const override { return "build roads"; }
    bool WakesPerformer() const override { return wakes; }
    bool wakes;
};

/// A path job that plans a fixed path, or none.
class PlannedPathJob : public ObjectsTest::TestPathJob {
public:
    PlannedPathJob() { movesPerformer = true; }
    std::uint8_t GetKind() const override { return 29; }
    StringTemplate<char> GetName() const override { return "Build Road to..."; }
    bool UpdatePath(Objects::MobileEntity&, const Cell&, Cell&) override
    {
        pathUpdated = plans;
        return plans;
    }
    bool plans = true;
};

class MobileOrdersTest : public ObjectsTest::RouteScene {
protected:
    MobileOrdersTest()
    {
        rings = Rings(centre, 5);
        FlatDisc(centre, 5, 0);
        unit = Make(Cell{centre, 0}, Parts().hoverbase, Parts().cannon);
    }
    Cell At(int ring, std::size_t k = 0) const { return Cell{rings[static_cast<std::size_t>(ring)][k], 0}; }
    bool Plot(std::vector<Cell> cells) { return unit->PlotCourse(ArrayRef<Cell>(cells.data(), cells.size()), false); }
    static bool Logged(const ObjectsTest::LogCapture& log, const std::string& text)
    {
        const auto texts = log.Texts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    Task& Last() { return unit->myTasks[unit->myTasks.Count() - 1]; }

    std::vector<std::vector<std::uint32_t>> rings;
    std::shared_ptr<Objects::Vehicle> unit;
};

TEST_F(MobileOrdersTest, ACourseToThePlannedLocationQueuesNothing)
{
    EXPECT_FALSE(Plot({Cell{centre, 0}, Cell{centre, 0}}));
    EXPECT_TRUE(unit->myTasks.IsEmpty());
    Cell bad{99999, 0};
    EXPECT_FALSE(Plot({At(1), bad}));
    EXPECT_TRUE(unit->myTasks.IsEmpty());
}

TEST_F(MobileOrdersTest, OrdersExtendTheLastMoveTaskAndDropLastTaskUndoesThemWhole)
{
    ASSERT_TRUE(Plot({At(2)}));
    ASSERT_TRUE(Plot({At(4)}));
    ASSERT_EQ(unit->myTasks.Count(), 1u);
    Task& task = unit->myTasks.First();
    ASSERT_EQ(task.focus.Count(), 2u);
    EXPECT_FALSE(task.focus[0].intermediate);
    EXPECT_FALSE(task.focus[1].intermediate);
    EXPECT_EQ(task.path[0].cell, (Cell{centre, 0}));
    EXPECT_EQ(task.path[0].cost, 0);
    EXPECT_EQ(task.path.Last().cell, At(4));
    EXPECT_TRUE(unit->changeFlags & Objects::ChangeFlag::Queue);
    EXPECT_EQ(unit->changeTime, -1.0f);

    EXPECT_TRUE(unit->DropLastTask());
    ASSERT_EQ(unit->myTasks.Count(), 1u);
    EXPECT_EQ(task.focus.Count(), 1u);
    EXPECT_EQ(task.path.Last().cell, At(2)); // trimmed back to the remaining focus
    EXPECT_TRUE(unit->DropLastTask());
    EXPECT_TRUE(unit->myTasks.IsEmpty());
    EXPECT_FALSE(unit->DropLastTask());

    // Three destinations in one order: two waypoints and the destination, undone at once.
    ASSERT_TRUE(Plot({At(1), At(2), At(3)}));
    ASSERT_TRUE(Plot({At(4)}));
    Task& three = unit->myTasks.First();
    ASSERT_EQ(three.focus.Count(), 4u);
    EXPECT_TRUE(three.focus[0].intermediate);
    EXPECT_TRUE(three.focus[1].intermediate);
    EXPECT_FALSE(three.focus[2].intermediate);
    EXPECT_TRUE(unit->DropLastTask()); // the last order
    EXPECT_EQ(three.focus.Count(), 3u);
    EXPECT_TRUE(unit->DropLastTask()); // the three-destination order
    EXPECT_TRUE(unit->myTasks.IsEmpty());
}

TEST_F(MobileOrdersTest, TheFocusAndQueueLimitsRefuseWithTheirTexts)
{
    // 64 focus cells, alternating between two cells beside the start.
    for (int k = 0; k < 64; ++k)
        ASSERT_TRUE(Plot({k % 2 == 0 ? At(1, 0) : At(1, 1)})) << k;
    ObjectsTest::LogCapture log;
    EXPECT_FALSE(Plot({At(2)}));
    EXPECT_TRUE(Logged(log, "Max focus point count (64) reached. Task rejected"));
    EXPECT_EQ(unit->myTasks.First().focus.Count(), 64u);

    // 16 queued jobs refuse a new move task; jobs themselves are not limited.
    unit->ClearAllTasks(false, "test");
    for (int k = 0; k < 16; ++k)
        EXPECT_TRUE(unit->RegisterNewJob(std::make_shared<OrderJob>(), std::nullopt));
    EXPECT_TRUE(unit->HasRoomForOrder() == false);
    EXPECT_TRUE(Logged(log, "Max queue length (16) reached. Task rejected"));
    log.records.clear();
    EXPECT_FALSE(Plot({At(2)}));
    EXPECT_TRUE(Logged(log, "Max queue length (16) reached. Task rejected"));
    EXPECT_EQ(unit->myTasks.Count(), 16u);
    EXPECT_TRUE(unit->RegisterNewJob(std::make_shared<OrderJob>(), std::nullopt));
    EXPECT_EQ(unit->myTasks.Count(), 17u);
}

TEST_F(MobileOrdersTest, AnUnreachableDestinationIsRefusedAndTheTaskKeptAsItWas)
{
    ASSERT_TRUE(Plot({At(2)}));
    const std::uint64_t pathLength = unit->myTasks.First().path.Count();
    ObjectsTest::LogCapture log;
    // A standable cell beyond the known disc: no route to it; nor to a second waypoint after a
    // good one, which goes again with it.
    const Cell beyond{Rings(centre, 7)[7][0], 0};
    FlatStack(beyond.stackID, 0);
    EXPECT_FALSE(Plot({At(3), beyond}));
    EXPECT_TRUE(Logged(log, "Unable to plot path to destination. Task rejected."));
    Task& task = unit->myTasks.First();
    EXPECT_EQ(task.focus.Count(), 1u);
    EXPECT_EQ(task.path.Count(), pathLength);
    unit->ClearAllTasks(false, "test");
    EXPECT_FALSE(Plot({beyond}));
    EXPECT_TRUE(unit->myTasks.IsEmpty());
}

TEST_F(MobileOrdersTest, DestinationsAreSettledOnTheGround)
{
    // In rock: lifted to the first clear layer, then down onto the ground.
    const Cell rock{At(3).stackID, -5};
    ASSERT_TRUE(Plot({rock}));
    EXPECT_EQ(unit->myTasks.First().LastFocus().cell, At(3));
    // Over a pit: lowered to its floor.
    const std::uint32_t pit = rings[4][0];
    FlatStack(pit, -3);
    ASSERT_TRUE(Plot({Cell{pit, 6}}));
    EXPECT_EQ(unit->myTasks.First().LastFocus().cell, (Cell{pit, -3}));
    // Water is no footing for a Heavy Base: refused without a message.
    FlatStack(rings[4][6], 0, Voxel::Water);
    unit = Make(Cell{centre, 0}, Parts().heavyBase, Parts().cannon);
    ObjectsTest::LogCapture log;
    EXPECT_FALSE(Plot({Cell{rings[4][6], 0}}));
    EXPECT_TRUE(log.records.empty());
    // A column solid to the top leaves no layer: refused.
    FlatStack(rings[4][8], 16);
    EXPECT_FALSE(Plot({Cell{rings[4][8], 0}}));
}

TEST_F(MobileOrdersTest, RegisteringAJobResetsTheCounterWakesTheUnitAndRefusesUnreachableFocus)
{
    unit->constructionRoundCounter = 3;
    float t = 2.0f;
    unit->SetSleeping(true, t, false);
    unit->time = 2.0f;
    ObjectsTest::LogCapture log;
    EXPECT_TRUE(unit->RegisterNewJob(std::make_shared<OrderJob>(), At(1)));
    EXPECT_EQ(unit->constructionRoundCounter, 0);
    EXPECT_FALSE(unit->sleeping);
    EXPECT_TRUE(Logged(log, "Sleeping changed to false at t=0"));
    EXPECT_TRUE(Logged(log, "Enqueued new job 'build roads'"));
    ASSERT_EQ(unit->myTasks.Count(), 1u);
    EXPECT_EQ(unit->myTasks.First().type, Task::Job);
    EXPECT_EQ(unit->myTasks.First().name, "build roads");

    // Not reset on a queue that holds tasks; a job that lets its performer sleep leaves it.
    unit->constructionRoundCounter = 3;
    unit->SetSleeping(true, t, false);
    EXPECT_TRUE(unit->RegisterNewJob(std::make_shared<OrderJob>(false, false), At(1)));
    EXPECT_EQ(unit->constructionRoundCounter, 3);
    EXPECT_TRUE(unit->sleeping);

    // A moving job too far for its direct path, and a path job that plans nothing.
    log.records.clear();
    EXPECT_FALSE(unit->RegisterNewJob(std::make_shared<OrderJob>(true), Cell{(centre + 5446) % 10892, 0}));
    auto planless = std::make_shared<PlannedPathJob>();
    planless->plans = false;
    EXPECT_FALSE(unit->RegisterNewJob(planless, At(1)));
    EXPECT_FALSE(unit->RegisterNewJob(std::make_shared<OrderJob>(), Cell{0, 40}));
    EXPECT_EQ(unit->myTasks.Count(), 2u);
    EXPECT_TRUE(Logged(log, "Destination unreachable or out of range for pathfinding. Unable to enqueue job."));
}

TEST_F(MobileOrdersTest, APathJobsRouteIsTakenOverWithUnitSteps)
{
    auto job = std::make_shared<PlannedPathJob>();
    job->path.Append(At(1));
    job->path.Append(At(2));
    ASSERT_TRUE(unit->RegisterNewJob(job, At(2)));
    const Task& task = unit->myTasks.First();
    ASSERT_EQ(task.path.Count(), 3u);
    EXPECT_EQ(task.path[0].cell, (Cell{centre, 0}));
    EXPECT_EQ(task.path[0].cost, 0);
    EXPECT_EQ(task.path[2].cell, At(2));
    EXPECT_EQ(task.path[2].cost, 1);
    EXPECT_FALSE(job->pathUpdated);
}

TEST_F(MobileOrdersTest, AttackTasksLoseOneFocusAtATimeAndNeedNoRoute)
{
    for (int k = 0; k < 3; ++k)
        ASSERT_TRUE(unit->EnqueueAttack(At(2, static_cast<std::size_t>(k))));
    Task& attack = unit->myTasks.First();
    attack.path.Append(Objects::PathNode{At(1), 7});
    EXPECT_TRUE(attack.Route(Cell{centre, 0}, *unit, Objects::RouteMode::Attacked));
    EXPECT_EQ(attack.path.Count(), 1u);
    EXPECT_TRUE(unit->DropLastTask());
    EXPECT_EQ(attack.focus.Count(), 2u);
    EXPECT_TRUE(unit->DropLastTask());
    EXPECT_EQ(attack.focus.Count(), 1u);
    EXPECT_TRUE(unit->DropLastTask());
    EXPECT_TRUE(unit->myTasks.IsEmpty());
}

TEST_F(MobileOrdersTest, FrontOrdersGoToTheHeadOfTheQueue)
{
    ASSERT_TRUE(Plot({At(3)}));
    Cell rock{At(1).stackID, -4};
    ASSERT_TRUE(unit->PlotFrontCourse(ArrayRef<Cell>(&rock, 1), true));
    ASSERT_EQ(unit->myTasks.Count(), 2u);
    EXPECT_EQ(unit->myTasks.First().LastFocus().cell, At(1)); // lifted out of the rock
    EXPECT_TRUE(unit->myTasks.First().LastFocus().detailed);
    EXPECT_EQ(unit->myTasks.First().path.Last().cell, At(1));
    EXPECT_EQ(unit->myTasks[1].LastFocus().cell, At(3));

    auto parent = std::make_shared<OrderJob>();
    auto front = std::make_shared<OrderJob>();
    unit->RegisterNewFrontJob(front, parent, At(1));
    EXPECT_EQ(unit->myTasks.First().job, front);
    EXPECT_EQ(front->parent.lock(), parent);
    EXPECT_EQ(unit->myTasks.Count(), 3u);
}

TEST_F(MobileOrdersTest, RouteModesUpdateAMoveTasksRoute)
{
    const Cell a = At(2, 0);
    const Cell b = At(3, 4);
    const Cell dropped = At(4, 9);
    const Cell start{centre, 0};
    Objects::RoutePath full;
    full.Append(Objects::PathNode{start, 0});
    ASSERT_TRUE(Objects::AppendBestPath(unit, start, a, full));
    ASSERT_TRUE(Objects::AppendBestPath(unit, a, b, full));
    Objects::RoutePath stale = full; // as if a focus beyond b had just been dropped
    ASSERT_TRUE(Objects::AppendBestPath(unit, b, dropped, stale));
    Objects::RoutePath extended = stale;
    ASSERT_TRUE(Objects::AppendBestPath(unit, dropped, b, extended));

    const struct {
        std::int32_t mode;
        bool startEmpty;
        const Objects::RoutePath* expected;
    } cases[] = {
        {0, false, &stale}, {1, false, &full}, {2, false, &full},  {3, false, &stale}, {4, false, &extended},
        {5, false, &full},  {6, false, &full}, {7, false, &stale}, {5, true, &full},   {4, true, &full},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.startEmpty ? " from an empty path" : ""));
        std::vector<Cell> focus{a, b};
        Task task("Move To", ArrayRef<Cell>(focus.data(), focus.size()), false, Task::Move, 0);
        if (!c.startEmpty)
            task.path = stale;
        EXPECT_TRUE(task.Route(start, *unit, c.mode));
        ASSERT_EQ(task.path.Count(), c.expected->Count());
        for (std::uint64_t i = 0; i < task.path.Count(); ++i) {
            EXPECT_EQ(task.path[i].cell, (*c.expected)[i].cell) << i;
            EXPECT_EQ(task.path[i].cost, (*c.expected)[i].cost) << i;
        }
    }
}

} // namespace
