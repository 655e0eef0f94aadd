// Tests of the direct path (band of layers, the vertical penalty) and of the construction path
// (horizontal building, solid goals, the first step down, stacks entered once, the estimate).
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>

#include "include/math/vector.h"
#include "shared/objects/paths.h"
#include "tests/shared/objects/routeScene.h"

namespace {

using Objects::Cell;
using Objects::CellPath;
using Objects::RoutePath;

class PathsTest : public ObjectsTest::RouteScene {
protected:
    PathsTest()
    {
        rings = Rings(centre, 5);
        FlatDisc(centre, 5, 0);
    }
    std::shared_ptr<Objects::Vehicle> Worker(const Cell& at) { return Make(at, Parts().heavyBase, Parts().terraformer); }

    std::vector<std::vector<std::uint32_t>> rings;
};

TEST_F(PathsTest, ADirectClimbGoesStraightUpUnlessVerticalStepsArePenalized)
{
    const std::uint32_t s = centre;
    RoutePath path;
    ASSERT_TRUE(Objects::AppendShortestDirectPath(Cell{s, 2}, Cell{s, 5}, path, false));
    ASSERT_EQ(path.Count(), 3u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(path[static_cast<std::uint64_t>(k)].cell, (Cell{s, 3 + k}));
        EXPECT_EQ(path[static_cast<std::uint64_t>(k)].cost, 1);
    }

    // Penalized: never two steps up in a row, the goal entered sideways. The node table keeps
    // one parent per node, so the first way found to a cell decides whether the next step up
    // from it is a second one in a row; from the straight first step up the search needs seven
    // single steps.
    path.Clear();
    ASSERT_TRUE(Objects::AppendShortestDirectPath(Cell{s, 2}, Cell{s, 5}, path, true));
    ASSERT_EQ(path.Count(), 7u);
    Cell at{s, 2};
    bool previousUp = false;
    for (const Objects::PathNode& p : path) {
        EXPECT_EQ(p.cost, 1);
        const bool up = p.cell.height > at.height;
        EXPECT_FALSE(up && previousUp) << p.cell.ToString().c_str();
        EXPECT_GE(p.cell.height, 2);
        EXPECT_LE(p.cell.height, 5);
        previousUp = up;
        at = p.cell;
    }
    EXPECT_EQ(at, (Cell{s, 5}));
    EXPECT_NE(path[5].cell.stackID, s); // entered from beside, at the goal's layer
    EXPECT_EQ(path[5].cell.height, 5);
}

TEST_F(PathsTest, ADirectPathOnOneLayerNeverLeavesItAndIgnoresTheTerrain)
{
    const Cell from{centre, -3}; // inside the ground: the direct path does not look
    const Cell to{rings[5][0], -3};
    RoutePath path;
    path.Append(Objects::PathNode{from, 0});
    ASSERT_TRUE(Objects::AppendShortestDirectPath(from, to, path, false));
    EXPECT_EQ(path.Count(), 1u + 5u); // the caller's node stays; five steps out to ring 5
    for (const Objects::PathNode& p : path)
        EXPECT_EQ(p.cell.height, -3);
    EXPECT_EQ(path[path.Count() - 1].cell, to);

    // Too far for 2000 pops: false, the path as it was.
    const Cell antipode{(centre + 5446) % 10892, -3};
    EXPECT_FALSE(Objects::AppendShortestDirectPath(from, antipode, path, false));
    EXPECT_EQ(path.Count(), 6u);
}

TEST_F(PathsTest, TheHeuristicIsTheLargestNeighbourAngleAndTheEstimateCountsWholeAngles)
{
    const float largest = Objects::MaxNeighbourAngle();
    ASSERT_GT(largest, 0.0f); // the set-up ran InitPathHeuristic
    bool reached = false;
    for (std::uint32_t i = 0; i < 10892; i += 7)
        for (std::uint8_t k = 0; k < Grid::CoarseNeighbors(i).count; ++k) {
            const float a = Math::AngleDegrees(Grid::CoarseDirection(i), Grid::CoarseDirection(Grid::CoarseNeighbors(i).cell[k]));
            EXPECT_LE(a, largest);
            reached = reached || a > 0.8f * largest;
        }
    EXPECT_TRUE(reached);
    EXPECT_EQ(Objects::ConstructionEstimate(centre, centre), 0u);
    for (std::uint32_t n : rings[1]) // neighbours lie within one maximum angle
        EXPECT_EQ(Objects::ConstructionEstimate(n, centre), 0u);
    for (std::uint32_t n : rings[5])
        EXPECT_GE(Objects::ConstructionEstimate(n, centre), 3u);
}

TEST_F(PathsTest, AHorizontalConstructionPathKeepsTheStartsLayer)
{
    const auto v = Worker(Cell{centre, 0});
    CellPath path;
    ASSERT_TRUE(Objects::AppendShortestConstructionPath(v, true, true, Cell{centre, 0}, Cell{rings[3][0], 4}, path));
    ASSERT_FALSE(path.IsEmpty());
    for (const Cell& c : path)
        EXPECT_EQ(c.height, 0);
    EXPECT_EQ(path.Last(), (Cell{rings[3][0], 0}));
    // The same goal's stack at the start's layer is the start itself: nothing to do.
    path.Clear();
    EXPECT_TRUE(Objects::AppendShortestConstructionPath(v, true, true, Cell{centre, 0}, Cell{centre, 7}, path));
    EXPECT_TRUE(path.IsEmpty());
}

TEST_F(PathsTest, AConstructionPathEndsBeforeASolidGoalAndAtAClearOne)
{
    const auto v = Worker(Cell{centre, 0});
    const std::uint32_t g = rings[3][0];
    CellPath toClear;
    ASSERT_TRUE(Objects::AppendShortestConstructionPath(v, false, false, Cell{centre, 0}, Cell{g, 0}, toClear));
    EXPECT_EQ(toClear.Last(), (Cell{g, 0}));
    CellPath toSolid;
    ASSERT_TRUE(Objects::AppendShortestConstructionPath(v, false, false, Cell{centre, 0}, Cell{g, -1}, toSolid));
    ASSERT_FALSE(toSolid.IsEmpty());
    EXPECT_TRUE(Adjacent(toSolid.Last().stackID, g) || toSolid.Last().stackID == g);
    EXPECT_NE(toSolid.Last(), (Cell{g, -1}));

    // A goal with no footing below it is refused at once.
    CellPath none;
    EXPECT_FALSE(Objects::AppendShortestConstructionPath(v, false, false, Cell{centre, 0}, Cell{g, 4}, none));
    EXPECT_EQ(Objects::LastSearchPops(), 0u);
    EXPECT_TRUE(none.IsEmpty());
}

TEST_F(PathsTest, OnlyTheFirstStepMayGoStraightDown)
{
    const auto v = Worker(Cell{centre, 1});
    Objects::ConstructionOptions options;
    const auto has = [&](const Cell& c) {
        for (std::uint32_t k = 0; k < options.count; ++k)
            if (options.cells[k] == c)
                return true;
        return false;
    };
    Objects::GatherConstructionOptions(Grid::world, false, false, true, v, Cell{centre, 1}, options, Cell{0, 0});
    EXPECT_TRUE(has(Cell{centre, 0}));
    Objects::GatherConstructionOptions(Grid::world, false, false, false, v, Cell{centre, 1}, options, Cell{0, 0});
    EXPECT_FALSE(has(Cell{centre, 0}));
    EXPECT_LE(options.count, 19u);

    CellPath path;
    ASSERT_TRUE(Objects::AppendShortestConstructionPath(v, false, false, Cell{centre, 1}, Cell{centre, 0}, path));
    ASSERT_EQ(path.Count(), 1u);
    EXPECT_EQ(path[0], (Cell{centre, 0}));
}

TEST_F(PathsTest, AnExpandedStackIsEnteredAgainOnlyFromItself)
{
    // A terrace to climb over on the way: the path goes up and down, and every stack it uses
    // appears in one run of consecutive cells.
    for (std::uint32_t s : rings[2])
        FlatStack(s, 1);
    const auto v = Worker(Cell{centre, 0});
    CellPath path;
    ASSERT_TRUE(
        Objects::AppendShortestConstructionPath(v, false, false, Cell{centre, 0}, Cell{rings[4][3], 0}, path));
    std::set<std::uint32_t> left{centre};
    std::uint32_t current = centre;
    for (const Cell& c : path) {
        if (c.stackID != current) {
            EXPECT_EQ(left.count(c.stackID), 0u) << "stack " << c.stackID << " entered again";
            left.insert(current);
            current = c.stackID;
        }
    }
    EXPECT_EQ(path.Last(), (Cell{rings[4][3], 0}));
}

} // namespace
