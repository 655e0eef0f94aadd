// surface.h - where the ground of a generated planet ends: the benchmarks that place units on
// its surface share it.
#pragma once

#include <cstdint>

#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/world_data.h"

namespace Bench {

/// The layer just above the top non-Clear voxel of the coarse cell's centre column; false when
/// the column is solid to the top.
inline bool SurfaceLayer(std::uint32_t coarse, std::int32_t& layer)
{
    const Grid::CellStack& column = Grid::world[Grid::Setup<5>::grid.GetCell(coarse).higherEquivalent];
    int i = Grid::CellStack::Range;
    while (i > 0 && column[i - 1].content == Grid::CellStack::CompactCell::Clear)
        --i;
    if (i == Grid::CellStack::Range)
        return false;
    layer = i - Grid::CellStack::HalfRange;
    return true;
}

} // namespace Bench
