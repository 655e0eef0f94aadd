// Tests of the route search's planning forms that the client's player control and flood use:
// the search past the pop limit with its long-route answer, the unknown-ground switch and the
// drop limit of the move options, each against the plain form it must leave unchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "shared/objects/routeSearch.h"
#include "tests/shared/objects/routeScene.h"

namespace {

using Objects::Cell;
using Objects::RoutePath;
using Voxel = Grid::CellStack::CompactCell;

class PlanningFormsTest : public ObjectsTest::RouteScene {
protected:
    ~PlanningFormsTest() override { Objects::assumeUnknownPassable = true; }
    std::shared_ptr<Objects::Vehicle> Unit(const Cell& at) { return Make(at, Parts().heavyBase, Parts().cannon); }
};

TEST_F(PlanningFormsTest, PastThePopLimitAFarGoalIsFoundAndReportedLong)
{
    FlatDisc(centre, 30, 0);
    auto v = Unit(Cell{centre, 0});
    const Cell far{Rings(centre, 30)[30].front(), 0};
    const Cell near{Rings(centre, 3)[3].front(), 0};

    RoutePath plain;
    EXPECT_FALSE(Objects::AppendBestPath(v, v->location, far, plain));
    bool longRoute = false;
    RoutePath unlimited;
    ASSERT_TRUE(Objects::AppendBestPath(v, v->location, far, unlimited, false, longRoute));
    EXPECT_TRUE(longRoute);
    EXPECT_EQ(unlimited.Count(), 30u);
    EXPECT_GT(Objects::LastSearchPops(), 2000u);
    // The limited form of the new call is the plain call.
    RoutePath limited;
    EXPECT_FALSE(Objects::AppendBestPath(v, v->location, far, limited, true, longRoute));
    EXPECT_EQ(limited.Count(), 0u);

    // A near goal: the same route either way, not long.
    plain.Clear();
    unlimited.Clear();
    ASSERT_TRUE(Objects::AppendBestPath(v, v->location, near, plain));
    ASSERT_TRUE(Objects::AppendBestPath(v, v->location, near, unlimited, false, longRoute));
    EXPECT_FALSE(longRoute);
    ASSERT_EQ(plain.Count(), unlimited.Count());
    for (std::uint64_t i = 0; i < plain.Count(); ++i) {
        EXPECT_EQ(plain[i].cell, unlimited[i].cell);
        EXPECT_EQ(plain[i].cost, unlimited[i].cost);
    }
}

TEST_F(PlanningFormsTest, UnknownGroundStandsOnlyWhileTheSwitchIsSet)
{
    FlatDisc(centre, 3, 0);
    const std::uint32_t s = Beside(centre);
    Centre(s, -1).content = Voxel::Unknown;
    auto v = Unit(Cell{centre, 0});
    EXPECT_TRUE(Objects::CanVehicleStandAt(Grid::world, v, Cell{s, 0}, false));
    Objects::assumeUnknownPassable = false;
    EXPECT_FALSE(Objects::CanVehicleStandAt(Grid::world, v, Cell{s, 0}, false));
    EXPECT_TRUE(Objects::CanVehicleStandAt(Grid::world, v, Cell{Beside(centre, 2), 0}, false));
}

TEST_F(PlanningFormsTest, TheDropLimitKeepsStepsDownWithinTheClimb)
{
    FlatDisc(centre, 3, 0);
    const std::uint32_t deep = Beside(centre, 1);
    FlatStack(deep, -2); // two layers down: the Heavy Base may drop 2, climbs 1
    auto v = Unit(Cell{centre, 0});
    const auto has = [](const Objects::MoveOptions& o, const Cell& c) {
        for (std::uint32_t k = 0; k < o.count; ++k)
            if (o.cells[k] == c)
                return true;
        return false;
    };
    Objects::MoveOptions plain;
    Objects::MoveOptions limited;
    Objects::GatherMoveOptions(Grid::world, v, v->location, plain, Cell::Invalid, false, false);
    Objects::GatherMoveOptions(Grid::world, v, v->location, limited, Cell::Invalid, false, false, true);
    EXPECT_TRUE(has(plain, Cell{deep, -2}));
    EXPECT_FALSE(has(limited, Cell{deep, -2}));
    EXPECT_EQ(limited.count + 1, plain.count);
}

} // namespace
