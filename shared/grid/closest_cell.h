// closest_cell.h - the cell of a grid whose unit direction best matches a vector.
//
// Purpose: a shot's path and the targeting code turn points in space into cells. The search
// walks from a start cell to a better neighbour at a time, so following a path sample by sample
// costs a few neighbour comparisons per sample instead of a scan of the grid.
//
// Promises:
//   1. score(cell) = Dot(cell position, v). From the start, the walk moves to the neighbour with
//      the highest score when that score is strictly higher than the current cell's (among equal
//      neighbours the first in the neighbour list wins), until no neighbour is better.
//   2. The grid's neighbour lists join each cell to the cells around it, so a cell no neighbour
//      beats is the best cell of the whole grid (ties aside): the answer equals a scan of all cells.
//   3. Reads the created grid only; safe on any thread.
#pragma once

#include <cstdint>

#include "include/math/vector.h"
#include "shared/grid/grid_setup.h"

namespace Grid {

/// The cell of grid whose unit direction best matches v, walking from start (promise 1).
template <unsigned N>
std::uint32_t FindClosestCell(const GridSetup<N>& grid, const Math::TVec3<float>& v, std::uint32_t start)
{
    std::uint32_t current = start;
    float currentScore = Math::Dot(grid.GetCell(current).position, v);
    for (;;) {
        const BaseGrid::TNeighbors& n = grid.GetCell(current).neighbors;
        std::uint32_t best = current;
        float bestScore = currentScore;
        for (std::uint8_t k = 0; k < n.count; ++k) {
            const float score = Math::Dot(grid.GetCell(n.cell[k]).position, v);
            if (score > bestScore) {
                best = n.cell[k];
                bestScore = score;
            }
        }
        if (best == current)
            return current;
        current = best;
        currentScore = bestScore;
    }
}

/// True when a neighbour of cell scores as high as the cell itself for v.
template <unsigned N> bool HasEqualNeighbour(const GridSetup<N>& grid, const Math::TVec3<float>& v, std::uint32_t cell)
{
    const float score = Math::Dot(grid.GetCell(cell).position, v);
    const BaseGrid::TNeighbors& n = grid.GetCell(cell).neighbors;
    for (std::uint8_t k = 0; k < n.count; ++k)
        if (Math::Dot(grid.GetCell(n.cell[k]).position, v) == score)
            return true;
    return false;
}

/// The corner (cells 0 to 11) that scores highest for v, the first among equals.
template <unsigned N> std::uint32_t BestCorner(const GridSetup<N>& grid, const Math::TVec3<float>& v)
{
    std::uint32_t best = 0;
    float bestScore = Math::Dot(grid.GetCell(0).position, v);
    for (std::uint32_t c = 1; c < 12; ++c) {
        const float score = Math::Dot(grid.GetCell(c).position, v);
        if (score > bestScore) {
            best = c;
            bestScore = score;
        }
    }
    return best;
}

/// The coarse form: the walk from cell 0's answer, in fewer steps, as the walk starts at the best
/// corner. Without ties every walk ends at the one best cell (promise 2); where the answer has a
/// neighbour of equal score the walk from cell 0 decides, so the answer is always that walk's.
inline std::uint32_t FindClosestCell(const GridSetup<5>& coarse, const Math::TVec3<float>& v)
{
    const std::uint32_t cell = FindClosestCell<5>(coarse, v, BestCorner(coarse, v));
    return HasEqualNeighbour(coarse, v, cell) ? FindClosestCell<5>(coarse, v, 0) : cell;
}

/// The fine form: FindClosestCell<6>(fine, v, 0) in fewer steps, as the coarse grid's answer,
/// taken to the fine grid by its equivalent, is a step or two from the fine one. Ties are decided
/// as in the coarse form.
inline std::uint32_t FindClosestCell(const GridSetup<6>& fine, const GridSetup<5>& coarse, const Math::TVec3<float>& v)
{
    const std::uint32_t near = coarse.GetCell(FindClosestCell<5>(coarse, v, BestCorner(coarse, v))).higherEquivalent;
    const std::uint32_t cell = FindClosestCell<6>(fine, v, near);
    return HasEqualNeighbour(fine, v, cell) ? FindClosestCell<6>(fine, v, 0) : cell;
}

} // namespace Grid
