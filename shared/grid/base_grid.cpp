// base_grid.cpp - the shared corner marks and the common-neighbour search.
#include "shared/grid/base_grid.h"

#include "include/except/assert.h"

namespace BaseGrid {

// Corner marks, all zero until a grid is created, beside a search that reads only its two
// arguments.
std::uint8_t isolatedCorner[12] = {};

std::uint32_t RequireIntersection(const TNeighbors& a, const TNeighbors& b)
{
    std::uint32_t id = 0xFFFFFFFFu;
    for (std::uint8_t i = 0; i < a.count && id == 0xFFFFFFFFu; ++i)
        for (std::uint8_t j = 0; j < b.count; ++j)
            if (a.cell[i] == b.cell[j]) {
                id = a.cell[i];
                // Leaves the inner loop only; the changed id then ends the outer one.
                break;
            }
    QV_ASSERT(id != 0xFFFFFFFF);
    return id;
}

} // namespace BaseGrid
