// Tests of the process-wide setups: family state and ranges, shell boxes, kept and released
// mesh vertices, and the coarse distance.
#include "shared/sphereGrid/grid_setups.h"

#include <gtest/gtest.h>

#include "tests/shared/sphereGrid/created_setups.h"

namespace {

/// True when every family of both setups is pending with change time 0.
bool AllPendingAtTimeZero()
{
    for (unsigned f = 0; f < BaseGrid::NumFamilies; ++f)
        if (Grid::Setup<5>::families[f].deltaPending != 1 || Grid::Setup<6>::families[f].deltaPending != 1 ||
            Grid::Setup<5>::families[f].changeTime != 0.0f || Grid::Setup<6>::families[f].changeTime != 0.0f)
            return false;
    return true;
}

// Taken before main, before any test can record a change (the states need no construction).
const bool pendingBeforeMain = AllPendingAtTimeZero();

TEST(GridSetups, FamiliesStartPendingAndMarkingSetsBothSetups)
{
    EXPECT_TRUE(pendingBeforeMain);
    Grid::Setup<5>::families[7].deltaPending = 0; // as the world-delta sender leaves a sent family
    Grid::Setup<6>::families[7].deltaPending = 0;
    Grid::MarkFamilyChanged(7, 2.5f);
    EXPECT_EQ(Grid::Setup<5>::families[7].deltaPending, 1);
    EXPECT_EQ(Grid::Setup<6>::families[7].deltaPending, 1);
    EXPECT_EQ(Grid::Setup<5>::families[7].changeTime, 2.5f);
    EXPECT_EQ(Grid::Setup<6>::families[7].changeTime, 2.5f);
    EXPECT_EQ(Grid::Setup<6>::families[8].changeTime, 0.0f);
    Grid::MarkFamilyChanged(7, 0.0f);
}

TEST(GridSetups, FamilyRangesAgreeWithTheCellRecords)
{
    TestGrids::CreateSetups();
    EXPECT_EQ(Grid::Setup<6>::FamilyFirstCell(0), 0u);
    EXPECT_EQ(Grid::Setup<6>::FamilyCellCount(0), 1962u);
    EXPECT_EQ(Grid::Setup<6>::FamilyFirstCell(1), 1962u);
    EXPECT_EQ(Grid::Setup<6>::FamilyFirstCell(40), 1962u + 39 * 1040);
    EXPECT_EQ(Grid::Setup<6>::FamilyCellCount(40), 1040u);
    EXPECT_EQ(Grid::Setup<5>::FamilyCellCount(0), 972u);
    EXPECT_EQ(Grid::Setup<5>::FamilyFirstCell(2), 972u + 248);
    EXPECT_EQ(Grid::Setup<5>::FamilyCellCount(3), 248u);
    EXPECT_EQ(Grid::Setup<5>::FamilyFirstCell(40) + Grid::Setup<5>::FamilyCellCount(40), 10892u);
    EXPECT_EQ(Grid::Setup<6>::FamilyFirstCell(40) + Grid::Setup<6>::FamilyCellCount(40), 43562u);
    auto check = [](const auto& grid, auto first, auto count) {
        for (std::uint32_t f = 0; f < BaseGrid::NumFamilies; ++f)
            for (std::uint32_t c = first(f); c < first(f) + count(f); ++c)
                ASSERT_EQ(grid.GetCell(c).family, f) << c;
    };
    check(Grid::Setup<5>::grid, Grid::Setup<5>::FamilyFirstCell, Grid::Setup<5>::FamilyCellCount);
    check(Grid::Setup<6>::grid, Grid::Setup<6>::FamilyFirstCell, Grid::Setup<6>::FamilyCellCount);
}

TEST(GridSetups, CreateFillsTheCellMapsAndReleasesOnlyTheFineMesh)
{
    TestGrids::CreateSetups();
    EXPECT_EQ(Grid::low.cells.Count(), 10892u);
    EXPECT_EQ(Grid::high.cells.Count(), 43562u);
    EXPECT_EQ(Grid::Setup<5>::vertices.Count(), 32672u);
    EXPECT_EQ(Grid::Setup<6>::vertices.Count(), 0u);
    EXPECT_EQ(Grid::low.cells[972].direction.xyz(), Grid::Setup<5>::grid.GetCell(972).position);
    // The fine-to-coarse map is filled by the start-up sequence, not by Create: an earlier test
    // may have run start-up, so Create runs again here over an emptied map, which is put back.
    const Array<Grid::THighToLowCell, Strategy::Primitive> kept = Grid::highToLow;
    Grid::highToLow = Array<Grid::THighToLowCell, Strategy::Primitive>();
    Grid::Setup<5>::Create();
    EXPECT_TRUE(Grid::highToLow.IsEmpty());
    Grid::highToLow = kept;
    Grid::THighToLowCell fresh;
    EXPECT_EQ(fresh.first, 0xFFFFFFFFu);
    EXPECT_EQ(fresh.second, 0xFFFFFFFFu);
}

template <class S> class ShellBoxes : public ::testing::Test {};
using BothSetups = ::testing::Types<Grid::Setup<5>, Grid::Setup<6>>;
TYPED_TEST_SUITE(ShellBoxes, BothSetups);

TYPED_TEST(ShellBoxes, HoldEveryCornerOfTheirFamilyBetweenBothShellRadii)
{
    TestGrids::CreateSetups();
    auto inside = [](const Grid::TFamilyBox& b, const Math::TVec3<float>& p) {
        return p.x >= b.minX && p.x <= b.maxX && p.y >= b.minY && p.y <= b.maxY && p.z >= b.minZ && p.z <= b.maxZ;
    };
    for (const BaseGrid::TNetCell& r : TypeParam::NetCells().cells) {
        const Grid::TFamilyBox& box = TypeParam::shellBoxes[TypeParam::grid.GetCell(r.cell).family];
        for (float radius : {28.8f, 40.0f, 51.2f}) {
            ASSERT_TRUE(inside(box, r.direction.xyz() * radius)) << r.cell;
            for (std::uint8_t k = 0; k < r.cornerCount; ++k)
                ASSERT_TRUE(inside(box, r.corners[k].xyz() * radius)) << r.cell << " corner " << int(k);
        }
    }
    // Boxes are tight: every face of a family's box is reached by one of its points.
    const Grid::TFamilyBox& b0 = TypeParam::shellBoxes[0];
    EXPECT_FLOAT_EQ(b0.maxY, 51.2f); // the north pole is in family 0
    EXPECT_FLOAT_EQ(b0.minY, -51.2f);
}

TEST(GridSetups, QuadraticGeometricDistance)
{
    TestGrids::CreateSetups();
    using Id = GridSetup<5>::CellIdI;
    EXPECT_EQ(Grid::GetQuadraticGeometricDistance(Id{1467, 3}, Id{1467, 3}), 0.0f);
    EXPECT_NEAR(Grid::GetQuadraticGeometricDistance(Id{972, 0}, Id{972, 1}), 0.49f, 1e-4f);
    EXPECT_NEAR(Grid::GetQuadraticGeometricDistance(Id{0, 0}, Id{11, 0}), 6400.0f, 1e-2f); // the two poles
}

TEST(GridSetupsDeathTest, DistanceOutsideTheCoarseGridIsFatal)
{
    TestGrids::CreateSetups();
    using Id = GridSetup<5>::CellIdI;
    EXPECT_DEATH(Grid::GetQuadraticGeometricDistance(Id{10892, 0}, Id{0, 0}),
                 "\\(a.stackID\\)<\\(low.cells.Count\\(\\)\\) \\(with a.stackID='10892' and low.cells.Count\\(\\)='10892'\\)");
    EXPECT_DEATH(Grid::GetQuadraticGeometricDistance(Id{0, 0}, Id{20000, 0}), "\\(b.stackID\\)<\\(low.cells.Count\\(\\)\\)");
}

TEST(GridSetups, MarkCellFamiliesFlagsTheCellAndItsNeighbours)
{
    TestGrids::CreateSetups();
    std::uint8_t flags[BaseGrid::NumFamilies] = {};
    Grid::MarkCellFamilies(flags, 1962); // face 0's first node: beside edge cells (family 0)
    std::uint8_t expected[BaseGrid::NumFamilies] = {};
    expected[0] = expected[1] = 1;
    for (unsigned f = 0; f < BaseGrid::NumFamilies; ++f)
        EXPECT_EQ(flags[f], expected[f]) << f;
    const std::uint32_t split = Grid::Setup<6>::FamilyFirstCell(2); // first cell of face 0's second half
    Grid::MarkCellFamilies(flags, split);
    EXPECT_EQ(flags[2], 1);
}

} // namespace
