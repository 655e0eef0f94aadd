// grid_access.cpp - the seven fine columns of a coarse location.
#include "shared/sphereGrid/grid_access.h"

namespace Grid {

TLowColumns LowColumns(const LCellIdI& location)
{
    const std::uint32_t centre = Setup<5>::grid.GetCell(location.stackID).higherEquivalent;
    const BaseGrid::TNeighbors& around = Setup<6>::grid.GetCell(centre).neighbors;
    TLowColumns out;
    out.cell[0] = centre;
    for (unsigned k = 0; k < around.count; ++k)
        out.cell[1 + k] = around.cell[k];
    out.count = 1u + around.count;
    return out;
}

} // namespace Grid
