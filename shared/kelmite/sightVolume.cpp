// sightVolume.cpp - the sight volume of one Kelmite unit (see sightVolume.h).
#include "shared/kelmite/sightVolume.h"

#include <algorithm>

#include "include/except/assert.h"
#include "shared/objects/placementLookups.h"
#include "shared/sphereGrid/cell_stack.h"
#include "shared/sphereGrid/grid_setups.h"

namespace Kelmites {

namespace {

template <std::uint32_t N> bool AddOnce(std::uint32_t (&list)[N], std::uint32_t& count, std::uint32_t cell)
{
    if (std::find(list, list + count, cell) != list + count)
        return false;
    list[count++] = cell;
    return true;
}

} // namespace

SightVolume SightVolumeOf(const CellIdU& cell)
{
    QV_ASSERT(cell.stackID < Grid::fineCellCount && cell.layer < static_cast<std::uint32_t>(Grid::CellStack::Range));
    SightVolume v;
    v.fromLayer = cell.layer >= 2 ? cell.layer - 2 : 0;
    v.toLayer = std::min<std::uint32_t>(cell.layer + 2, Grid::CellStack::Range - 1) + 1;

    std::uint32_t stacks[SightVolume::maxStacks];
    std::uint32_t count = 0;
    AddOnce(stacks, count, cell.stackID);
    const BaseGrid::TNeighbors& first = Grid::Setup<6>::grid.GetCell(cell.stackID).neighbors;
    for (std::uint8_t a = 0; a < first.count; ++a)
        AddOnce(stacks, count, first.cell[a]);
    for (std::uint8_t a = 0; a < first.count; ++a) {
        const BaseGrid::TNeighbors& second = Grid::Setup<6>::grid.GetCell(first.cell[a]).neighbors;
        for (std::uint8_t b = 0; b < second.count; ++b)
            AddOnce(stacks, count, second.cell[b]);
    }
    for (std::uint32_t i = 0; i < count; ++i)
        v.ranges[i] = Grid::VisibilityState::TVisibleRange{stacks[i], v.fromLayer, v.toLayer};
    v.rangeCount = count;

    const Grid::THighToLowCell covering = Grid::highToLow[cell.stackID];
    for (const std::uint32_t low : {covering.first, covering.second}) {
        if (low == 0xFFFFFFFFu)
            continue;
        AddOnce(v.lowCells, v.lowCellCount, low);
        const BaseGrid::TNeighbors& around = Grid::Setup<5>::grid.GetCell(low).neighbors;
        for (std::uint8_t k = 0; k < around.count; ++k)
            AddOnce(v.lowCells, v.lowCellCount, around.cell[k]);
    }
    return v;
}

bool HoldsNoEntity(const SightVolume& volume)
{
    for (std::uint32_t i = 0; i < volume.lowCellCount; ++i)
        for (std::uint32_t k = volume.fromLayer; k < volume.toLayer; ++k)
            if (!Objects::NothingBasedAt(volume.lowCells[i], static_cast<std::int32_t>(k) - 16))
                return false;
    return true;
}

} // namespace Kelmites
