// sightVolume.cpp - the sight volume of one Kelmite unit (see sightVolume.h).
#include "shared/kelmite/sightVolume.h"

#include <algorithm>
#include <vector>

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

/// The fine stacks of one volume in the order first found, each once. Membership is a stamp per
/// fine stack (this thread's, one generation a volume) instead of a search of the list: the
/// volume of every new Kelmite unit is built, tens of thousands a phase, and the search was
/// most of it.
class StackList {
public:
    StackList()
    {
        thread_local std::vector<std::uint32_t> table; // built on this thread's first volume
        thread_local std::uint32_t generation = 0;
        if (table.empty())
            table.assign(Grid::fineCellCount, 0);
        if (++generation == 0) { // wrapped: no stamp may look current
            std::fill(table.begin(), table.end(), 0);
            generation = 1;
        }
        stamps = table.data();
        current = generation;
    }
    void Add(std::uint32_t cell)
    {
        if (stamps[cell] == current)
            return;
        stamps[cell] = current;
        cells[count++] = cell;
    }

    std::uint32_t cells[SightVolume::maxStacks];
    std::uint32_t count = 0;

private:
    std::uint32_t* stamps;
    std::uint32_t current;
};

} // namespace

SightVolume SightVolumeOf(const CellIdU& cell)
{
    QV_ASSERT(cell.stackID < Grid::fineCellCount && cell.layer < static_cast<std::uint32_t>(Grid::CellStack::Range));
    SightVolume v;
    v.fromLayer = cell.layer >= 2 ? cell.layer - 2 : 0;
    v.toLayer = std::min<std::uint32_t>(cell.layer + 2, Grid::CellStack::Range - 1) + 1;

    StackList stacks;
    stacks.Add(cell.stackID);
    const BaseGrid::TNeighbors& first = Grid::Setup<6>::grid.GetCell(cell.stackID).neighbors;
    for (std::uint8_t a = 0; a < first.count; ++a)
        stacks.Add(first.cell[a]);
    for (std::uint8_t a = 0; a < first.count; ++a) {
        const BaseGrid::TNeighbors& second = Grid::Setup<6>::grid.GetCell(first.cell[a]).neighbors;
        for (std::uint8_t b = 0; b < second.count; ++b)
            stacks.Add(second.cell[b]);
    }
    for (std::uint32_t i = 0; i < stacks.count; ++i)
        v.ranges[i] = Grid::VisibilityState::TVisibleRange{stacks.cells[i], v.fromLayer, v.toLayer};
    v.rangeCount = stacks.count;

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
