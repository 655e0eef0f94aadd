// Tests of grid start-up: the fine-to-coarse map, the plane values, the stores and the registry.
#include "shared/sphereGrid/startup.h"

#include <cmath>

#include <gtest/gtest.h>

#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/resource.h"
#include "shared/sphereGrid/world_data.h"
#include "startup_fixture.h"

namespace {

// Marks an unused owner slot in highToLow: a second of this value means the fine cell has one
// coarse owner only. As an index it lies far outside both grids, so a second owner is compared
// with it before it goes to Centre.
constexpr std::uint32_t none = 0xFFFFFFFFu;

// Grids, map and stores are globals shared by these tests, so start-up runs once for the suite and
// a test that changes a store has to put back what a later start-up would keep.
class GridStartup : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartupTest::EnsureStarted(); }
};

/// True when fine cell n is a fine neighbour of fine cell c.
bool Touches(std::uint32_t c, std::uint32_t n)
{
    // The scan is bounded by count, not by six, because a corner cell has only five neighbours.
    const BaseGrid::TNeighbors& around = StartupTest::Neighbours(c);
    for (int k = 0; k < around.count; ++k)
        if (around.cell[k] == n)
            return true;
    return false;
}

// Both arguments are coarse indices; a fine index would name an unrelated cell or run past the
// 10892 coarse ones.
bool IsCoarseNeighbour(std::uint32_t a, std::uint32_t b)
{
    const BaseGrid::TNeighbors& around = StartupTest::CoarseNeighbours(a);
    for (int k = 0; k < around.count; ++k)
        if (around.cell[k] == b)
            return true;
    return false;
}

// Coarse cell 0 has five neighbours, so its centre is ringed by five shared fine cells. Owners are
// stored in ascending order, which is why 0 must come first in each of them.
TEST_F(GridStartup, CornerCellZeroAndItsFineNeighbours)
{
    EXPECT_EQ(Grid::highToLow[0].first, 0u);
    EXPECT_EQ(Grid::highToLow[0].second, none);
    const BaseGrid::TNeighbors& fine = StartupTest::Neighbours(StartupTest::Centre(0));
    ASSERT_EQ(fine.count, 5);
    for (int k = 0; k < 5; ++k) {
        const Grid::THighToLowCell& r = Grid::highToLow[fine.cell[k]];
        EXPECT_EQ(r.first, 0u) << "slot " << k;
        // The coarse cell at the far side: a coarse neighbour of 0 whose centre touches the cell.
        ASSERT_NE(r.second, none) << "slot " << k;
        EXPECT_TRUE(IsCoarseNeighbour(0, r.second)) << "slot " << k;
        EXPECT_TRUE(Touches(StartupTest::Centre(r.second), fine.cell[k])) << "slot " << k;
    }
}

// Each coarse cell has one centre, so the single-owner cells must number 10892, and the other
// 43562 - 10892 = 32670 fine cells are shared by two.
TEST_F(GridStartup, EveryFineCellBelongsToOneOrTwoCoarseCells)
{
    ASSERT_EQ(Grid::highToLow.Count(), StartupTest::fineCells);
    std::uint32_t singles = 0;
    for (std::uint32_t c = 0; c < StartupTest::fineCells; ++c) {
        const Grid::THighToLowCell& r = Grid::highToLow[c];
        // Stops the test at an unowned cell, since Centre below would otherwise index the coarse
        // grid with the marker.
        ASSERT_NE(r.first, none) << "fine cell " << c;
        if (r.second == none) {
            ++singles;
            EXPECT_EQ(StartupTest::Centre(r.first), c) << "a single owner is the centre";
        } else {
            EXPECT_LT(r.first, r.second) << "fine cell " << c;
        }
    }
    EXPECT_EQ(singles, 10892u);
}

// A shared cell lies between two neighbouring coarse cells and touches both centres.
TEST_F(GridStartup, SharedCellsLieBetweenTheirTwoCoarseCells)
{
    for (std::uint32_t c = 0; c < StartupTest::fineCells; ++c) {
        const Grid::THighToLowCell& r = Grid::highToLow[c];
        if (r.second == none)
            continue;
        ASSERT_TRUE(IsCoarseNeighbour(r.first, r.second)) << "fine cell " << c;
        ASSERT_TRUE(Touches(StartupTest::Centre(r.first), c)) << "fine cell " << c;
        ASSERT_TRUE(Touches(StartupTest::Centre(r.second), c)) << "fine cell " << c;
    }
}

// For a shared cell the w values tell on which side of the dividing plane a corner lies; a centre
// has no such plane and carries -1 throughout.
TEST_F(GridStartup, PlaneValuesDivideEverySharedCell)
{
    for (std::uint32_t c = 0; c < StartupTest::fineCells; ++c) {
        const BaseGrid::TNetCell& r = Grid::high.cells[c];
        const Grid::THighToLowCell& owners = Grid::highToLow[c];
        if (owners.second == none) {
            EXPECT_EQ(r.direction.w, -1.0f) << "centre " << c;
            for (int j = 0; j < r.cornerCount; ++j)
                EXPECT_EQ(r.corners[j].w, -1.0f) << "centre " << c;
            continue;
        }
        // The plane passes through the cell's centre (nearly) and splits its corners: those
        // towards the coarse centre that visited it first on one side, the others opposite.
        ASSERT_EQ(r.cornerCount, 6) << "shared cell " << c;
        EXPECT_LT(std::fabs(r.direction.w), 0.5f) << "shared cell " << c;
        const std::uint32_t h = StartupTest::Centre(owners.first);
        const BaseGrid::TNeighbors& of = StartupTest::Neighbours(c);
        // Finds the slot of the first owner's centre in the neighbour ring. The k < 6 test comes
        // first so that slot 6 is not read, and k stays 6 when nothing matches.
        int k = 0;
        while (k < 6 && of.cell[k] != h)
            ++k;
        ASSERT_LT(k, 6) << "shared cell " << c << " is not beside its first owner's centre";
        // Corners k and k + 5 bound the side towards neighbour k, so the plane runs through
        // corners k + 1 and k + 4. With k = 4 the near corners are 4 and 3, the zero ones 5 and 2,
        // and the far ones 0 and 1.
        EXPECT_NEAR(r.corners[(k + 1) % 6].w, 0.0f, 1e-3f) << "shared cell " << c;
        EXPECT_NEAR(r.corners[(k + 4) % 6].w, 0.0f, 1e-3f) << "shared cell " << c;
        const float near1 = r.corners[k].w, near2 = r.corners[(k + 5) % 6].w;
        const float far1 = r.corners[(k + 2) % 6].w, far2 = r.corners[(k + 3) % 6].w;
        // Products compare signs without fixing which side is positive. Together the three put
        // both near corners on one side and both far corners on the other, and rule out zero for
        // all four.
        EXPECT_GT(near1 * near2, 0.0f) << "shared cell " << c;
        EXPECT_GT(far1 * far2, 0.0f) << "shared cell " << c;
        EXPECT_LT(near1 * far1, 0.0f) << "shared cell " << c;
    }
}

// A repeated start-up (as tests do) rebuilds the same state and empties the stores.
TEST_F(GridStartup, StoresEmptiedAndResourcesRegisteredOnce)
{
    // Dirties an ordinary voxel and the very last one, cell 43561 at layer index 31, so a clearing
    // loop that ends too early is noticed.
    Grid::world[7][3] = Grid::CellStack::CompactCell{5, Grid::Content::Rock, 2};
    Grid::discovery[43561][31] = Grid::CellStack::CompactCell{0, Grid::Content::Lava, 1};
    // Copied by value, because a reference would show the rebuilt entry and compare it with
    // itself.
    const Grid::THighToLowCell corner = Grid::highToLow[0];
    // Called directly: EnsureStarted has already run and would do nothing a second time.
    Grid::Create0();
    EXPECT_EQ(Grid::highToLow[0].first, corner.first);
    EXPECT_EQ(Grid::highToLow[0].second, corner.second);
    for (const Grid::WorldData* store : {&Grid::world, &Grid::discovery}) {
        ASSERT_EQ(store->Count(), StartupTest::fineCells);
        for (std::uint32_t c = 0; c < StartupTest::fineCells; ++c)
            for (int l = 0; l < Grid::CellStack::Range; ++l) {
                ASSERT_EQ((*store)[c][l].content, 0) << "cell " << c << " layer index " << l;
                ASSERT_EQ((*store)[c][l].structureCount, 0) << "cell " << c << " layer index " << l;
            }
    }
    EXPECT_EQ(Grid::world[7][3].kelmiteFaction, 5) << "Kelmite bytes are kept";

    // Start-up has run at least twice by now, so a count of 3 shows that registration does not
    // append duplicates.
    ASSERT_EQ(Grid::resources.Count(), 3u);
    // Rows follow registration order. The last type is 3, not 2, so a resource's type can't be
    // taken from its position.
    const struct {
        const char* name;
        char code;
        float r, g, b;
        std::uint64_t type;
    } want[] = {{"Fuel", ';', 0.1f, 1.0f, 0.1f, 0}, {"Minerals", '<', 0.9f, 0.9f, 0.9f, 1},
                {"Uranium", '=', 1.0f, 1.0f, 0.1f, 3}};
    for (int i = 0; i < 3; ++i) {
        const Grid::Resource& r = Grid::resources[i];
        EXPECT_TRUE(r.name == want[i].name) << i;
        EXPECT_EQ(r.code, want[i].code);
        EXPECT_EQ(r.colour[0], want[i].r);
        EXPECT_EQ(r.colour[1], want[i].g);
        EXPECT_EQ(r.colour[2], want[i].b);
        EXPECT_EQ(r.resourceType, want[i].type);
    }
    // Start-up keeps this byte, so it has to be cleared by hand or it would stay set for whatever
    // runs next.
    Grid::world[7][3].kelmiteFaction = 0;
}

} // namespace
