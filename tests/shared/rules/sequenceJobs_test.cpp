// Sequence jobs called step by step (their start rule issuing front jobs, the route, the
// estimate) and the vehicle's direct-to orders that make sequence and dig jobs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/objects/structures.h"
#include "shared/objects/vehicle.h"
#include "tests/shared/rules/jobScene.h"

namespace JobTest {
namespace {

using G = Grid::Content;
constexpr std::uint32_t none = 0xFFFFFFFFu;

class SequenceJobs : public JobScene {
protected:
    /// A stack reached from stack by k steps in neighbour direction 0.
    static std::uint32_t Ahead(std::uint32_t stack, int k)
    {
        for (int i = 0; i < k; ++i)
            stack = Near(stack, 0);
        return stack;
    }
    std::shared_ptr<Sequence> MakeSequence(MobileEntity& v, std::int32_t mode)
    {
        auto q = std::make_shared<Sequence>(v);
        q->mode = mode;
        q->previousCell = Cell::Invalid;
        q->firstStepPending = 1;
        return q;
    }
    /// The job of queued task i as a T, or null.
    template <class T> static std::shared_ptr<T> TaskJob(MobileEntity& v, std::uint64_t i)
    {
        return i < v.myTasks.Count() ? std::dynamic_pointer_cast<T>(v.myTasks[i].job) : nullptr;
    }
};

TEST_F(SequenceJobs, APavedStartCommencesAndCompletesForOneMineral)
{
    Paint(Cell{s, -1}, G::Road);
    Know();
    AddStore<MineralContainer>(Cell{Near(s, 3), 0}, Minerals, 10);
    auto v = Worker(Cell{s, 0});
    auto q = MakeSequence(*v, 10);
    EXPECT_EQ(q->Begin(*v, Cell{s, 0}, false), JobBeginResult::Commence);
    EXPECT_EQ(q->roundsToJobCompletion, 0);
    EXPECT_EQ(q->Continue(*v, Cell{s, 0}, true), JobResult::JobDone);
    EXPECT_EQ(v->GetOwnerResource(Minerals), 9);
    EXPECT_TRUE(q->IsImplicitlyDone(*v, Cell{s, 0}));
}

TEST_F(SequenceJobs, RoadJoinsFollowLowerNeighbours)
{
    // Flat ground: a road without joins, and the route toward the waypoint.
    Know();
    const std::uint32_t goal = Ahead(s, 3);
    auto v = Worker(Cell{s, 0});
    auto q = MakeSequence(*v, 10);
    EXPECT_EQ(q->Begin(*v, Cell{goal, 0}, false), JobBeginResult::Deferred);
    EXPECT_GE(q->path.Count(), 2u);
    EXPECT_EQ(q->path[q->path.Count() - 1], (Cell{goal, 0}));
    auto road = TaskJob<BuildRoad>(*v, 0);
    ASSERT_TRUE(road);
    EXPECT_EQ(road->prevStack, none);
    EXPECT_EQ(road->nextStack, none);
    EXPECT_EQ(road->parent.lock(), q);
    EXPECT_EQ(q->firstStepPending, 0);
}

TEST_F(SequenceJobs, RoadJoinsTowardALowerNextOrPreviousCell)
{
    // The vehicle stands one layer higher than everything around it, on a single rock column.
    V(Centre(s), 0).content = G::Granite;
    Know();
    const std::uint32_t goal = Ahead(s, 3);

    auto v = Worker(Cell{s, 1});
    auto q = MakeSequence(*v, 10);
    EXPECT_EQ(q->Begin(*v, Cell{goal, 0}, false), JobBeginResult::Deferred);
    ASSERT_GE(q->path.Count(), 2u);
    ASSERT_LT(q->path[0].height, 1);
    auto road = TaskJob<BuildRoad>(*v, 0);
    ASSERT_TRUE(road);
    EXPECT_EQ(road->prevStack, none);
    EXPECT_EQ(road->nextStack, q->path[0].stackID);

    // Came from a lower cell: joined toward it.
    v->ClearAllTasks(false, "test");
    auto back = MakeSequence(*v, 10);
    back->previousCell = Cell{Near(s, 2), 0};
    EXPECT_EQ(back->Begin(*v, Cell{goal, 0}, false), JobBeginResult::Deferred);
    road = TaskJob<BuildRoad>(*v, 0);
    ASSERT_TRUE(road);
    EXPECT_EQ(road->prevStack, Near(s, 2));

    // A one-cell route never joins toward its next cell.
    v->ClearAllTasks(false, "test");
    auto one = MakeSequence(*v, 10);
    EXPECT_EQ(one->Begin(*v, Cell{Near(s, 1), 0}, false), JobBeginResult::Deferred);
    EXPECT_EQ(one->path.Count(), 1u);
    road = TaskJob<BuildRoad>(*v, 0);
    ASSERT_TRUE(road);
    EXPECT_EQ(road->nextStack, none);
    EXPECT_EQ(road->prevStack, none);
}

TEST_F(SequenceJobs, AWallIssuesThreeTasksThatBuildTwoBlocksAndMoveOn)
{
    Know();
    const std::uint32_t goal = Ahead(s, 3);
    auto v = Worker(Cell{s, 0});
    auto q = MakeSequence(*v, 11);
    EXPECT_EQ(q->Begin(*v, Cell{goal, 0}, false), JobBeginResult::Deferred);
    ASSERT_EQ(v->myTasks.Count(), 3u);
    auto up = TaskJob<BuildWallUp>(*v, 0);
    ASSERT_TRUE(up);
    EXPECT_EQ(up->GetKind(), Kind::BuildWallUp);
    EXPECT_EQ(v->myTasks[0].focus[0].cell, (Cell{s, 1}));
    auto across = TaskJob<BuildHorizontalWall>(*v, 1);
    ASSERT_TRUE(across);
    EXPECT_TRUE(v->myTasks[1].focus.IsEmpty());
    EXPECT_EQ(v->myTasks[2].type, MobileEntity::Task::Move);
    const Cell next = v->myTasks[2].LastFocus().cell;
    EXPECT_EQ(next, q->path[0]);

    // The tasks as the queue would run them: the wall-up climbs, the horizontal wall waits for
    // the move and then blocks the cell that was left.
    AddStore<MineralContainer>(Cell{Near(s, 3), 0}, Minerals, 100);
    EXPECT_EQ(up->Begin(*v, Cell{s, 1}, false), JobBeginResult::Commence);
    JobResult r = JobResult::ContinueJob;
    for (int i = 0; i < 10 && r == JobResult::ContinueJob; ++i)
        r = up->Continue(*v, Cell{s, 1}, true);
    EXPECT_EQ(r, JobResult::JobDone);
    EXPECT_EQ(v->location, (Cell{s, 1}));
    EXPECT_EQ(across->Begin(*v, v->location, false), JobBeginResult::Commence);
    r = JobResult::ContinueJob;
    for (int i = 0; i < 10 && r == JobResult::ContinueJob; ++i)
        r = across->Continue(*v, v->location, true);
    EXPECT_EQ(v->onMoveJob, across);
    const Cell left = v->location;
    MobilePlacementResult placed = MobilePlacementResult::PlacementOkay;
    v->PlaceExactlyAt(placed, next, 0.0f, v->time, true, true, false);
    EXPECT_EQ(across->Finish(*v, left), JobResult::JobDone);
    EXPECT_EQ(V(Centre(s), 0).content, G::Foundation);
    EXPECT_EQ(V(Centre(s), 1).content, G::Foundation);
    EXPECT_EQ(v->location.stackID, next.stackID);
    EXPECT_FALSE(q->IsImplicitlyDone(*v, Cell{goal, 0})); // the waypoint is further on
}

TEST_F(SequenceJobs, ABridgeStaysOnItsLayer)
{
    Know();
    const std::uint32_t goal = Ahead(s, 3);
    auto v = Worker(Cell{s, 0});
    auto q = MakeSequence(*v, 13);
    EXPECT_EQ(q->Begin(*v, Cell{goal, 3}, false), JobBeginResult::Deferred);
    ASSERT_GE(q->path.Count(), 1u);
    for (const Cell& c : q->path)
        EXPECT_EQ(c.height, 0);
    auto road = TaskJob<BuildRoad>(*v, 0);
    ASSERT_TRUE(road);
}

TEST_F(SequenceJobs, NoRouteCannotStart)
{
    // Walled in: every neighbour solid to the top.
    for (std::uint32_t k = 0; k < Grid::CoarseNeighbors(s).count; ++k)
        for (int layer = 0; layer < 16; ++layer)
            Paint(Cell{Near(s, int(k)), layer}, G::Granite);
    Know();
    auto v = Worker(Cell{s, 0});
    auto q = MakeSequence(*v, 10);
    EXPECT_EQ(q->Begin(*v, Cell{Ahead(s, 4), 0}, false), JobBeginResult::CannotStart);
    EXPECT_TRUE(Says(std::string(q->GetName().c_str()) + ": Unable to plot path to destination"));
    EXPECT_EQ(v->myTasks.Count(), 0u);
}

TEST_F(SequenceJobs, BlockedOrDoneItMovesOnToTheNextUnfinishedCell)
{
    Know();
    const std::uint32_t goal = Ahead(s, 3);
    auto v = Worker(Cell{s, 0});
    auto q = MakeSequence(*v, 10);
    EXPECT_EQ(q->Begin(*v, Cell{goal, 0}, true), JobBeginResult::Deferred);
    ASSERT_EQ(v->myTasks.Count(), 1u);
    EXPECT_EQ(v->myTasks[0].type, MobileEntity::Task::Move);
    EXPECT_EQ(v->myTasks[0].LastFocus().cell, q->path[0]);
    EXPECT_EQ(q->previousCell, (Cell{s, 0}));

    // Waiting at the waypoint itself with nothing ahead: dropped without a message.
    v->ClearAllTasks(false, "test");
    auto here = MakeSequence(*v, 10);
    const std::size_t before = log.records.size();
    EXPECT_EQ(here->Begin(*v, Cell{s, 0}, true), JobBeginResult::CannotStart);
    EXPECT_EQ(log.records.size(), before);
    EXPECT_EQ(v->myTasks.Count(), 0u);
}

TEST_F(SequenceJobs, TheEstimateCountsWhatIsLeftAndIsClamped)
{
    Know();
    auto v = Worker(Cell{s, 0}, nullptr, &Parts().hoverbase);
    ASSERT_EQ(v->GetWorkRate(Objects::VehicleJob::WorkKind::Digging), 10);
    auto q = MakeSequence(*v, 10);
    for (int k = 1; k <= 3; ++k)
        q->path.Append(Cell{Ahead(s, k), 0});
    std::uint16_t rounds = 0, cost = 0;
    q->EstimateRoundsAndCost(*v, v->location, 0, rounds, cost);
    EXPECT_EQ(cost, 28);
    EXPECT_EQ(rounds, 4);

    // A road already queued for the current cell is not counted again.
    v->RegisterNewJob(std::make_shared<BuildRoad>(*v), std::nullopt);
    q->EstimateRoundsAndCost(*v, v->location, 1, rounds, cost);
    EXPECT_EQ(cost, 21);
    EXPECT_EQ(rounds, 3);

    // Three wall jobs queued for this cell leave nothing for it, never less.
    v->ClearAllTasks(false, "test");
    auto wall = MakeSequence(*v, 11);
    for (int i = 0; i < 3; ++i)
        v->RegisterNewJob(std::make_shared<BuildWallUp>(*v), Cell{s, 1});
    wall->EstimateRoundsAndCost(*v, v->location, 3, rounds, cost);
    EXPECT_EQ(cost, 0);
    EXPECT_EQ(rounds, 0);

    // Without a digging rate the rounds are 0xFFFF; a long line's cost stops at 0xFFFF.
    auto idle = Worker(Cell{Near(s, 4), 0}, &Parts().radar);
    ASSERT_EQ(idle->GetWorkRate(Objects::VehicleJob::WorkKind::Digging), 0);
    auto line = MakeSequence(*idle, 9);
    for (std::uint32_t c = 0; c < 14000; ++c)
        line->path.Append(Cell{c % GridSetup<5>::CellCount, 3});
    line->EstimateRoundsAndCost(*idle, idle->location, 0, rounds, cost);
    EXPECT_EQ(rounds, 0xFFFF);
    EXPECT_EQ(cost, 0xFFFF);
}

// ---- the vehicle's direct-to orders ----

TEST_F(SequenceJobs, DirectToMakesOneSequencePerWaypoint)
{
    Know();
    auto v = Worker(Cell{s, 0});
    Cell waypoints[] = {Cell{Ahead(s, 2), 0}, Cell{Ahead(s, 4), 0}};
    EXPECT_TRUE(v->DirectTo(10, ArrayRef<Cell>(waypoints, 2), false, true));
    ASSERT_EQ(v->myTasks.Count(), 2u);
    for (std::uint64_t i = 0; i < 2; ++i) {
        auto q = TaskJob<Sequence>(*v, i);
        ASSERT_TRUE(q);
        EXPECT_EQ(q->mode, 10);
        EXPECT_EQ(q->previousCell, Cell::Invalid);
        EXPECT_EQ(q->firstStepPending, 1);
        EXPECT_EQ(v->myTasks[i].LastFocus().cell, waypoints[i]);
    }

    // A tool without building refuses; without leftClick the vehicle just drives.
    auto radar = Worker(Cell{Near(s, 3), 0}, &Parts().radar);
    EXPECT_FALSE(radar->DirectTo(11, ArrayRef<Cell>(waypoints, 1), false, true));
    EXPECT_EQ(radar->myTasks.Count(), 0u);
}

TEST_F(SequenceJobs, DirectToDigsAlongTheWaypoints)
{
    const std::uint32_t n = Near(s, 0);
    Paint(Cell{n, 0}, G::Granite);
    Know();
    auto v = Worker(Cell{s, 0});
    Cell waypoints[] = {Cell{n, 0}, Cell{n, -1}};
    EXPECT_TRUE(v->DirectTo(12, ArrayRef<Cell>(waypoints, 2), true, true));
    ASSERT_EQ(v->myTasks.Count(), 2u);
    EXPECT_EQ(v->myTasks[0].job->GetKind(), Kind::DigHorizontal);
    EXPECT_EQ(v->myTasks[0].LastFocus().cell, (Cell{n, 0}));
    EXPECT_EQ(v->myTasks[1].job->GetKind(), Kind::DigDown);
    EXPECT_EQ(v->myTasks[1].LastFocus().cell, (Cell{n, -1}));

    // Up: the cell above is cleared, the one after it too, then the vehicle climbs there.
    auto w = Worker(Cell{Near(s, 3), 0});
    Cell climb[] = {Cell{Near(s, 3), 1}, Cell{Near(Near(s, 3), 1), 1}};
    EXPECT_TRUE(w->DirectTo(12, ArrayRef<Cell>(climb, 2), true, true));
    ASSERT_EQ(w->myTasks.Count(), 3u);
    EXPECT_EQ(w->myTasks[0].job->GetKind(), Kind::ClearAbove);
    EXPECT_EQ(w->myTasks[1].job->GetKind(), Kind::ClearAbove);
    EXPECT_EQ(w->myTasks[2].type, MobileEntity::Task::Move);
    EXPECT_EQ(w->myTasks[2].LastFocus().cell, climb[1]);

    // A structure on the way ends the walk there.
    auto x = Worker(Cell{Near(s, 4), 0});
    auto block = std::make_shared<Connector>(ada, Cell{Near(Near(s, 4), 0), 0});
    InsertIntoGrid(structureGrid, block->location, std::shared_ptr<Structure>(block));
    Cell blocked[] = {block->location};
    EXPECT_TRUE(x->DirectTo(12, ArrayRef<Cell>(blocked, 1), true, true));
    EXPECT_EQ(x->myTasks.Count(), 0u);
    RemoveFromGrid(structureGrid, block->location, std::shared_ptr<Structure>(block));
}

} // namespace
} // namespace JobTest
