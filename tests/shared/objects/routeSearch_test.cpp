// Tests of the vehicle route search: the sorted queue's order, the cell cost, the move options,
// the search against a plain Dijkstra on small known worlds, its limits and ties, and the
// choice between driving around and through the faction's own units.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shared/objects/hangar.h"
#include "shared/objects/routeNodes.h"
#include "shared/objects/routeQueue.h"
#include "shared/objects/routeSearch.h"
#include "shared/objects/structures.h"
#include "support/objects/referenceRoute.h"
#include "tests/shared/objects/routeScene.h"

namespace {

using Objects::Cell;
using Objects::RoutePath;
using Voxel = Grid::CellStack::CompactCell;

// ---- the sorted queue ----

TEST(RouteQueueTest, PopsTheLowestPriorityAndTheNewestOfEqualOnes)
{
    Objects::RouteQueue q(4); // small, so the ring wraps and grows during the test
    const struct {
        std::uint64_t node;
        std::int32_t priority;
    } inserts[] = {{1, 5}, {2, 3}, {3, 5}, {4, 1}, {5, 3}, {6, 9}, {7, 1}, {8, 3}, {9, 0}, {10, 5}};
    for (const auto& e : inserts)
        q.Insert(e.node, e.priority);
    EXPECT_EQ(q.Count(), 10u);
    // Ten entries must leave at least one slot to spare. The bound is a minimum, so the test
    // doesn't tie the ring to one way of growing from 4.
    EXPECT_GE(q.Capacity(), 11u);
    // Index 0 holds the highest priority and the last index the lowest, the next to pop. Starting
    // at 1 keeps the unsigned i - 1 from wrapping.
    for (std::uint64_t i = 1; i < q.Count(); ++i)
        EXPECT_GE(q.PriorityAt(i - 1), q.PriorityAt(i)); // invariant 1
    std::vector<std::uint64_t> popped;
    while (!q.IsEmpty())
        popped.push_back(q.Pop());
    // Priority 0 gives 9; priority 1 gives 7 before 4; priority 3 gives 8, 5, 2; priority 5 gives
    // 10, 3, 1; priority 9 gives 6. Within each group the later insert comes first.
    EXPECT_EQ(popped, (std::vector<std::uint64_t>{9, 7, 4, 8, 5, 2, 10, 3, 1, 6}));
}

TEST(RouteQueueTest, InsertsOnBothSidesOfAWrappedRingKeepTheOrder)
{
    Objects::RouteQueue q(8);
    // Popping and inserting moves head and tail around the ring; shifts go either way.
    std::vector<std::int32_t> expected;
    // Two inserts and one pop leave one entry more per round, so 40 rounds end with 40 entries,
    // well past the starting capacity of 8. The ring therefore has to grow while its contents keep
    // moving.
    for (int round = 0; round < 40; ++round) {
        // Over five rounds the two formulas give 0, 2, 4, 1, 3 and 0, 3, 1, 4, 2, so each priority
        // from 0 to 4 comes up again and again and inserts land at both ends and in the middle,
        // with many ties.
        q.Insert(static_cast<std::uint64_t>(round), (round * 7) % 5);
        q.Insert(static_cast<std::uint64_t>(100 + round), (round * 3) % 5);
        q.Pop();
        for (std::uint64_t i = 1; i < q.Count(); ++i)
            ASSERT_GE(q.PriorityAt(i - 1), q.PriorityAt(i)) << "round " << round;
    }
    EXPECT_EQ(q.Count(), 40u);
}

TEST(RouteNodesTest, NodesNumberLayersAboveStacksAndTablesResetPerSearch)
{
    // 32 layers of 10892 stacks: 32 x 10892 = 348544.
    EXPECT_EQ(Objects::nodeCount, 348544u);
    // The first two cells are the extremes: stack 0 at height -16 is node 0, and stack 10891 at
    // height 15 is 31 x 10892 + 10891 = 348543, the last valid node.
    for (const Cell c : {Cell{0, -16}, Cell{10891, 15}, Cell{5000, 0}, Cell{17, -3}}) {
        EXPECT_EQ(Objects::NodeToCell(Objects::CellToNode(c)), c);
        EXPECT_LT(Objects::CellToNode(c), Objects::nodeCount);
    }
    // Heights start at -16, so height 0 is layer 16 of the numbering. This pins the formula
    // itself, which the round trip above would not notice changing.
    EXPECT_EQ(Objects::CellToNode(Cell{5000, 0}), 16u * 10892u + 5000u);

    // The member's initial value is what an entry must read as after a reset; a search can take it
    // to mean "not reached yet".
    struct Record {
        std::uint32_t cost = 0xFFFFFFFF;
    };
    Objects::NodeTable<Record> table;
    table.Reset();
    table[7].cost = 3;
    EXPECT_EQ(table.Get(7).cost, 3u);
    table.Reset();
    // Get comes before the subscript on purpose: it must report the default for an entry not
    // touched since the reset, without relying on operator[] having renewed it.
    EXPECT_EQ(table.Get(7).cost, 0xFFFFFFFFu);
    EXPECT_EQ(table[7].cost, 0xFFFFFFFFu);
}

// ---- the scene ----

/// A hangar that exists only to be offered.
class OfferedHangar : public Objects::Hangar {
public:
    // Keeps a plain reference and no ownership, so the hangar must not be used after its entity is
    // gone.
    explicit OfferedHangar(Objects::WorldEntity& holder) : entity(holder) {}
    const Objects::WorldEntity& ToEntity() const override { return entity; }
    Objects::WorldEntity& ToEntity() override { return entity; }
    bool TryStore(const std::shared_ptr<Objects::WorldEntity>&, float&) override { return false; }
    std::uint32_t GetCapacity() const override { return 0; }
    bool CanStore(const std::shared_ptr<Objects::WorldEntity>&) const override { return false; }
    void StoreLocallyFromImport(const std::shared_ptr<Objects::WorldEntity>&) override {}
    Objects::WorldEntity& entity;
};

/// A structure whose hangar takes every vehicle.
class HangarStructure : public Objects::Connector {
public:
    using Connector::Connector;
    std::shared_ptr<Objects::Hangar> GetHangarFor(const std::shared_ptr<Objects::Vehicle>&) override
    {
        // The hangar is made on the first request and then shared by later ones. It refers back to
        // this structure by reference, not by shared_ptr, so the two don't keep each other alive.
        // The vehicle is ignored and the result is never null.
        if (!hangar)
            hangar = std::make_shared<OfferedHangar>(*this);
        return hangar;
    }
    std::shared_ptr<Objects::Hangar> hangar;
};

// Fixture for the search tests: a granite disc of five rings on which units stand at height 0.
// Tests that change the ground heavily rebuild it themselves for each case.
class RouteSearchTest : public ObjectsTest::RouteScene {
protected:
    RouteSearchTest()
    {
        rings = Rings(centre, 5);
        // A top of 0 makes layer -1 the highest solid one, so height 0 is the first free cell on
        // every stack of the disc.
        FlatDisc(centre, 5, 0);
    }

    // Without a base the unit gets the hoverbase, whose movement costs the expected numbers in
    // these tests rely on.
    std::shared_ptr<Objects::Vehicle> Unit(const Cell& at, const Objects::Component::VehicleBase* base = nullptr)
    {
        return Make(at, base ? *base : Parts().hoverbase, Parts().cannon);
    }
    /// Every step enters a neighbour stack or stays on the stack, and the route ends at to.
    static void ExpectConnected(const Cell& from, const Cell& to, const RoutePath& path)
    {
        // A route leaves out its start, so the first node is checked against from. An empty path
        // passes only when from equals to.
        Cell at = from;
        for (const Objects::PathNode& p : path) {
            EXPECT_TRUE(Adjacent(at.stackID, p.cell.stackID)) << at.ToString().c_str() << " -> "
                                                             << p.cell.ToString().c_str();
            at = p.cell;
        }
        EXPECT_EQ(at, to);
    }
    /// A structure of owner based at cell, whose voxel counts it twice (so the cell is solid).
    void PutHangar(const Cell& at, const std::shared_ptr<Objects::Faction>& by)
    {
        auto s = std::make_shared<HangarStructure>(by, at);
        Objects::InsertIntoGrid(Objects::structureGrid, at, std::shared_ptr<Objects::Structure>(s));
        Centre(at.stackID, at.height).structureCount = 2;
    }

    // Indexed by distance in coarse steps: rings[1] holds the neighbours of the centre and
    // rings[4] stacks four steps away. The last valid index is 5, the edge of the known ground.
    std::vector<std::vector<std::uint32_t>> rings;
};

// The cost is a weighted mean over the layer below the cell: the centre column counts twice and
// the six around it once, so the weights sum to 8. The steps build on each other, and the road put
// under the centre stays to the end.
TEST_F(RouteSearchTest, CellCostsWeighTheGroundBelowTheCentreTwice)
{
    const auto v = Unit(Cell{centre, 0});
    const std::int32_t(&costs)[4] = v->chassis->movementCost; // paved 1, Clear 2, Water 5, other 4
    // Granite falls under "other": (2 x 4 + 6 x 4) / 8 = 4.
    EXPECT_EQ(Objects::GetCellMoveCost(Grid::world, Cell{centre, 0}, costs), 4);
    EXPECT_EQ(Objects::GetCellMoveCost(Grid::world, Cell{centre, 5}, costs), 2);  // over open space
    EXPECT_EQ(Objects::GetCellMoveCost(Grid::world, Cell{centre, 16}, costs), 2); // above the column
    // The layer below height -16 lies outside the stored column, so the cost has to come from a
    // rule and not from a read; it counts as "other".
    EXPECT_EQ(Objects::GetCellMoveCost(Grid::world, Cell{centre, -16}, costs), 4); // the core below
    // Road under the centre only: (1 x 2 + 4 x 6) / 8 = 3.25 -> 3; under centre and three
    // neighbours: (1 x 5 + 4 x 3) / 8 = 2.125 -> 2; a half (x.5) rounds away from zero.
    Centre(centre, -1).content = Voxel::Road;
    EXPECT_EQ(Objects::GetCellMoveCost(Grid::world, Cell{centre, 0}, costs), 3);
    // Entry 0 is the centre column, so the loops start at 1 to change surrounding columns only.
    // Voxel index 15 is layer -1, the ground under height 0, since index = layer + 16.
    const Grid::TLowColumns c = Grid::LowColumns(Cell{centre, 0});
    for (std::uint32_t k = 1; k <= 3; ++k)
        Grid::world[c.cell[k]][15].content = Voxel::Road;
    EXPECT_EQ(Objects::GetCellMoveCost(Grid::world, Cell{centre, 0}, costs), 2);
    // Rounding: with only "other" costing 1, 6 of 8 others give 0.75 -> 1 and 4 of 8 exactly
    // 0.5 -> 1 (half away from zero; truncation and rounding to even would give 0).
    const std::int32_t others[4] = {0, 0, 0, 1};
    // Back to granite around the road centre: the centre now adds 0 and the six others 1 each,
    // which makes the 6 of 8.
    for (std::uint32_t k = 1; k <= 3; ++k)
        Grid::world[c.cell[k]][15].content = Voxel::Granite;
    EXPECT_EQ(Objects::GetCellMoveCost(Grid::world, Cell{centre, 0}, others), 1);
    // Two more road columns leave four granite ones, the exact half that tells the rounding modes
    // apart.
    for (std::uint32_t k = 1; k <= 2; ++k)
        Grid::world[c.cell[k]][15].content = Voxel::Road;
    EXPECT_EQ(Objects::GetCellMoveCost(Grid::world, Cell{centre, 0}, others), 1);
    Grid::world[c.cell[3]][15].content = Voxel::Road; // 3 of 8: 0.375 -> 0
    EXPECT_EQ(Objects::GetCellMoveCost(Grid::world, Cell{centre, 0}, others), 0);
}

TEST_F(RouteSearchTest, MoveOptionsStopAtTheOwnStacksCeilingAndAtTheGroundOfADirection)
{
    const auto v = Unit(Cell{centre, 0});
    const std::uint32_t up = Beside(centre, 0);
    const std::uint32_t down = Beside(centre, 2);
    Centre(up, 0).content = Voxel::Granite; // a step up beside the unit
    // Gathers into a fresh list on each call, so the checks see the world as just changed. The two
    // flags allow an occupied goal and passing own vehicles; the goal itself is a cell away from
    // this scene.
    const auto options = [&] {
        Objects::MoveOptions o;
        Objects::GatherMoveOptions(Grid::world, v, Cell{centre, 0}, o, Cell{0, 0}, true, true);
        return std::vector<Cell>(o.cells, o.cells + o.count);
    };
    const auto has = [](const std::vector<Cell>& list, const Cell& c) {
        return std::find(list.begin(), list.end(), c) != list.end();
    };
    // The block fills layer 0, so the unit would stand on it at height 1, one layer up.
    EXPECT_TRUE(has(options(), Cell{up, 1}));

    // A pit two layers deep beside the unit is a drop option; the same hollow under a solid
    // roof is below the ground of that direction and is not looked for.
    for (int layer = -2; layer <= -1; ++layer) {
        // The hollow is cut through the stack's full set of columns, not just the centre one, at
        // voxel indices 14 and 15. The floor is then layer -3 and the standing height -2.
        const Grid::TLowColumns c = Grid::LowColumns(Cell{down, 0});
        for (std::uint32_t k = 0; k < c.count; ++k)
            Grid::world[c.cell[k]][layer + 16].content = Voxel::Clear;
    }
    EXPECT_TRUE(has(options(), Cell{down, -2}));
    const Grid::TLowColumns roof = Grid::LowColumns(Cell{down, 0});
    for (std::uint32_t k = 0; k < roof.count; ++k)
        Grid::world[roof.cell[k]][16].content = Voxel::Granite;
    // The hollow is still there with its floor; only the roof in layer 0 has been added. The lost
    // option therefore comes from where the downward look ends, not from the cell itself.
    EXPECT_FALSE(has(options(), Cell{down, -2}));

    // A solid cell above the unit blocks every upward option.
    Centre(centre, 1).content = Voxel::Granite;
    // The block on the first neighbour still stands, so the climb to height 1 that was offered
    // before is gone because of the ceiling alone.
    for (const Cell& c : options())
        EXPECT_LE(c.height, 0) << c.ToString().c_str();
}

TEST_F(RouteSearchTest, MoveOptionsFollowTheStepRulesCaseByCase)
{
    // Expected lists by the rules alone: the climbs first (dz from maxClimb down), each dz in the
    // record order of the neighbours; a direction ends at its ground; a ceiling over the own
    // stack voids what was found above; occupied cells only as an allowed goal or a passable own.
    const auto v = Unit(Cell{centre, 0});
    // maxDrop is a height difference and so negative. The two assertions guard the table below:
    // its step up cases hold for a climb of exactly 1, and its step down case needs a drop of at
    // least one layer.
    const std::int32_t drop = v->chassis->maxDrop;
    ASSERT_EQ(v->chassis->maxClimb, 1);
    ASSERT_LE(drop, -1);
    const std::uint32_t count = Grid::Setup<5>::grid.cells[centre].neighbors.count;
    const std::uint32_t n0 = Beside(centre, 0), n2 = Beside(centre, 2), n4 = Beside(centre, 4);
    // The neighbours at height 0 in record order, less the given stacks. Keeping that order
    // matters because the lists are compared element by element.
    const auto level = [&](std::initializer_list<std::uint32_t> except) {
        std::vector<Cell> out;
        for (std::uint32_t k = 0; k < count; ++k)
            if (std::find(except.begin(), except.end(), Beside(centre, static_cast<int>(k))) == except.end())
                out.push_back(Cell{Beside(centre, static_cast<int>(k)), 0});
        return out;
    };
    // Takes the first list by value and appends the second, so the argument order states the
    // expected order: climbs, then level, then drops.
    const auto with = [](std::vector<Cell> a, const std::vector<Cell>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Stands for "no goal": a real cell, but not one next to the centre, so no option is treated
    // as the goal.
    const Cell none{0, 0};
    // want is worked out while the table is built, before any build runs, so it may use only stack
    // numbers and the drop, not the state of the world. build runs later, on freshly laid ground.
    struct Case {
        const char* name;
        std::function<void()> build;
        Cell goal;
        bool goalMayBeOccupied, ownVehiclesPassable;
        std::vector<Cell> want;
    };
    const Case cases[] = {
        {"flat ground: every neighbour on the level", [] {}, none, false, false, level({})},
        // A block in the centre column of n2 only: the fine columns n2 shares with its
        // neighbours stay as they are.
        {"a step up comes first", [&] { Centre(n2, 0).content = Voxel::Granite; }, none, false, false,
         with({Cell{n2, 1}}, level({n2}))},
        {"two steps up are no option",
         [&] { Centre(n2, 0).content = Centre(n2, 1).content = Voxel::Granite; }, none, false, false, level({n2})},
        {"a ceiling over the own stack voids the step up",
         [&] {
             // The block makes n2 solid at height 0 and the ceiling bars the climb to height 1, so
             // n2 drops out altogether while the level moves to the other neighbours stay.
             Centre(n2, 0).content = Voxel::Granite;
             Centre(centre, 1).content = Voxel::Granite;
         },
         none, false, false, level({n2})},
        {"a step down comes after the level", [&] { FlatStack(n4, -1); }, none, false, false,
         with(level({n4}), {Cell{n4, -1}})},
        {"the deepest drop the chassis takes", [&] { FlatStack(n4, drop); }, none, false, false,
         with(level({n4}), {Cell{n4, drop}})},
        {"one layer deeper than the chassis drops", [&] { FlatStack(n4, drop - 1); }, none, false, false, level({n4})},
        {"a cell taken by an own unit", [&] { Place(Cell{n0, 0}, Parts().hoverbase, Parts().cannon); }, none, false,
         false, level({n0})},
        {"an own unit passed through", [&] { Place(Cell{n0, 0}, Parts().hoverbase, Parts().cannon); }, none, false,
         true, level({})},
        {"an occupied goal that may be occupied",
         [&] { Place(Cell{n0, 0}, Parts().hoverbase, Parts().cannon); }, Cell{n0, 0}, true, false, level({})},
        {"an occupied goal that may not", [&] { Place(Cell{n0, 0}, Parts().hoverbase, Parts().cannon); },
         Cell{n0, 0}, false, false, level({n0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from new stores and an empty vehicle grid, otherwise blocks and units
        // of the case before would leak in. This has to come before build. Three rings are enough,
        // as just the centre's neighbours are looked at.
        Grid::PrepareStores();
        FlatDisc(centre, 3, 0);
        Objects::vehicleGrid.Clear();
        c.build();
        Objects::MoveOptions o;
        Objects::GatherMoveOptions(Grid::world, v, Cell{centre, 0}, o, c.goal, c.goalMayBeOccupied,
                                   c.ownVehiclesPassable);
        // Comparing the cells as text makes a mismatch readable in the test output; vector
        // equality still checks count and order.
        std::vector<std::string> got, want;
        for (std::uint32_t i = 0; i < o.count; ++i)
            got.push_back(o.cells[i].ToString().c_str());
        for (const Cell& w : c.want)
            want.push_back(w.ToString().c_str());
        EXPECT_EQ(got, want);
    }
}

// build changes the world and fills in the vehicle, the start and the goal, in that parameter
// order. reachable is the answer expected from both the reference and the search.
struct WorldCase {
    const char* name;
    std::function<void(std::shared_ptr<Objects::Vehicle>&, Cell&, Cell&)> build;
    bool reachable;
};

TEST_F(RouteSearchTest, CostsEqualAPlainDijkstraOnSmallKnownWorlds)
{
    // The stack halfway through ring 4, four steps from the centre and one ring inside the edge of
    // the known ground.
    const auto far = [&] { return rings[4][rings[4].size() / 2]; };
    const WorldCase cases[] = {
        {"flat", [&](std::shared_ptr<Objects::Vehicle>& v, Cell& from, Cell& to) {
             // The assignment inside the call sets from first and then passes it on, so the unit
             // and the start of the route can't differ.
             v = Unit(from = Cell{centre, 0});
             to = Cell{far(), 0};
         }, true},
        {"a hill", [&](std::shared_ptr<Objects::Vehicle>& v, Cell& from, Cell& to) {
             // The whole ring is raised, so there is no level way out: the route must climb one
             // layer and drop again.
             for (std::uint32_t s : rings[2])
                 FlatStack(s, 1);
             v = Unit(from = Cell{centre, 0});
             to = Cell{far(), 0};
         }, true},
        {"a water chassis around an island", [&](std::shared_ptr<Objects::Vehicle>& v, Cell& from, Cell& to) {
             FlatDisc(centre, 5, 0, Voxel::Water);
             FlatStack(rings[2][rings[2].size() / 2], 0);
             v = Unit(from = Cell{centre, 0}, &Parts().catamaranBase);
             to = Cell{far(), 0};
         }, true},
        {"an occupied goal", [&](std::shared_ptr<Objects::Vehicle>& v, Cell& from, Cell& to) {
             v = Unit(from = Cell{centre, 0});
             to = Cell{far(), 0};
             Place(to, Parts().hoverbase, Parts().cannon);
         }, true},
        {"an own hangar in a solid goal", [&](std::shared_ptr<Objects::Vehicle>& v, Cell& from, Cell& to) {
             v = Unit(from = Cell{centre, 0});
             to = Cell{far(), 0};
             // The hangar's cell counts as solid, so it can be entered as a goal only because the
             // structure offers a hangar and has the vehicle's owner. The next case changes
             // nothing but the owner and must fail.
             PutHangar(to, owner);
         }, true},
        {"a foreign hangar in a solid goal", [&](std::shared_ptr<Objects::Vehicle>& v, Cell& from, Cell& to) {
             v = Unit(from = Cell{centre, 0});
             to = Cell{far(), 0};
             PutHangar(to, std::make_shared<Objects::Faction>(TUniqueID{}, "other"));
         }, false},
        {"a goal in a closed EMP zone", [&](std::shared_ptr<Objects::Vehicle>& v, Cell& from, Cell& to) {
             v = Unit(from = Cell{centre, 0});
             to = Cell{far(), 0};
             // The complement of the goal's corner flags leaves the mask without a single bit in
             // common with them, which closes the goal. The mask is global, so the loop below
             // opens it again before every case.
             Game::empZoneMask = static_cast<std::uint16_t>(~Grid::Setup<5>::grid.cells[to.stackID].cornerFlags);
         }, false},
        {"unknown cells across the way", [&](std::shared_ptr<Objects::Vehicle>& v, Cell& from, Cell& to) {
             // Half of the ring is blocked and the other half stays open, so the search must find
             // its way around the gap and not give up.
             for (std::size_t k = 0; k < rings[2].size() / 2; ++k)
                 UnknownStack(rings[2][k]);
             v = Unit(from = Cell{centre, 0});
             to = Cell{far(), 0};
         }, true},
    };
    for (const WorldCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The world, both grids and the mask are shared state, and each is reset before build,
        // which may change any of them.
        Grid::PrepareStores();
        FlatDisc(centre, 5, 0);
        Objects::vehicleGrid.Clear();
        Objects::structureGrid.Clear();
        Game::empZoneMask = 0xFFFF;
        std::shared_ptr<Objects::Vehicle> v;
        Cell from{0, 0};
        Cell to{0, 0};
        c.build(v, from, to);
        std::uint32_t expected = 0;
        // The reference runs on the same world with the same passability flag. Only costs are
        // compared with it, since several different routes can share the lowest cost.
        const bool referenceFound = ObjectsTest::ReferenceRouteCost(v, from, to, true, expected);
        RoutePath path;
        const bool found = Objects::AppendShortestPath(v, from, to, path, true);
        EXPECT_EQ(referenceFound, c.reachable);
        ASSERT_EQ(found, c.reachable);
        if (!found) {
            // A failed search must leave the path as it was, here empty.
            EXPECT_TRUE(path.IsEmpty());
            continue;
        }
        EXPECT_EQ(Total(path), static_cast<std::int64_t>(expected));
        ExpectConnected(from, to, path);
    }
}

TEST_F(RouteSearchTest, TheStartAloneIsAnEmptyRouteAndAnUnstandableGoalFailsWithoutASearch)
{
    const auto v = Unit(Cell{centre, 0});
    RoutePath path;
    // A node put in beforehand shows that the search appends to the path and neither clears nor
    // shortens it.
    path.Append(Objects::PathNode{Cell{centre, 0}, 0});
    EXPECT_TRUE(Objects::AppendShortestPath(v, Cell{centre, 0}, Cell{centre, 0}, path, true));
    EXPECT_EQ(path.Count(), 1u);
    // The one pop is the start itself, recognised as the goal as soon as it leaves the queue.
    EXPECT_EQ(Objects::LastSearchPops(), 1u);

    // Solid ground ends at layer -1, so height -1 lies inside the rock and height 3 has clear
    // layers under it.
    const Cell inRock{rings[3][0], -1};
    const Cell inTheAir{rings[3][0], 3};
    for (const Cell& goal : {inRock, inTheAir}) {
        EXPECT_FALSE(Objects::AppendShortestPath(v, Cell{centre, 0}, goal, path, true));
        // Zero also shows that the counter is set anew by a refused call, as the search before it
        // left 1.
        EXPECT_EQ(Objects::LastSearchPops(), 0u);
    }
    // The same stack at height 0 can be stood on, so here it is the mask alone that refuses the
    // goal.
    Game::empZoneMask = static_cast<std::uint16_t>(~Grid::Setup<5>::grid.cells[rings[3][0]].cornerFlags);
    EXPECT_FALSE(Objects::AppendShortestPath(v, Cell{centre, 0}, Cell{rings[3][0], 0}, path, true));
    EXPECT_EQ(Objects::LastSearchPops(), 0u);
    EXPECT_EQ(path.Count(), 1u); // unchanged by every failure
}

TEST_F(RouteSearchTest, UniformGroundCostsEveryStepTheSameAndAClimbOneMore)
{
    const auto v = Unit(Cell{centre, 0});
    RoutePath path;
    ASSERT_TRUE(Objects::AppendShortestPath(v, Cell{centre, 0}, Cell{rings[4][0], 0}, path, true));
    EXPECT_EQ(path.Count(), 4u);
    for (const Objects::PathNode& p : path)
        EXPECT_EQ(p.cost, 4); // Granite under every column: "other", 4 for a Hoverbase

    // A terrace one layer up from ring 2 on: the way up climbs once, the way down drops free.
    for (int r = 2; r <= 5; ++r)
        for (std::uint32_t s : rings[static_cast<std::size_t>(r)])
            FlatStack(s, 1);
    const Cell low{centre, 0};
    const Cell high{rings[4][0], 1};
    RoutePath upward;
    RoutePath downward;
    ASSERT_TRUE(Objects::AppendShortestPath(v, low, high, upward, true));
    ASSERT_TRUE(Objects::AppendShortestPath(v, high, low, downward, true));
    // Recomputes the cost of each step from the world: the dearer of the two cells' ground costs
    // plus the layers gained. On granite a climb of one layer costs 4 + 1 = 5 and a drop 4 + 0 =
    // 4.
    const auto climbs = [&](const Cell& from, const RoutePath& p, int& count) {
        Cell at = from;
        count = 0;
        for (const Objects::PathNode& n : p) {
            // Taking the larger of the two costs makes a step cost the same in both directions,
            // apart from the climb.
            const std::int32_t level = std::max(Objects::GetCellMoveCost(Grid::world, at, v->chassis->movementCost),
                                                Objects::GetCellMoveCost(Grid::world, n.cell, v->chassis->movementCost));
            EXPECT_EQ(n.cost, level + std::max(0, n.cell.height - at.height)) << n.cell.ToString().c_str();
            if (n.cell.height > at.height)
                ++count;
            at = n.cell;
        }
    };
    int ups = 0;
    int downs = 0;
    climbs(low, upward, ups);
    climbs(high, downward, downs);
    EXPECT_EQ(ups, 1);
    EXPECT_EQ(downs, 0);
    // The level parts cancel out between the two directions, which leaves the single climb as the
    // whole difference.
    EXPECT_EQ(Total(upward), Total(downward) + 1);
}

TEST_F(RouteSearchTest, TiesGoToTheNewestQueueEntry)
{
    const auto v = Unit(Cell{centre, 0});
    const BaseGrid::TNeighbors& around = Grid::CoarseNeighbors(centre);
    int checked = 0;
    // A goal two steps off between neighbours i < j of the start: both ways cost the same; j was
    // queued later, so it is expanded first and keeps the goal's parent.
    for (std::uint8_t i = 0; i < around.count; ++i)
        for (std::uint8_t j = static_cast<std::uint8_t>(i + 1); j < around.count; ++j)
            for (std::uint32_t g : rings[2]) {
                // Skips goals that only one of the pair touches, because those have no tie to
                // settle.
                if (!Adjacent(g, around.cell[i]) || !Adjacent(g, around.cell[j]))
                    continue;
                RoutePath path;
                ASSERT_TRUE(Objects::AppendShortestPath(v, Cell{centre, 0}, Cell{g, 0}, path, true));
                ASSERT_EQ(path.Count(), 2u);
                EXPECT_EQ(path[0].cell.stackID, around.cell[j]);
                ++checked;
            }
    // Keeps the test from passing without having compared anything. Even a centre with five
    // neighbours has five such goals, one between each two neighbours that touch.
    EXPECT_GE(checked, 5);
}

TEST_F(RouteSearchTest, TheTwoThousandAndFirstPopFailsEvenWithTheGoalNext)
{
    // A wide flat world: the search from the centre pops its nodes in one order whatever the
    // goal, so the goal popped as number 2000 is reached and the one that would be number 2001
    // is not.
    const auto wide = Rings(centre, 40);
    for (const auto& ring : wide)
        for (std::uint32_t s : ring)
            FlatStack(s, 0);
    const auto v = Unit(Cell{centre, 0});
    RoutePath path;
    std::uint32_t lastReached = 0;
    Cell firstRefused{0, 0};
    bool refusedFound = false;
    // With six neighbours per stack, rings 0 to 22 hold 1 + 3 x 22 x 23 = 1519 stacks and rings 0
    // to 26 hold 2107, so starting at 22 skips many searches far from the limit. The flag is
    // tested per ring: after a refusal the rest of that ring still runs, and lastReached can still
    // rise.
    for (std::size_t r = 22; r < wide.size() && !refusedFound; ++r)
        for (std::uint32_t s : wide[r]) {
            path.Clear();
            const bool found = Objects::AppendShortestPath(v, Cell{centre, 0}, Cell{s, 0}, path, true);
            const std::uint32_t pops = Objects::LastSearchPops();
            if (found)
                lastReached = std::max(lastReached, pops);
            if (!found) {
                // The count includes the pop that ends the search, hence 2001 and not 2000.
                EXPECT_EQ(pops, 2001u);
                refusedFound = true;
                // Overwritten by each further refusal in the same ring, so it ends up as the last
                // refused goal; one of them is enough for the check with no limit.
                firstRefused = Cell{s, 0};
            }
        }
    ASSERT_TRUE(refusedFound);
    EXPECT_LE(lastReached, 2000u);
    // The lower bound shows that the limit isn't reached much too early.
    EXPECT_GT(lastReached, 1900u);
    // The refused goal is reachable with no limit: only the count ended the search.
    std::uint32_t cost = 0;
    EXPECT_TRUE(ObjectsTest::ReferenceRouteCost(v, Cell{centre, 0}, firstRefused, true, cost));
}

TEST_F(RouteSearchTest, TheBestPathDrivesAroundOwnUnitsUnlessTheDetourCostsFourTimesAsMuch)
{
    // A straight line of three stacks from the centre, ring by ring.
    const std::uint32_t a = Beside(centre, 0);
    // Looks for a stack of ring 2 that touches a and no other neighbour of the centre. The
    // two-step way to it must then lead through a, where the own unit stands. Zero means none was
    // found.
    std::uint32_t goalStack = 0;
    for (std::uint32_t g : rings[2]) {
        bool besideOthers = false;
        for (std::uint32_t b : rings[1])
            besideOthers = besideOthers || (b != a && Adjacent(g, b));
        if (Adjacent(g, a) && !besideOthers)
            goalStack = g;
    }
    ASSERT_NE(goalStack, 0u);
    const Cell from{centre, 0};
    const Cell goal{goalStack, 0};
    const auto v = Unit(from);
    Place(Cell{a, 0}, Parts().hoverbase, Parts().cannon); // an own unit in the way

    RoutePath through;
    RoutePath around;
    ASSERT_TRUE(Objects::AppendShortestPath(v, from, goal, through, true));
    ASSERT_TRUE(Objects::AppendShortestPath(v, from, goal, around, false));
    EXPECT_EQ(through[0].cell.stackID, a);
    EXPECT_NE(around[0].cell.stackID, a);
    // Makes sure the scene is on the intended side of the rule. At 4 per granite step, a two-step
    // way of 8 would lose to any detour below 32.
    ASSERT_LT(Total(around), 4 * Total(through));
    RoutePath best;
    ASSERT_TRUE(Objects::AppendBestPath(v, from, goal, best));
    EXPECT_EQ(best[0].cell, around[0].cell);
    EXPECT_EQ(Total(best), Total(around));

    // Road along the line makes the way through cheap; granite around makes the detour dear.
    for (std::uint32_t s : {centre, a, goalStack}) {
        // Layer -1 becomes road in all columns of the three stacks, which brings a step along the
        // line down to the paved cost of 1.
        const Grid::TLowColumns c = Grid::LowColumns(Cell{s, 0});
        for (std::uint32_t k = 0; k < c.count; ++k)
            Grid::world[c.cell[k]][15].content = Voxel::Road;
    }
    // The searches append, so without clearing the old nodes would count in the totals.
    through.Clear();
    around.Clear();
    ASSERT_TRUE(Objects::AppendShortestPath(v, from, goal, through, true));
    ASSERT_TRUE(Objects::AppendShortestPath(v, from, goal, around, false));
    // A detour of exactly four times the cost already loses, hence greater or equal here against
    // strictly less above.
    ASSERT_GE(Total(around), 4 * Total(through));
    best.Clear();
    ASSERT_TRUE(Objects::AppendBestPath(v, from, goal, best));
    EXPECT_EQ(best[0].cell.stackID, a);
    EXPECT_EQ(Total(best), Total(through));

    // No way even through the own units: false, nothing appended.
    UnknownStack(goalStack);
    best.Clear();
    EXPECT_FALSE(Objects::AppendBestPath(v, from, goal, best));
    EXPECT_TRUE(best.IsEmpty());
}

// One change to who stands where. Unlike the case tables above, the steps build on each other and
// must run in this order.
struct OccupancyStep {
    const char* name;
    std::function<void()> change;
};

TEST_F(RouteSearchTest, EverySearchAsksAgainWhoStandsOnItsCellsAsUnitsComeAndGo)
{
    const Cell from{centre, 0};
    const Cell goal{rings[3][rings[3].size() / 2], 0};
    const auto v = Unit(from);
    const auto foreign = std::make_shared<Objects::Faction>(TUniqueID{}, "foreign");
    std::vector<std::shared_ptr<Objects::Vehicle>> placed;
    // Written at the end of each step and read by the next one's change, so the first step must
    // not use it: it is still empty then.
    RoutePath last; // the route around the own units of the step before
    // Leaves an occupied cell alone, since the step that fills the first ring may come upon the
    // unit placed one step earlier. What it places is remembered so that it can be removed again.
    const auto put = [&](const Cell& at, const std::shared_ptr<Objects::Faction>& by) {
        if (!Objects::GetVehicle(at))
            placed.push_back(Place(at, Parts().hoverbase, Parts().cannon, by));
    };
    const OccupancyStep steps[] = {
        {"nothing in the way", [] {}},
        {"an own unit on the first step", [&] { put(last[0].cell, owner); }},
        {"own units on every stack of the first ring but one", [&] {
             // The bound k + 1 leaves out the last stack of the ring as the one way past.
             for (std::size_t k = 0; k + 1 < rings[1].size(); ++k)
                 put(Cell{rings[1][k], 0}, owner);
         }},
        {"the units leave", [&] {
             for (const auto& p : placed)
                 Objects::RemoveFromGrid(Objects::vehicleGrid, p->location, std::shared_ptr<Objects::WorldEntity>(p));
             placed.clear();
         }},
        {"a foreign unit it cannot see on the first step", [&] { put(last[0].cell, foreign); }},
    };
    for (const OccupancyStep& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        RoutePath best;
        ASSERT_TRUE(Objects::AppendBestPath(v, from, goal, best));
        std::int64_t through = 0;
        // The order matters: the pass through own units sets through, which the second pass needs
        // to check the choice. The second pass also leaves its route in last for the next step.
        for (const bool ownPassable : {true, false}) {
            SCOPED_TRACE(ownPassable ? "through own units" : "around own units");
            std::uint32_t expected = 0;
            ASSERT_TRUE(ObjectsTest::ReferenceRouteCost(v, from, goal, ownPassable, expected));
            RoutePath path;
            ASSERT_TRUE(Objects::AppendShortestPath(v, from, goal, path, ownPassable));
            EXPECT_EQ(Total(path), static_cast<std::int64_t>(expected));
            ExpectConnected(from, goal, path);
            for (const Objects::PathNode& p : path) {
                const auto occupant = Objects::GetVehicle(p.cell);
                // Own units are barred only when they are not passable. A foreign unit on the
                // route is accepted, because the vehicle doesn't see it and plans straight
                // through.
                EXPECT_TRUE(ownPassable || !occupant || occupant->owner != owner) << p.cell.ToString().c_str();
            }
            if (ownPassable) {
                through = Total(path);
            } else {
                // best was found before the two searches and must match the choice rule: around if
                // that costs strictly less than four times the way through, otherwise through.
                EXPECT_EQ(Total(best), Total(path) < 4 * through ? Total(path) : through);
                last = path;
            }
        }
    }
}

} // namespace
