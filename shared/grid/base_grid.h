// base_grid.h - what both sphere grids share: the family count, neighbour lists and the
// isolated corners of the base polyhedron.
//
// Invariants:
//   1. A neighbour list holds count (5 at the twelve corner cells, 6 elsewhere) cell indices in
//      counter-clockwise order seen from outside; entries at and beyond count are meaningless.
//   2. isolatedCorner marks polyhedron vertices 0, 6 and 8 (no two share an edge); every grid
//      creation rewrites it with the same values, on the thread that creates the grids.
#pragma once

#include <cstdint>

namespace BaseGrid {

inline constexpr std::uint32_t NumFamilies = 41;        ///< families of both grids (unit of deltas and parallel work)
inline constexpr std::uint32_t IsolatedCornerCount = 3; ///< marked bytes of isolatedCorner

/// One byte per polyhedron vertex: 1 for the isolated corners (invariant 2).
extern std::uint8_t isolatedCorner[12];

/// The neighbours of one cell (invariant 1).
struct TNeighbors {
    std::uint32_t cell[6]; ///< neighbour cell indices in cyclic order
    std::uint8_t count;    ///< valid entries: 5 or 6
};

/// The first entry of a (in a's order) that also occurs in b: the cell beside both of two
/// adjacent cells. No common entry is a fatal report "[id != 0xFFFFFFFF] evaluates to false".
std::uint32_t RequireIntersection(const TNeighbors& a, const TNeighbors& b);

} // namespace BaseGrid
