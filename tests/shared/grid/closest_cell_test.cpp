// Tests of the closest-cell walk against a scan of every cell.
#include "shared/grid/closest_cell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "tests/shared/grid/created_grids.h"

namespace {

template <unsigned N> std::uint32_t ScanAllCells(const GridSetup<N>& grid, const Math::TVec3<float>& v)
{
    std::uint32_t best = 0;
    float bestScore = Math::Dot(grid.GetCell(0).position, v);
    for (std::uint32_t c = 1; c < GridSetup<N>::CellCount; ++c) {
        const float score = Math::Dot(grid.GetCell(c).position, v);
        if (score > bestScore) {
            best = c;
            bestScore = score;
        }
    }
    return best;
}

Math::TVec3<float> RandomDirection(std::mt19937& rng)
{
    std::normal_distribution<float> normal(0.0f, 1.0f);
    Math::TVec3<float> v{normal(rng), normal(rng), normal(rng)};
    Math::Normalize(v);
    return v;
}

// Equal best scores cannot be told apart by either search, so a disagreement only counts when
// the two cells score differently.
template <unsigned N> void ExpectSameAsScan(const GridSetup<N>& grid, const Math::TVec3<float>& v, std::uint32_t found)
{
    const std::uint32_t scanned = ScanAllCells(grid, v);
    if (found != scanned) {
        EXPECT_EQ(Math::Dot(grid.GetCell(found).position, v), Math::Dot(grid.GetCell(scanned).position, v))
            << "found " << found << ", scan " << scanned;
    }
}

TEST(ClosestCell, CoarseWalkFromCellZeroAgreesWithScan)
{
    const GridSetup<5>& grid = TestGrids::Created<5>();
    std::mt19937 rng(5);
    for (int i = 0; i < 2000; ++i) {
        const Math::TVec3<float> v = RandomDirection(rng);
        ExpectSameAsScan(grid, v, Grid::FindClosestCell(grid, v));
    }
}

TEST(ClosestCell, FineWalkFromAnyStartAgreesWithScan)
{
    const GridSetup<6>& grid = TestGrids::Created<6>();
    std::mt19937 rng(6);
    std::uniform_int_distribution<std::uint32_t> anyCell(0, GridSetup<6>::CellCount - 1);
    for (int i = 0; i < 500; ++i) {
        const Math::TVec3<float> v = RandomDirection(rng);
        ExpectSameAsScan(grid, v, Grid::FindClosestCell<6>(grid, v, anyCell(rng)));
    }
}

TEST(ClosestCell, CellsFindThemselvesAndLengthDoesNotMatter)
{
    const GridSetup<6>& fine = TestGrids::Created<6>();
    const GridSetup<5>& coarse = TestGrids::Created<5>();
    for (std::uint32_t c : {0u, 11u, 12u, 500u, 10891u}) {
        EXPECT_EQ(Grid::FindClosestCell(coarse, coarse.GetCell(c).position), c);
        EXPECT_EQ(Grid::FindClosestCell(coarse, coarse.GetCell(c).position * 45.0f), c);
    }
    for (std::uint32_t c : {0u, 7u, 1962u, 43561u})
        EXPECT_EQ(Grid::FindClosestCell<6>(fine, fine.GetCell(c).position, 0), c);
    // A start that is already best is returned at once.
    EXPECT_EQ(Grid::FindClosestCell<6>(fine, fine.GetCell(300).position, 300), 300u);
}

// The corner-started searches must name the very cell the walk from cell 0 names, ties
// included: sphere walks start there and their lists keep its order. Cell points and the
// midpoints of neighbours are where equal scores happen.
TEST(ClosestCell, CornerStartedSearchesNameTheWalkFromCellZerosCell)
{
    const GridSetup<6>& fine = TestGrids::Created<6>();
    const GridSetup<5>& coarse = TestGrids::Created<5>();
    std::vector<Math::TVec3<float>> points;
    std::mt19937 rng(56);
    for (int i = 0; i < 3000; ++i)
        points.push_back(RandomDirection(rng) * (i % 2 ? 41.0f : 1.0f));
    for (std::uint32_t c = 0; c < GridSetup<6>::CellCount; c += 37) {
        const auto& cell = fine.GetCell(c);
        points.push_back(cell.position);
        points.push_back((cell.position + fine.GetCell(cell.neighbors.cell[0]).position) * 0.5f);
    }
    for (std::uint32_t c = 0; c < GridSetup<5>::CellCount; c += 11) {
        const auto& cell = coarse.GetCell(c);
        points.push_back(cell.position * 40.7f);
        points.push_back((cell.position + coarse.GetCell(cell.neighbors.cell[1]).position) * 0.5f);
    }
    // The start tables' squares: their borders, the cube's edges and corners (where two or
    // three components tie for the major axis), and directions with no square at all.
    for (int k = 0; k <= 128; k += 3)
        for (float w : {-1.0f, -0.37f, 0.0f, 0.5f, 1.0f}) {
            const float u = static_cast<float>(k) / 64.0f - 1.0f;
            points.push_back(Math::TVec3<float>{1.0f, u, w});
            points.push_back(Math::TVec3<float>{w * 40.7f, -40.7f, u * 40.7f});
            points.push_back(Math::TVec3<float>{u, w, -1.0f});
        }
    const float nan = std::nanf("");
    const float inf = INFINITY;
    for (const Math::TVec3<float>& v : {Math::TVec3<float>{0.0f, 0.0f, 0.0f}, Math::TVec3<float>{nan, 1.0f, 0.0f},
                                        Math::TVec3<float>{inf, 0.0f, 1.0f}, Math::TVec3<float>{-1.0f, -1.0f, -1.0f}})
        points.push_back(v);
    for (const Math::TVec3<float>& v : points) {
        ASSERT_EQ(Grid::FindClosestCell(fine, coarse, v), Grid::FindClosestCell<6>(fine, v, 0));
        ASSERT_EQ(Grid::FindClosestCell(coarse, v), Grid::FindClosestCell<5>(coarse, v, 0));
    }
}

} // namespace
