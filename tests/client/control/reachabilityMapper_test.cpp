// Tests of the reachability flood: dangerous starts and empty budgets, the budget edge, the
// step costs of climbing and descending, a small terrain computed by hand (order, costs, parent
// links, the tie rule), the expansion cap, the unknown-ground switch and the drop limit, and the
// generation-stamp reset against the full rewrite of the node table.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "client/components/ai/reachabilityMapper.h"
#include "client/components/ai/threat.h"
#include "shared/objects/routeSearch.h"
#include "tests/client/control/controlScene.h"

namespace {

using ControlTest::Cell;
using Mapper = Objects::ReachabilityMapper;
using Voxel = Grid::CellStack::CompactCell;

class MapperTest : public ControlTest::ControlScene {
protected:
    MapperTest()
    {
        chassis = Parts().hoverbase;
        chassis.movementCost[0] = 2; // paved
        chassis.movementCost[1] = 5; // over Clear
        chassis.movementCost[2] = 5;
        chassis.movementCost[3] = 5; // other ground
    }
    std::shared_ptr<Objects::Vehicle> Unit(const Cell& at, const Objects::Component::VehicleBase* base = nullptr)
    {
        auto v = Make(at, base ? *base : chassis, Parts().radar);
        v->UpdateSystem();
        return v;
    }
    /// Every stack within rings of centre unknown (nothing stands there).
    static void UnknownAround(int rings)
    {
        for (const auto& ring : Rings(centre, rings))
            for (std::uint32_t s : ring)
                UnknownStack(s);
    }
    /// Result cells in order.
    static std::vector<Cell> CellsOf(const Mapper& m)
    {
        std::vector<Cell> out;
        for (const auto& r : m.Results())
            out.push_back(r.cell);
        return out;
    }

    Objects::Component::VehicleBase chassis;
    Mapper mapper;
};

TEST_F(MapperTest, ADangerousStartOrABudgetOf0GivesNothing)
{
    FlatDisc(centre, 4, 0, Voxel::Road);
    auto v = Unit(Cell{centre, 0});
    mapper.Map(v, v->location, 0, true);
    EXPECT_TRUE(mapper.Results().empty());
    EXPECT_EQ(mapper.Visited().size(), 1u); // the start, expanded with nothing pushed

    auto artillery = Make(Cell{Rings(centre, 2)[2].front(), 0}, Parts().hoverbase, Parts().artillery, enemy);
    artillery->UpdateSystem();
    Objects::vehicles.push_back(artillery);
    ASSERT_TRUE(AI::IsCellDangerous(v->location));
    mapper.Map(v, v->location, 1000, true);
    EXPECT_TRUE(mapper.Results().empty());
    EXPECT_TRUE(mapper.Visited().empty());
}

TEST_F(MapperTest, ANeighbourReachedAtTheBudgetKeepsItsCostButIsNotListed)
{
    FlatDisc(centre, 3, 0, Voxel::Road);
    auto v = Unit(Cell{centre, 0});
    const Cell n{Beside(centre), 0};
    mapper.Map(v, v->location, 2, true); // every step costs 2
    EXPECT_TRUE(mapper.Results().empty());
    EXPECT_EQ(mapper.NodeOf(n).cost, 2u);
    EXPECT_EQ(mapper.NodeOf(n).resultIndex, -1);

    mapper.Map(v, v->location, 3, true);
    EXPECT_EQ(mapper.Results().size(), Rings(centre, 1)[1].size());
    for (const auto& r : mapper.Results()) {
        EXPECT_EQ(r.cost, 2u);
        EXPECT_EQ(r.parent, -1);
        EXPECT_EQ(r.spare, -1);
    }
}

TEST_F(MapperTest, ClimbingOntoADearerCellAddsOneAndSteppingBackOnlyTheDearerCost)
{
    // A on paved ground (cost 3), B one layer up on a granite centre column with Clear around
    // it (cost 5).
    chassis.movementCost[0] = 3;
    UnknownAround(3);
    const std::uint32_t a = centre;
    const std::uint32_t b = Beside(centre);
    FlatStack(a, 0, Voxel::Road);
    FlatStack(b, 0, Voxel::Road);
    Centre(b, 0).content = Voxel::Granite;

    auto v = Unit(Cell{a, 0});
    mapper.Map(v, Cell{a, 0}, 100, true);
    ASSERT_EQ(CellsOf(mapper), (std::vector<Cell>{Cell{b, 1}}));
    EXPECT_EQ(mapper.Results()[0].cost, 6u); // 1 + max(3, 5)

    mapper.Map(v, Cell{b, 1}, 100, true);
    ASSERT_EQ(CellsOf(mapper), (std::vector<Cell>{Cell{a, 0}}));
    EXPECT_EQ(mapper.Results()[0].cost, 5u); // 0 + max(5, 3)
}

TEST_F(MapperTest, ASmallTerrainFloodsInTheHandComputedOrder)
{
    // The start, its ring of neighbours and one stack X of the second ring, all paved (cost 2);
    // everything else unknown.
    UnknownAround(3);
    const std::uint32_t x = Rings(centre, 2)[2].front();
    FlatStack(centre, 0, Voxel::Road);
    const BaseGrid::TNeighbors& around = Grid::CoarseNeighbors(centre);
    for (std::uint8_t k = 0; k < around.count; ++k)
        FlatStack(around.cell[k], 0, Voxel::Road);
    FlatStack(x, 0, Voxel::Road);

    auto v = Unit(Cell{centre, 0});
    mapper.Map(v, v->location, 100, true);

    // The neighbours are pushed in record order at equal cost 2 and taken last pushed first;
    // X (cost 4) comes from the first of its neighbours taken, and the later ones reach it at
    // the same cost, which changes nothing.
    std::vector<Mapper::TReachableNode> expected;
    std::int64_t xParent = -1;
    for (int k = around.count - 1; k >= 0; --k) {
        const std::uint32_t n = around.cell[k];
        if (xParent == -1 && Adjacent(n, x))
            xParent = static_cast<std::int64_t>(expected.size());
        expected.push_back({Cell{n, 0}, 2, -1, -1});
    }
    ASSERT_NE(xParent, -1);
    expected.push_back({Cell{x, 0}, 4, -1, xParent});

    ASSERT_EQ(mapper.Results().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(mapper.Results()[i].cell, expected[i].cell) << i;
        EXPECT_EQ(mapper.Results()[i].cost, expected[i].cost) << i;
        EXPECT_EQ(mapper.Results()[i].parent, expected[i].parent) << i;
    }
    const std::vector<Cell> path = mapper.PathTo(static_cast<std::int64_t>(expected.size() - 1));
    ASSERT_EQ(path.size(), 2u);
    EXPECT_EQ(path[0], expected[static_cast<std::size_t>(xParent)].cell);
    EXPECT_EQ(path[1], (Cell{x, 0}));
}

TEST_F(MapperTest, AFloodExpandsAtMost1998Entries)
{
    FlatDisc(centre, 30, 0, Voxel::Road);
    auto v = Unit(Cell{centre, 0});
    mapper.Map(v, v->location, 0xFFFFFFFF, true);
    EXPECT_EQ(mapper.Visited().size(), Mapper::maxExpansions);
    EXPECT_EQ(mapper.Results().size(), Mapper::maxExpansions - 1); // all but the start
}

TEST_F(MapperTest, UnknownGroundAndDeepDropsAreLeftOutWhenAsked)
{
    FlatDisc(centre, 3, 0, Voxel::Road);
    const auto ring1 = Rings(centre, 1)[1];
    const std::uint32_t unknownGround = ring1[0];
    const std::uint32_t deep = ring1[3];
    Centre(unknownGround, -1).content = Voxel::Unknown;
    FlatStack(deep, -2, Voxel::Road); // its floor two layers down
    auto v = Unit(Cell{centre, 0}, &Parts().heavyBase);
    auto listed = [&](const Cell& c) {
        for (const auto& r : mapper.Results())
            if (r.cell == c)
                return true;
        return false;
    };
    const struct {
        bool assumeUnknown;
        bool limitDrop;
        bool unknownReached;
        bool deepReached;
    } cases[] = {{true, false, true, true}, {false, false, false, true}, {true, true, true, false}};
    for (const auto& c : cases) {
        Objects::assumeUnknownPassable = c.assumeUnknown;
        mapper.Map(v, v->location, 100, c.limitDrop);
        EXPECT_EQ(listed(Cell{unknownGround, 0}), c.unknownReached) << c.assumeUnknown << c.limitDrop;
        EXPECT_EQ(listed(Cell{deep, -2}), c.deepReached) << c.assumeUnknown << c.limitDrop;
    }
}

TEST_F(MapperTest, TheGenerationStampResetGivesTheResultsOfTheFullRewrite)
{
    // Uneven ground of four kinds, a foreign gun over part of it, and floods from several
    // starts one after the other through the same two mappers.
    std::uint32_t seed = 4711;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    const Grid::Content kinds[] = {Voxel::Road, Voxel::Granite, Voxel::Sand, Voxel::Water};
    const auto rings = Rings(centre, 14);
    for (const auto& ring : rings)
        for (std::uint32_t s : ring)
            FlatStack(s, static_cast<int>(next() % 2), kinds[next() % 4]);
    auto gun = Make(Cell{rings[6].front(), 2}, Parts().hoverbase, Parts().artillery, enemy);
    gun->UpdateSystem();
    Objects::vehicles.push_back(gun);

    Mapper stamped;
    Mapper rewritten;
    rewritten.reset = Mapper::Reset::FullRewrite;
    std::size_t listed = 0;
    for (int i = 0; i < 6; ++i) {
        const std::uint32_t s = rings[static_cast<std::size_t>(i * 2)].back();
        std::int32_t layer = 0;
        while (!Grid::world.IsClear(Cell{s, layer}))
            ++layer;
        auto v = Unit(Cell{s, layer}, &Parts().heavyBase);
        const std::uint32_t budget = 30 + 20 * static_cast<std::uint32_t>(i);
        stamped.Map(v, v->location, budget, i % 2 == 0);
        rewritten.Map(v, v->location, budget, i % 2 == 0);
        ASSERT_EQ(stamped.Visited(), rewritten.Visited()) << i;
        ASSERT_EQ(stamped.Results().size(), rewritten.Results().size()) << i;
        for (std::size_t k = 0; k < stamped.Results().size(); ++k) {
            EXPECT_EQ(stamped.Results()[k].cell, rewritten.Results()[k].cell);
            EXPECT_EQ(stamped.Results()[k].cost, rewritten.Results()[k].cost);
            EXPECT_EQ(stamped.Results()[k].parent, rewritten.Results()[k].parent);
        }
        listed += stamped.Results().size();
    }
    EXPECT_GT(listed, 100u);
}

} // namespace
