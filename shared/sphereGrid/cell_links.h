// cell_links.h - the two links between the fine and the coarse grid that the start-up and the
// terrain passes walk: a fine cell's neighbours and a coarse cell's centre fine cell.
// Valid once the grids are built (Create0).
#pragma once

#include <cstdint>

#include "shared/sphereGrid/grid_setups.h"

namespace Grid {

/// The neighbours of fine cell cell.
inline const BaseGrid::TNeighbors& NeighboursOf(std::uint32_t cell)
{
    return Setup<6>::grid.cells[cell].neighbors;
}

/// The centre fine cell of coarse cell cell.
inline std::uint32_t CentreOf(std::uint32_t cell)
{
    return Setup<5>::grid.cells[cell].higherEquivalent;
}

} // namespace Grid
