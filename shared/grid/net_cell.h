// net_cell.h - the per-cell polygon geometry of a meshed grid and the mesh vertices it points to.
//
// Every cell is a polygon (a pentagon at the twelve corner cells, a hexagon elsewhere) whose
// corner l is the centre of the small triangle formed by the cell and its neighbours l and l + 1,
// so corners run counter-clockwise like the neighbours. The mesh vertices first repeat the cell
// centres (vertex c is cell c's centre, one cell) and then list every triangle centre once with
// the three cells that share it.
//
// Invariants:
//   1. cornerCount equals the cell's neighbour count; corners and cornerVertices beyond it are unused.
//   2. cornerVertices[l] names a vertex whose cells are the cell and its neighbours l and l + 1.
//   3. centroid is the normalised sum of the corner points; radius, the distance from centroid
//      to the nearest corner, is positive and at most the distance to any corner.
#pragma once

#include <cstdint>
#include <type_traits>

#include "include/math/vector.h"
#include "include/math/vector4.h"

namespace BaseGrid {

/// One mesh vertex: a cell centre (1 cell) or a triangle centre (3 cells).
struct TCellVertex {
    Math::TVec3<float> position; ///< the point, not normalised for triangle centres
    std::uint8_t cellCount;      ///< valid entries of cells: 1 or 3
    std::uint32_t cells[3];      ///< cells whose centre or corner this point is, in the order met
};

/// The geometry record of one cell.
struct TNetCell {
    Math::TVec4<float> direction;   ///< x, y, z: the cell's position; w: the plane value (start-up sets it)
    Math::TVec4<float> corners[6];  ///< x, y, z: corner l (not normalised); w: the plane value
    std::uint32_t cell;             ///< the cell's own index
    std::uint32_t cornerVertices[6];///< index of each corner in the setup's mesh vertices
    std::uint8_t cornerCount;       ///< valid corners: 5 or 6 (invariant 1)
    Math::TVec3<float> centroid;    ///< invariant 3
    float radius;                   ///< invariant 3
    std::uint16_t cornerFlags;      ///< copy of the cell record's corner-region bits
};

static_assert(std::is_trivially_copyable_v<TCellVertex> && std::is_trivially_copyable_v<TNetCell>,
              "geometry records are plain values");

} // namespace BaseGrid
