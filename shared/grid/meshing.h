// meshing.h - turns a created grid into its cell polygons and mesh vertices.
//
// MeshGrid fills one TNetCell per cell (net_cell.h) and the mesh vertex array: the CellCount
// cell centres, then every small triangle's centre once, numbered in the order the cells meet
// them (cell index, then neighbour slot). A grid of C cells has 2 (C - 2) small triangles, so
// the coarse mesh has 32672 vertices and the fine one 130682. Runs once per grid at start-up on
// one thread; its working buffer and triangle table are released before it returns.
#pragma once

#include <cstdint>

#include "include/container/array.h"
#include "shared/grid/grid_setup.h"
#include "shared/grid/net_cell.h"

namespace BaseGrid {

/// The three cells that meet at one small triangle, in ascending order.
struct TriangleKey {
    std::uint32_t cell[3]; ///< ascending cell indices

    bool operator==(const TriangleKey& o) const
    {
        return cell[0] == o.cell[0] && cell[1] == o.cell[1] && cell[2] == o.cell[2];
    }
    /// 17^2 first + 17 second + third in 64-bit arithmetic.
    std::uint64_t GetHash() const
    {
        return 289ull * cell[0] + 17ull * cell[1] + static_cast<std::uint64_t>(cell[2]);
    }
};

using NetCells = Array<TNetCell, Strategy::Primitive>;       ///< one record per cell, by index
using CellVertices = Array<TCellVertex, Strategy::Primitive>; ///< mesh vertices

/// Meshes grid into netCells (sized to CellCount when it is not) and vertices (sized to the
/// vertex count), then runs ComputeCellCentres.
template <unsigned N> void MeshGrid(const GridSetup<N>& grid, NetCells& netCells, CellVertices& vertices);

/// Fills centroid and radius of every record from its first cornerCount corners.
void ComputeCellCentres(NetCells& netCells);

extern template void MeshGrid<5>(const GridSetup<5>&, NetCells&, CellVertices&);
extern template void MeshGrid<6>(const GridSetup<6>&, NetCells&, CellVertices&);

} // namespace BaseGrid
