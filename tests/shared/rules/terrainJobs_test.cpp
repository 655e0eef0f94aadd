// Terrain jobs on painted ground: what their completion writes, which families it stamps and
// where the terrain-change handling runs; their start rules and checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/shared/rules/jobScene.h"

namespace JobTest {
namespace {

using G = Grid::Content;

// Puts a worker on a prepared cell, runs one terrain job on it directly and checks what the job
// left behind: fine voxels, change stamps, the layers passed to the terrain-change handling,
// queued tasks and log text. Paint and V set up the ground, Worker places the vehicle, and the
// test then calls Begin, Check, Continue or Finish itself, so no work time has to pass. Recorded
// stamps and handled layers add up over a test, so they are reset just before the job wherever
// earlier steps could blur the result.
class TerrainJobs : public JobScene {};

// ---- roads ----

TEST_F(TerrainJobs, AnAlreadyPavedRoadChangesAndStampsNothingButHandlesTheRoadLayer)
{
    // The road goes one layer under the vehicle, so a worker at layer 0 paves layer -1. That layer
    // is Road already, so no voxel changes and no family is stamped, yet the handling still runs
    // for it.
    Paint(Cell{s, -1}, G::Road);
    auto v = Worker(Cell{s, 0});
    ResetStamps();
    BuildRoad road(*v);
    EXPECT_EQ(road.Finish(*v, v->location), JobResult::JobDone);
    EXPECT_TRUE(Stamped(v->time).empty());
    EXPECT_EQ(HandledLayers(), std::vector<std::int32_t>{-1});
}

TEST_F(TerrainJobs, ARoadFillsOnlyWaterOrAirUnderItWithEarth)
{
    // One kind of ground two layers under the vehicle: what lies there before, what lies there
    // after, and the layers handled. Water becomes Earth and adds layers -3 and -2 ahead of the
    // road's own -1, while Lava stays and only -1 is handled.
    struct Case {
        std::uint8_t under;
        std::uint8_t after;
        std::vector<std::int32_t> handled;
    };
    const Case cases[] = {
        {G::Water, G::Earth, {-3, -2, -1}},
        {G::Clear, G::Earth, {-3, -2, -1}},
        {G::Lava, G::Lava, {-1}},
        {G::Granite, G::Granite, {-1}},
    };
    for (const Case& c : cases) {
        // The previous case left Road and perhaps Earth behind, so the whole world is laid out
        // again. Index 16 is layer 0, which makes layers below 0 Granite and the rest air.
        Grid::PrepareStores();
        for (std::uint32_t f = 0; f < Grid::fineCellCount; ++f)
            for (int k = 0; k < 32; ++k)
                Grid::world[f][k] = C{0, std::uint8_t(k < 16 ? G::Granite : G::Clear), 0};
        // Only the centre column differs from the Granite around it. One filled column is enough
        // to have the lower layers handled.
        V(Centre(s), -2).content = c.under;
        auto v = Worker(Cell{s, 0});
        // Placing the worker comes before both resets, so what is read afterwards belongs to the
        // road job alone.
        jobs.handled.clear();
        ResetStamps();
        BuildRoad road(*v);
        road.Finish(*v, v->location);
        EXPECT_EQ(V(Centre(s), -2).content, c.after) << int(c.under);
        EXPECT_EQ(V(Centre(s), -1).content, G::Road);
        EXPECT_EQ(HandledLayers(), c.handled) << int(c.under);
        EXPECT_EQ(Stamped(v->time), FamiliesOf(Centre(s))) << "every column of the cell was paved";
        float t = 0.0f;
        // The next case puts a new worker in the same cell, so this one has to leave first.
        Remove(v, RemovalType::Vanished, t, false, false);
    }
}

TEST_F(TerrainJobs, OnAWaterCoreTheRoadFillsNothing)
{
    // With Water as the voxel below the grid, the same Water at layer -2 that was filled with
    // Earth above is left alone, and the handling shrinks to the road's layer.
    Grid::voxelBelow = C{0, G::Water, 0};
    V(Centre(s), -2).content = G::Water;
    auto v = Worker(Cell{s, 0});
    BuildRoad road(*v);
    road.Finish(*v, v->location);
    EXPECT_EQ(V(Centre(s), -2).content, G::Water);
    EXPECT_EQ(HandledLayers(), std::vector<std::int32_t>{-1});
}

TEST_F(TerrainJobs, RoadJoinsLeaveTheGapTowardAJoinedCellOpen)
{
    const std::uint32_t next = Near(s);
    const Grid::TLowColumns ring = Cols(s);
    const Grid::TLowColumns joined = Cols(next);
    // Neighbouring coarse cells share fine columns on their border, so a column of s that is also
    // in the list of next lies in the gap between the two.
    const auto inNext = [&](std::uint32_t f) { return std::find(joined.cell, joined.cell + joined.count, f) != joined.cell + joined.count; };
    auto v = Worker(Cell{s, 0});

    // Joined toward next: its cells over air stay open, the others are paved.
    Paint(Cell{s, -1}, G::Clear);
    // The first cell argument is prevStack, given here as a number that matches neither cell, so
    // the join comes from next alone.
    BuildRoad(*v, 0xFFFFFFFFu, next).Finish(*v, v->location);
    int open = 0;
    for (std::uint32_t k = 1; k < ring.count; ++k) {
        const bool join = inNext(ring.cell[k]);
        open += join ? 1 : 0;
        EXPECT_EQ(V(ring.cell[k], -1).content, join ? G::Clear : G::Road) << k;
    }
    // Without a shared column the loop would pass while testing no join at all.
    EXPECT_GT(open, 0);

    // prevStack naming the own cell: no joins at all, whatever nextStack says.
    Paint(Cell{s, -1}, G::Clear);
    // The layer was cleared again first because the road before it had paved most of the ring.
    // This time column 0 is checked as well.
    BuildRoad(*v, s, next).Finish(*v, v->location);
    for (std::uint32_t k = 0; k < ring.count; ++k)
        EXPECT_EQ(V(ring.cell[k], -1).content, G::Road) << k;
}

// ---- walls ----

TEST_F(TerrainJobs, AWallUpOverWaterLaysABlockUnderTheVehicleFirst)
{
    // A wall-up's block goes one layer under its focus. The wanted focus is layer 1, so its block
    // would be at 0, but layer -1 is Water. The queued job therefore has focus 0 and puts its
    // block at -1, under the vehicle.
    Paint(Cell{s, -1}, G::Water);
    auto v = Worker(Cell{s, 0}, nullptr, &Parts().hoverbase);
    // The queued job refers to its parent through a pointer that must be locked, so the parent has
    // to be owned by a shared_ptr here.
    auto wall = std::make_shared<BuildWallUp>(*v);
    EXPECT_EQ(wall->Begin(*v, Cell{s, 1}, false), JobBeginResult::Deferred);
    ASSERT_EQ(v->myTasks.Count(), 1u);
    EXPECT_EQ(v->myTasks[0].job->GetKind(), Kind::BuildWallUp);
    EXPECT_EQ(v->myTasks[0].focus[0].cell, (Cell{s, 0}));
    EXPECT_EQ(v->myTasks[0].job->parent.lock(), wall);
}

TEST_F(TerrainJobs, WallUpStartRefusals)
{
    auto v = Worker(Cell{s, 0});
    BuildWallUp wall(*v);
    // The same start with false as last argument can be deferred. With true the vehicle may not
    // move out of the way, so Begin refuses and queues nothing.
    EXPECT_EQ(wall.Begin(*v, Cell{s, 1}, true), JobBeginResult::CannotStart);
    EXPECT_TRUE(Says("build wall: Would have to move first. But cannot move"));

    // Rock two cells away cannot be cleared from here.
    const std::uint32_t far = Near(Near(s), 2) != s ? Near(Near(s), 2) : Near(Near(s), 3);
    // The cell is reached by two steps from s. The second step takes another neighbour if it would
    // lead back to s, since rock in the vehicle's own stack would test a different case.
    Paint(Cell{far, 0}, G::Granite);
    EXPECT_EQ(wall.Begin(*v, Cell{far, 0}, false), JobBeginResult::CannotStart);
    EXPECT_TRUE(Says("build wall: Obstruction detected. Resolution: clearing upper terrain."));
    EXPECT_TRUE(Says("build wall: Obstruction detected. Focus cell is not above or horizontal to vehicle. Cannot "
                     "remove. Aborting."));
    EXPECT_EQ(v->myTasks.Count(), 0u);

    // Rock straight above is cleared first.
    Paint(Cell{s, 1}, G::Granite);
    // The focus is now in the vehicle's own stack, one layer up, where ClearAbove can work, so the
    // start is deferred instead of refused.
    auto up = std::make_shared<BuildWallUp>(*v);
    EXPECT_EQ(up->Begin(*v, Cell{s, 1}, false), JobBeginResult::Deferred);
    ASSERT_EQ(v->myTasks.Count(), 1u);
    EXPECT_EQ(v->myTasks[0].job->GetKind(), Kind::ClearAbove);

    StringTemplate<char> error;
    // The clearing job is only queued and has not run, so the rock is still there and the check
    // names that cell.
    EXPECT_FALSE(up->Check(*v, Cell{s, 1}, error));
    EXPECT_EQ(std::string(error.c_str()), "Cannot build wall here: " + std::string(Cell{s, 1}.ToString().c_str()) +
                                              " is not empty");
}

TEST_F(TerrainJobs, AWallBlockJoinsTowardSolidNeighboursOnly)
{
    const std::uint32_t kelmite = Near(s, 0);
    const std::uint32_t water = Near(s, 1);
    // Just the centre voxel of each neighbour is painted, which shows that the join is decided by
    // what stands there: Kelmite is joined, Water and air are not.
    V(Centre(kelmite), 0).content = G::Kelmite;
    V(Centre(water), 0).content = G::Water;
    auto v = Worker(Cell{s, 0});
    BuildHorizontalWall wall(*v);
    EXPECT_EQ(wall.Finish(*v, Cell{s, 0}), JobResult::JobDone);
    // The one fine cell that neighbours both centres, which is where a join between two blocks is
    // laid.
    const auto joint = [&](std::uint32_t other) {
        return BaseGrid::RequireIntersection(Grid::FineNeighbors(Centre(s)), Grid::FineNeighbors(Centre(other)));
    };
    EXPECT_EQ(V(Centre(s), 0).content, G::Foundation);
    EXPECT_EQ(V(joint(kelmite), 0).content, G::Foundation);
    EXPECT_EQ(V(joint(water), 0).content, G::Clear);
    EXPECT_EQ(V(joint(Near(s, 2)), 0).content, G::Clear);
    EXPECT_TRUE(jobs.handled.empty());

    // The wall-up's block lies one layer under its focus.
    BuildWallUp up(*v);
    // Focus layer 2 puts the block at layer 1, on top of the one just built at 0.
    up.Finish(*v, Cell{s, 2});
    EXPECT_EQ(V(Centre(s), 1).content, G::Foundation);
}

// ---- terrain alteration ----

/// A fine cell at step distance d from the centre of stack.
std::uint32_t AtDistance(std::uint32_t centre, int d)
{
    // Breadth-first search in which -1 marks a cell not reached yet. Cells are found in order of
    // distance, so the first one given the value d is truly d steps away.
    std::vector<int> dist(Grid::fineCellCount, -1);
    std::vector<std::uint32_t> queue{centre};
    dist[centre] = 0;
    // The queue grows inside the loop, so it is walked by index; iterators could be invalidated by
    // push_back.
    for (std::size_t i = 0; i < queue.size(); ++i) {
        const auto& n = Grid::FineNeighbors(queue[i]);
        for (std::uint32_t k = 0; k < n.count; ++k)
            if (dist[n.cell[k]] < 0) {
                dist[n.cell[k]] = dist[queue[i]] + 1;
                if (dist[n.cell[k]] == d)
                    return n.cell[k];
                queue.push_back(n.cell[k]);
            }
    }
    // Reached for d = 0, where the centre is the right answer, and for a d larger than the grid
    // offers.
    return centre;
}

TEST_F(TerrainJobs, AlterationKeepsToItsLayersAndDistance)
{
    const std::uint32_t c = Centre(s);
    const std::uint32_t three = AtDistance(c, 3);
    const std::uint32_t four = AtDistance(c, 4);
    auto v = Worker(Cell{s, 0});
    using F = AlterTerrain::FineCell;

    // Each entry is a fine cell and a layer, and the focus is layer 0. One layer up and three
    // steps away are accepted; two layers up and four steps away are skipped, without ending the
    // job for the entries after them.
    F deposit[] = {{c, 1}, {c, 2}, {three, 0}, {four, 0}};
    AlterTerrain add(*v, 3, ArrayRef<F>(deposit, 4));
    EXPECT_EQ(add.Finish(*v, Cell{s, 0}), JobResult::JobDone);
    EXPECT_EQ(V(c, 1).content, G::Foundation);
    EXPECT_EQ(V(c, 2).content, G::Clear);
    EXPECT_EQ(V(three, 0).content, G::Foundation);
    EXPECT_EQ(V(four, 0).content, G::Clear);
    // A block was also laid in layer 1, yet only the focus layer is handled.
    EXPECT_EQ(HandledLayers(), std::vector<std::int32_t>{0});

    // Solid rock in layers 0 to 3 replaces the mix of Foundation and air, so a removed voxel and a
    // skipped one can be told apart.
    for (int layer = 0; layer < 4; ++layer)
        for (std::uint32_t f : {c, three, four})
            V(f, layer).content = G::Granite;
    F removal[] = {{c, 1}, {c, 2}, {three, 0}, {four, 0}};
    AlterTerrain remove(*v, 4, ArrayRef<F>(removal, 4));
    // Raising range to 5 does not widen the reach: the cell four steps away keeps its Granite.
    remove.range = 5;
    remove.Finish(*v, Cell{s, 0});
    EXPECT_EQ(V(c, 1).content, G::Clear);
    EXPECT_EQ(V(c, 2).content, G::Granite);
    EXPECT_EQ(V(three, 0).content, G::Clear);
    EXPECT_EQ(V(four, 0).content, G::Granite);
}

TEST_F(TerrainJobs, AnInvalidBlockIndexEndsTheJobWithoutStampingAnything)
{
    const std::uint32_t c = Centre(s);
    const std::uint32_t other = AtDistance(c, 2);
    auto v = Worker(Cell{s, 0});
    using F = AlterTerrain::FineCell;
    // The bad index stands between two good ones. The entry before it is written, the one after it
    // is not, and the stamping and handling that would follow are left out although the job
    // reports JobDone.
    F cells[] = {{c, 0}, {43562, 0}, {other, 0}};
    AlterTerrain add(*v, 3, ArrayRef<F>(cells, 3));
    ResetStamps();
    EXPECT_EQ(add.Finish(*v, Cell{s, 0}), JobResult::JobDone);
    EXPECT_EQ(V(c, 0).content, G::Foundation);
    EXPECT_EQ(V(other, 0).content, G::Clear);
    EXPECT_TRUE(Stamped(v->time).empty());
    EXPECT_TRUE(jobs.handled.empty());
    bool found = false;
    // Text, severity and kind must match in the same record.
    for (const auto& r : log.records)
        found |= r.text == "deposit earth: Invalid block index 43562" &&
            r.type.severity == Logging::Severity::ClientFatal && r.type.kind == 5;
    EXPECT_TRUE(found);
}

// ---- clearing and digging ----

TEST_F(TerrainJobs, ChecksOfClearingAndDigging)
{
    auto v = Worker(Cell{s, 0});
    const std::string here = std::to_string(s);
    StringTemplate<char> error;
    ClearAbove clear(*v);
    EXPECT_FALSE(clear.Check(*v, Cell{s, 2}, error));
    EXPECT_EQ(std::string(error.c_str()), "Focus height (2) expected one above vehicle height (0)");
    // Only the height counts for this check: the focus is in a neighbouring stack, but one layer
    // above the vehicle.
    EXPECT_TRUE(clear.Check(*v, Cell{Near(s), 1}, error));

    DigHorizontal dig(*v);
    EXPECT_FALSE(dig.Check(*v, Cell{s, 0}, error));
    EXPECT_EQ(std::string(error.c_str()),
              "Focus location (" + here + ") matches vehicle location (" + here + "). Should diverge");
    EXPECT_TRUE(dig.Check(*v, Cell{Near(s), 0}, error));

    DigDown down(*v);
    // Digging down expects the vehicle one layer above the focus, so focus -2 asks for height -1
    // while the vehicle is at 0.
    EXPECT_FALSE(down.Check(*v, Cell{s, -2}, error));
    EXPECT_EQ(std::string(error.c_str()), "MobileEntity expected at height -1 but found at 0");
    EXPECT_TRUE(down.Check(*v, Cell{s, -1}, error));

    // A failed check ends the work step with the reason.
    EXPECT_EQ(clear.Continue(*v, Cell{s, 2}, true), JobResult::JobFailed);
    EXPECT_TRUE(Says("Unable to continue 'clear upper terrain' (Focus height (2) expected one above vehicle height "
                     "(0))."));
}

TEST_F(TerrainJobs, ClearingAboveEmptiesTheCellAndHandlesIt)
{
    Paint(Cell{s, 1}, G::Granite);
    auto v = Worker(Cell{s, 0});
    ClearAbove clear(*v);
    EXPECT_EQ(clear.Finish(*v, Cell{s, 1}), JobResult::JobDone);
    EXPECT_TRUE(Grid::world.IsAllClear(Cell{s, 1}));
    EXPECT_EQ(HandledLayers(), std::vector<std::int32_t>{1});
}

TEST_F(TerrainJobs, ACatamaranDigsWaterUnderTheDugCell)
{
    const std::uint32_t n = Near(s);
    // Water is painted only under the vehicle's own cell. Water in every column under n must
    // therefore come from Finish.
    Paint(Cell{s, -1}, G::Water);
    Paint(Cell{n, 0}, G::Granite);
    auto v = Worker(Cell{s, 0}, nullptr, &Parts().catamaranBase);
    DigHorizontal dig(*v);
    EXPECT_EQ(dig.Finish(*v, Cell{n, 0}), JobResult::JobDone);
    EXPECT_TRUE(Grid::world.IsAllClear(Cell{n, 0}));
    for (std::uint32_t k = 0; k < Cols(n).count; ++k)
        EXPECT_EQ(V(Cols(n).cell[k], -1).content, G::Water);
    // After the terrain-change handling has re-placed it where it stands, it moves in.
    ASSERT_FALSE(v->calls.empty());
    EXPECT_EQ(v->calls.back().cell, (Cell{n, 0}));
    EXPECT_EQ(v->calls.back().delay, 0.5f);
    EXPECT_EQ(v->location, (Cell{n, 0}));
}

TEST_F(TerrainJobs, DigDownStaysWhereItIsOrIsLost)
{
    using R = MobilePlacementResult;
    // The scripted answers to placing the vehicle in the dug cell and, if that is obstructed, back
    // where it stood, with the expected result and number of placements. A vehicle destroyed below
    // is lost after one call; an obstructed one gets a second and is lost only if that fails too.
    struct Case {
        R below;
        R stay;
        JobResult result;
        std::size_t calls;
    };
    const Case cases[] = {
        {R::PlacementOkayFellDown, R::PlacementOkay, JobResult::JobDone, 1},
        {R::PlacementFailedMobileDestroyed, R::PlacementOkay, JobResult::JobPerformerLost, 1},
        {R::PlacementFailedPermanentlyObstructed, R::PlacementOkay, JobResult::JobDone, 2},
        {R::PlacementFailedPermanentlyObstructed, R::PlacementFailedHarmfulOrBlocked, JobResult::JobPerformerLost, 2},
    };
    for (const Case& c : cases) {
        Paint(Cell{s, -1}, G::Granite);
        auto v = Worker(Cell{s, 0});
        v->script = {c.below, c.stay};
        jobs.handled.clear();
        DigDown down(*v);
        EXPECT_EQ(down.Finish(*v, Cell{s, -1}), c.result);
        EXPECT_TRUE(Grid::world.IsAllClear(Cell{s, -1}));
        ASSERT_EQ(v->calls.size(), c.calls);
        EXPECT_EQ(v->calls[0].cell, (Cell{s, -1}));
        if (c.calls == 2) {
            EXPECT_EQ(v->calls[1].cell, (Cell{s, 0}));
            EXPECT_EQ(v->calls[1].delay, 0.0f);
        }
        // The dug layer is handled in each case, even when the vehicle is lost.
        EXPECT_EQ(HandledLayers(), std::vector<std::int32_t>{-1});
        v->script.clear();
        float t = 0.0f;
        Remove(v, RemovalType::Vanished, t, false, false);
    }
}

TEST_F(TerrainJobs, AFocusOutsideTheGridIsRefusedWithoutAnAssertion)
{
    auto v = Worker(Cell{s, 0});
    // Stack numbers run from 0 to CellCount - 1, so this is the first one outside. Begin, Check
    // and Finish each have to refuse it in their own way.
    const Cell outside{GridSetup<5>::CellCount, 0};
    BuildWallUp wall(*v);
    EXPECT_EQ(wall.Begin(*v, outside, false), JobBeginResult::CannotStart);
    StringTemplate<char> error;
    EXPECT_FALSE(wall.Check(*v, outside, error));
    BuildRoad road(*v);
    EXPECT_EQ(road.Finish(*v, outside), JobResult::JobFailed);
}

} // namespace
} // namespace JobTest
