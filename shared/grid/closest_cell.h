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
//   4. The coarse and fine forms below start their walk at a cell near v taken from a table of
//      directions (StartCell, FineStartCell), built on first use. Any start gives the answer of
//      promise 2, and where the answer has a neighbour of equal score the walk from cell 0
//      decides, so the start changes only the number of steps.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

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

/// The square of direction v among side x side on each face of a cube around the sphere: the
/// face of v's major axis and its sign, then v's other two components over it; false for a v
/// that is zero or not finite.
template <int side> bool CubeSquare(const Math::TVec3<float>& v, std::size_t& square)
{
    if (!(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z)))
        return false;
    const float a[3] = {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)};
    const int major = a[0] >= a[1] ? (a[0] >= a[2] ? 0 : 2) : (a[1] >= a[2] ? 1 : 2);
    if (!(a[major] > 0.0f))
        return false;
    const auto bin = [](float t) { return std::min(side - 1, std::max(0, static_cast<int>((t + 1.0f) * 0.5f * side))); };
    const float c[3] = {v.x, v.y, v.z};
    const float m = a[major];
    square = static_cast<std::size_t>(((major * 2 + (c[major] < 0.0f ? 1 : 0)) * side + bin(c[(major + 1) % 3] / m)) * side +
                                      bin(c[(major + 2) % 3] / m));
    return true;
}

/// A table of starts, a cell of grid per square of CubeSquare<side>: the walk's answer for the
/// square's middle, each found from the one before (neighbouring squares lie a step or two
/// apart), so the table costs a few steps a square to build.
template <unsigned N, int side> std::vector<std::uint32_t> StartTable(const GridSetup<N>& grid)
{
    std::vector<std::uint32_t> table(6 * side * side);
    for (int axis = 0; axis < 3; ++axis)
        for (int sign = 0; sign < 2; ++sign)
            for (int i = 0; i < side; ++i) {
                std::uint32_t previous = 0;
                for (int j = 0; j < side; ++j) {
                    const float u = (static_cast<float>(i) + 0.5f) / side * 2.0f - 1.0f;
                    const float w = (static_cast<float>(j) + 0.5f) / side * 2.0f - 1.0f;
                    float d[3];
                    d[axis] = sign ? -1.0f : 1.0f;
                    d[(axis + 1) % 3] = u;
                    d[(axis + 2) % 3] = w;
                    const Math::TVec3<float> dir{d[0], d[1], d[2]};
                    previous = FindClosestCell<N>(grid, dir, j == 0 ? BestCorner(grid, dir) : previous);
                    std::size_t square = 0;
                    CubeSquare<side>(dir, square);
                    table[square] = previous;
                }
            }
    return table;
}

/// A coarse cell near direction v to start a walk at (promise 4): the answer for the middle of
/// v's square among 32 x 32 on each face of a cube around the sphere, or the best corner for a
/// v that is zero or not finite. A blast's walk from the corner took tens of steps.
inline std::uint32_t StartCell(const GridSetup<5>& coarse, const Math::TVec3<float>& v)
{
    std::size_t square = 0;
    if (!CubeSquare<32>(v, square))
        return BestCorner(coarse, v);
    // Built on first use (thread-safe), from the grid first asked: a start is only a place to
    // begin, so another grid of the same shape finds its own answers from it.
    static const std::vector<std::uint32_t> starts = StartTable<5, 32>(coarse);
    return starts[square];
}

/// A fine cell near direction v to start a walk at (promise 4), as StartCell with 128 x 128
/// squares a face (about two a fine cell, 384 KB): the walk from it is a step at most, where the
/// coarse walk and the step down to the fine grid read some fifty scattered cell records, a
/// blast's start search being most of its sphere walk.
inline std::uint32_t FineStartCell(const GridSetup<6>& fine, const Math::TVec3<float>& v)
{
    std::size_t square = 0;
    if (!CubeSquare<128>(v, square))
        return BestCorner(fine, v);
    static const std::vector<std::uint32_t> starts = StartTable<6, 128>(fine); // as in StartCell
    return starts[square];
}

/// The coarse form: the walk from cell 0's answer, in fewer steps, as the walk starts near v
/// (promise 4). Without ties every walk ends at the one best cell (promise 2); where the answer
/// has a neighbour of equal score the walk from cell 0 decides, so the answer is always that
/// walk's.
inline std::uint32_t FindClosestCell(const GridSetup<5>& coarse, const Math::TVec3<float>& v)
{
    const std::uint32_t cell = FindClosestCell<5>(coarse, v, StartCell(coarse, v));
    return HasEqualNeighbour(coarse, v, cell) ? FindClosestCell<5>(coarse, v, 0) : cell;
}

/// The fine form: FindClosestCell<6>(fine, v, 0) in fewer steps, from FineStartCell. Ties are
/// decided as in the coarse form. coarse is not read.
inline std::uint32_t FindClosestCell(const GridSetup<6>& fine, const GridSetup<5>& coarse, const Math::TVec3<float>& v)
{
    static_cast<void>(coarse);
    const std::uint32_t cell = FindClosestCell<6>(fine, v, FineStartCell(fine, v));
    return HasEqualNeighbour(fine, v, cell) ? FindClosestCell<6>(fine, v, 0) : cell;
}

} // namespace Grid
