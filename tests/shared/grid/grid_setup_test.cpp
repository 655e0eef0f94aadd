// Tests of both grids' numbering: the fixed tables, the documented cells, and the invariants
// over every cell of both grids.
#include "shared/grid/grid_setup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <memory>
#include <vector>

#include "shared/grid/base_grid.h"
#include "tests/shared/grid/created_grids.h"

namespace {

using ::testing::ElementsAreArray;
using Coarse = GridSetup<5>;
using Fine = GridSetup<6>;

// Checks the numbering of the grids of exponent 5 and 6, first against literal tables and sample
// cells, then by rules tested on every cell, and last on the fatal paths. Cells are numbered
// corners first (0 to 11), then the 30 edges one after another, then the 20 faces. Nearly all
// tests read the grids that TestGrids::Created makes once and shares, so they must leave them
// unchanged. Neighbour lists are compared in order, because the slot order is part of what is
// fixed.
template <class G> std::vector<std::uint32_t> Neighbors(const G& grid, std::uint64_t cell)
{
    const BaseGrid::TNeighbors& n = grid.GetCell(cell).neighbors;
    return std::vector<std::uint32_t>(n.cell, n.cell + n.count);
}

TEST(GridSetup, CreateReportsItsProgress)
{
    // A grid of its own, because the shared one prints its progress only on the first call, which
    // another test may already have made.
    auto grid = std::make_unique<Coarse>();
    ::testing::internal::CaptureStdout();
    grid->Create();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Creating grid map for exponent 5 ...\nCreating 496/10892 cells ...\nGrid constructed\n");
    EXPECT_EQ(grid->invalidCell.position, (Math::TVec3<float>{1, 0, 0}));
    EXPECT_EQ(grid->invalidCell.neighbors.count, 0);
}

TEST(GridSetup, ConstantsOfBothGrids)
{
    // The counts follow from the layout: 12 + 30 * 32 = 972 and 972 + 20 * 496 = 10892; for the
    // fine grid 12 + 30 * 65 = 1962 and 1962 + 20 * 2080 = 43562.
    EXPECT_EQ(Coarse::CellCount, 10892u);
    EXPECT_EQ(Fine::CellCount, 43562u);
    EXPECT_EQ(Coarse::firstFaceCell, 972u);
    EXPECT_EQ(Fine::firstFaceCell, 1962u);
    EXPECT_EQ(Coarse::faceCells, 496u);
    EXPECT_EQ(Fine::faceCells, 2080u);
    EXPECT_EQ(Coarse::halfFace, 248u);
    EXPECT_EQ(Fine::halfFace, 1040u);
}

TEST(GridSetup, CornerNeighbourTables)
{
    // Each entry is the end cell of an edge that meets the corner. Coarse edge e covers cells 12 +
    // 32 * e to 12 + 32 * e + 31, so corner 0 lists the first cells of edges 3, 4, 0, 1 and 2,
    // while corner 1 starts with 43, the last cell of edge 0.
    const std::uint64_t coarse[12][5] = {
        {108, 140, 12, 44, 76},   {43, 203, 332, 364, 204}, {75, 235, 396, 428, 236},
        {268, 107, 267, 460, 492}, {556, 300, 139, 299, 524}, {588, 620, 172, 171, 331},
        {427, 395, 683, 812, 684}, {491, 459, 715, 844, 716}, {555, 523, 747, 876, 748},
        {779, 908, 780, 619, 587}, {940, 652, 363, 651, 811}, {907, 875, 843, 971, 939},
    };
    const std::uint64_t fine[12][5] = {
        {207, 272, 12, 77, 142},     {76, 401, 662, 727, 402},    {141, 466, 792, 857, 467},
        {532, 206, 531, 922, 987},   {1117, 597, 271, 596, 1052}, {1182, 1247, 337, 336, 661},
        {856, 791, 1376, 1637, 1377}, {986, 921, 1441, 1702, 1442}, {1116, 1051, 1506, 1767, 1507},
        {1571, 1832, 1572, 1246, 1181}, {1897, 1312, 726, 1311, 1636}, {1831, 1766, 1701, 1961, 1896},
    };
    const Coarse& c = TestGrids::Created<5>();
    const Fine& f = TestGrids::Created<6>();
    for (int k = 0; k < 12; ++k) {
        SCOPED_TRACE(k);
        EXPECT_THAT(c.cornerNeighbors[k], ElementsAreArray(coarse[k]));
        EXPECT_THAT(f.cornerNeighbors[k], ElementsAreArray(fine[k]));
        // The cells' own lists must repeat the table in the same order.
        EXPECT_THAT(Neighbors(c, k), ElementsAreArray(coarse[k]));
        EXPECT_THAT(Neighbors(f, k), ElementsAreArray(fine[k]));
    }
}

TEST(GridSetup, EdgeFaceTable)
{
    // (face, side) running with the edge, then against it.
    const int table[30][4] = {
        {0, 0, 4, 2},   {1, 0, 0, 2},   {2, 0, 1, 2},   {3, 0, 2, 2},   {4, 0, 3, 2},   {4, 1, 9, 0},
        {0, 1, 5, 0},   {1, 1, 6, 0},   {2, 1, 7, 0},   {3, 1, 8, 0},   {14, 0, 9, 2},  {5, 1, 14, 2},
        {10, 0, 5, 2},  {6, 1, 10, 2},  {11, 0, 6, 2},  {7, 1, 11, 2},  {12, 0, 7, 2},  {8, 1, 12, 2},
        {13, 0, 8, 2},  {9, 1, 13, 2},  {14, 1, 19, 0}, {10, 1, 15, 0}, {11, 1, 16, 0}, {12, 1, 17, 0},
        {13, 1, 18, 0}, {15, 1, 19, 2}, {16, 1, 15, 2}, {17, 1, 16, 2}, {18, 1, 17, 2}, {19, 1, 18, 2},
    };
    const Coarse& g = TestGrids::Created<5>();
    for (int e = 0; e < 30; ++e) {
        SCOPED_TRACE(e);
        const auto& r0 = g.edgeFaces[e][0];
        const auto& r1 = g.edgeFaces[e][1];
        // One of the two faces at an edge runs along it and the other against it. Either may be
        // stored first, so the flag decides which half of the row it is compared with.
        ASSERT_NE(r0.sameDirection, r1.sameDirection);
        const auto& with = r0.sameDirection ? r0 : r1;
        const auto& against = r0.sameDirection ? r1 : r0;
        EXPECT_EQ(with.face, static_cast<std::uint64_t>(table[e][0]));
        EXPECT_EQ(with.side, table[e][1]);
        EXPECT_EQ(against.face, static_cast<std::uint64_t>(table[e][2]));
        EXPECT_EQ(against.side, table[e][3]);
        // faceEdges must be the inverse of edgeFaces. Edge 0 has face 0 side 0 with it and face 4
        // side 2 against it, so those two slots must name edge 0 with flags 1 and 0. Over 30 edges
        // this reaches 60 different slots, the three sides of all 20 faces.
        EXPECT_EQ(g.faceEdges[with.face][with.side].edge, static_cast<std::uint64_t>(e));
        EXPECT_EQ(g.faceEdges[with.face][with.side].sameDirection, 1);
        EXPECT_EQ(g.faceEdges[against.face][against.side].edge, static_cast<std::uint64_t>(e));
        EXPECT_EQ(g.faceEdges[against.face][against.side].sameDirection, 0);
    }
}

struct DocumentedCell {
    std::uint32_t cell;
    std::vector<std::uint32_t> neighbors;
    int family;              // -1: not documented
    int cornerFlags;         // -1: not documented
    // Wider than a cell number, so that -1 stays distinct from every 32-bit index.
    std::int64_t higher;     // -1: not documented
};

TEST(GridSetup, DocumentedCoarseCells)
{
    // The samples sit mostly at the seams of the numbering: a corner, the first and last cell of
    // edge 0 (12 and 43), the first of edge 1 (44), the first and last cell of face 0 (972 and
    // 1467) and the last cell of the grid.
    const DocumentedCell cells[] = {
        {0, {108, 140, 12, 44, 76}, 0, 1 << 0, 0},
        {12, {13, 972, 44, 0, 140, 2956}, 0, 1 << 0, 13},
        {43, {1, 204, 1437, 42, 3451, 203}, 0, 1 << 1, 75},
        {44, {45, 1468, 76, 0, 12, 972}, 0, -1, -1},
        {972, {44, 12, 13, 973, 974, 45}, 1, -1, 1966},
        {974, {977, 46, 45, 972, 973, 976}, 1, -1, -1},
        {1001, {1000, 1009, 1010, 1002, 994, 993}, 1, -1, 2101},
        {1467, {1466, 234, 235, 75, 74, 1436}, 2, 1 << 2, 3976},
        {10891, {10890, 970, 971, 843, 842, 10860}, 40, 1 << 11, 43496},
    };
    const Coarse& g = TestGrids::Created<5>();
    for (const DocumentedCell& d : cells) {
        SCOPED_TRACE(d.cell);
        const auto& rec = g.GetCell(d.cell);
        EXPECT_THAT(Neighbors(g, d.cell), ElementsAreArray(d.neighbors));
        EXPECT_EQ(rec.family, d.family);
        if (d.cornerFlags >= 0) {
            EXPECT_EQ(rec.cornerFlags, d.cornerFlags);
        }
        // On an edge, the coarse cell at position p matches the fine cell at 2p + 1 of the same
        // edge: cell 12 (p = 0) gives 13, and cell 43 (p = 31) gives 12 + 63 = 75.
        if (d.higher >= 0) {
            EXPECT_EQ(rec.higherEquivalent, static_cast<std::uint32_t>(d.higher));
        }
    }
    EXPECT_EQ(g.GetCell(0).position, (Math::TVec3<float>{g.baseGeometry.vertices[0]}));
    EXPECT_EQ(g.GetCell(0).position.y, 1.0f);
}

// Family 0 takes all corner and edge cells and each other family half a face. 972 + 40 * 248 =
// 10892, so the sizes account for the whole coarse grid.
TEST(GridSetup, FamilySizes)
{
    auto sizes = [](const auto& grid) {
        std::vector<int> count(BaseGrid::NumFamilies, 0);
        for (std::uint64_t c = 0; c < grid.CellCount; ++c)
            ++count[grid.GetCell(c).family];
        return count;
    };
    const auto coarse = sizes(TestGrids::Created<5>());
    const auto fine = sizes(TestGrids::Created<6>());
    EXPECT_EQ(coarse[0], 972);
    EXPECT_EQ(fine[0], 1962);
    for (unsigned f = 1; f < BaseGrid::NumFamilies; ++f) {
        EXPECT_EQ(coarse[f], 248) << f;
        EXPECT_EQ(fine[f], 1040) << f;
    }
    // Families are contiguous ranges: family f >= 1 starts at first face cell + (f - 1) * T/2.
    EXPECT_EQ(Coarse::FamilyOf(971), 0);
    // The last cell of family 1 and, on the next line, the first of family 2, to catch a boundary
    // that is off by one.
    EXPECT_EQ(Coarse::FamilyOf(972 + 247), 1);
    EXPECT_EQ(Coarse::FamilyOf(972 + 248), 2);
    EXPECT_EQ(Fine::FamilyOf(1962 + 39 * 1040), 40);
}

// Bit k of cornerFlags stands for corner k. An edge cell carries the bit of the edge's start
// corner up to one position and that of its end corner from another, and the two stretches
// overlap.
TEST(GridSetup, EdgeCellCornerFlags)
{
    auto check = [](const auto& grid, std::uint32_t lastWithFirst, std::uint32_t firstWithSecond) {
        for (unsigned e = 0; e < 30; ++e) {
            const unsigned a = grid.baseGeometry.edges[2 * e];
            const unsigned b = grid.baseGeometry.edges[2 * e + 1];
            for (std::uint32_t p = 0; p < grid.edgeCells; ++p) {
                const std::uint16_t flags = grid.GetCell(12 + grid.edgeCells * e + p).cornerFlags;
                EXPECT_EQ((flags >> a) & 1, p <= lastWithFirst ? 1 : 0) << e << " " << p;
                EXPECT_EQ((flags >> b) & 1, p >= firstWithSecond ? 1 : 0) << e << " " << p;
                // No corner other than the edge's own two ends may be flagged.
                EXPECT_EQ(flags & ~((1u << a) | (1u << b)), 0u);
            }
        }
    };
    // Coarse positions 8 to 23 of 0 to 31 carry both bits, fine positions 16 to 48 of 0 to 64. The
    // limits mirror each other: 31 - 23 = 8 and 64 - 48 = 16.
    check(TestGrids::Created<5>(), 23, 8);
    check(TestGrids::Created<6>(), 48, 16);
}

TEST(GridSetup, IsolatedCorners)
{
    // The table is read through the class and not through a grid, so this call makes sure a grid
    // has been created even when the test runs alone.
    TestGrids::Created<5>();
    const std::uint8_t expected[12] = {1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0};
    EXPECT_THAT(BaseGrid::isolatedCorner, ElementsAreArray(expected));
}

TEST(GridSetup, CoarseHigherEquivalentIsTheSameFinePoint)
{
    const Coarse& c = TestGrids::Created<5>();
    const Fine& f = TestGrids::Created<6>();
    for (std::uint64_t i = 0; i < Coarse::CellCount; ++i) {
        const auto& rec = c.GetCell(i);
        // Checked before the lookup below, since GetCell ends the program on an index out of
        // range.
        ASSERT_LT(rec.higherEquivalent, Fine::CellCount) << i;
        const Math::TVec3<float> d = rec.position - f.GetCell(rec.higherEquivalent).position;
        ASSERT_LT(Math::Length(d), 1e-5f) << i << " -> " << rec.higherEquivalent;
    }
}

TEST(RequireIntersection, FirstCommonEntryInTheFirstListsOrder)
{
    const Coarse& g = TestGrids::Created<5>();
    // Cells 0 and 12 share both 140 and 44. Cell 0 lists 140 first and cell 12 lists 44 first, so
    // swapping the arguments changes the answer.
    EXPECT_EQ(BaseGrid::RequireIntersection(g.GetCell(0).neighbors, g.GetCell(12).neighbors), 140u);
    EXPECT_EQ(BaseGrid::RequireIntersection(g.GetCell(12).neighbors, g.GetCell(0).neighbors), 44u);
}

// ---------------------------------------------------------------- invariants over every cell

template <class G> class EveryCell : public ::testing::Test {
protected:
    static const G& Grid() { return TestGrids::Created<G::exponent>(); }
};
using BothGrids = ::testing::Types<Coarse, Fine>;
// Runs every TYPED_TEST below once for each grid.
TYPED_TEST_SUITE(EveryCell, BothGrids);

// Walks each cell's list as a ring. Every neighbour must list the cell in return and also list the
// next neighbour, with the last slot followed by slot 0, and each such pair must turn
// counter-clockwise.
TYPED_TEST(EveryCell, NeighbourListsAreSymmetricCyclicAndCounterClockwise)
{
    const TypeParam& g = this->Grid();
    auto lists = [&](std::uint32_t a, std::uint32_t b) {
        const auto& n = g.GetCell(a).neighbors;
        for (int k = 0; k < n.count; ++k)
            if (n.cell[k] == b)
                return true;
        return false;
    };
    int failures = 0;
    // Stops after the cell that brings the failures to ten, so that a broken grid does not flood
    // the log.
    for (std::uint32_t c = 0; c < TypeParam::CellCount && failures < 10; ++c) {
        const auto& rec = g.GetCell(c);
        const int count = rec.neighbors.count;
        // The 12 corners have five neighbours, all other cells six.
        const bool ok = count == (c < 12 ? 5 : 6);
        EXPECT_TRUE(ok) << c << " has " << count;
        failures += !ok;
        const Math::TVec3<float> p = rec.position;
        for (int k = 0; k < count; ++k) {
            const std::uint32_t n = rec.neighbors.cell[k];
            const std::uint32_t next = rec.neighbors.cell[(k + 1) % count];
            // The range checks come first: lists() calls GetCell, which would abort the test
            // program on a bad index.
            const bool good = n < TypeParam::CellCount && next < TypeParam::CellCount && n != c &&
                              lists(n, c) && lists(n, next) &&
                              // counter-clockwise seen from outside: (n - p) x (next - p) points outwards
                              Math::Dot(Math::Cross(g.GetCell(n).position - p, g.GetCell(next).position - p), p) > 0;
            EXPECT_TRUE(good) << "cell " << c << " slot " << k;
            failures += !good;
        }
        // Face cells are the mean of two points on the sphere, not normalised again.
        const bool unit = std::fabs(Math::Length(p) - 1.0f) < (c < TypeParam::firstFaceCell ? 1e-6f : 5e-4f);
        EXPECT_TRUE(unit) << c;
        failures += !unit;
    }
}

TYPED_TEST(EveryCell, EdgeSlotZeroPointsAlongTheEdgeAndInnerSlotZeroIsTheLeftNode)
{
    const TypeParam& g = this->Grid();
    for (std::uint32_t e = 0; e < 30; ++e) {
        // Leaves out the edge's last cell, whose slot 0 is the end corner and not c + 1. On coarse
        // edge 0, cells 12 to 42 point to the next number and cell 43 points to corner 1.
        for (std::uint32_t p = 0; p + 1 < TypeParam::edgeCells; ++p) {
            const std::uint32_t c = 12 + TypeParam::edgeCells * e + p;
            ASSERT_EQ(g.GetCell(c).neighbors.cell[0], c + 1);
        }
        const std::uint32_t last = 12 + TypeParam::edgeCells * e + TypeParam::edgeCells - 1;
        ASSERT_EQ(g.GetCell(last).neighbors.cell[0], g.baseGeometry.edges[2 * e + 1]);
    }
    // A node inside face 0, away from its borders, where the left node is simply the one numbered
    // before it.
    const std::uint32_t inner = TypeParam::firstFaceCell + TypeParam::MapStorage::getIndex(3, 7);
    EXPECT_EQ(g.GetCell(inner).neighbors.cell[0], inner - 1);
}

// ---------------------------------------------------------------- fatal paths

using GridSetupDeathTest = ::testing::Test;

// 10892 and 43562 are the cell counts, so they are the first invalid indices. EXPECT_DEATH runs
// its statement in a child process, which leaves the shared grids usable for later tests.
TEST_F(GridSetupDeathTest, IndexOutOfRangeIsFatal)
{
    const Coarse& g = TestGrids::Created<5>();
    EXPECT_DEATH(g.GetCell(10892), "Invalid cell index 10892");
    EXPECT_DEATH(TestGrids::Created<6>().GetCell(43562), "Invalid cell index 43562");
    EXPECT_DEATH(g._LocateCell(10892), "bad call");
    BaseGrid::TNeighbors n{};
    EXPECT_DEATH(g._DescribeCell(20000, n), "bad call");
}

TEST_F(GridSetupDeathTest, CornerOrderThatDiffersFromTheFixedTableIsFatal)
{
    std::uint64_t table[12][5];
    // Works on a copy, because the created grid is shared and constant.
    std::memcpy(table, TestGrids::Created<5>().cornerNeighbors, sizeof table);
    // Passing here first shows that the death below comes from the swap alone.
    Coarse::VerifyCornerNeighbors(table); // the created table passes
    std::swap(table[11][0], table[11][4]); // what a differently rounded atan2 would give
    // The message gives the order found and then the fixed one; the swap exchanged 907 and 939,
    // the first and last entries.
    EXPECT_DEATH(Coarse::VerifyCornerNeighbors(table),
                 "Corner 11 of the grid of exponent 5 sorts its neighbours as 939, 875, 843, 971, 907 instead of "
                 "907, 875, 843, 971, 939");
}

TEST_F(GridSetupDeathTest, NoCommonNeighbourIsFatal)
{
    const Coarse& g = TestGrids::Created<5>();
    // Corner 0 lists 108, 140, 12, 44, 76 and corner 11 lists 907, 875, 843, 971, 939, so there is
    // no common entry to return.
    EXPECT_DEATH(BaseGrid::RequireIntersection(g.GetCell(0).neighbors, g.GetCell(11).neighbors),
                 "\\[id != 0xFFFFFFFF\\] evaluates to false");
}

} // namespace
