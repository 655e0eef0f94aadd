// sightVolume.cpp - the sight volume of one Kelmite unit (see sightVolume.h).
#include "shared/kelmite/sightVolume.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "include/except/assert.h"
#include "include/general/parallel_for.h"
#include "include/general/parallel_loop.h"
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

std::uint32_t SightRangesOf(const CellIdU& cell, Grid::VisibilityState::TVisibleRange* ranges)
{
    QV_ASSERT(cell.stackID < Grid::fineCellCount && cell.layer < static_cast<std::uint32_t>(Grid::CellStack::Range));
    std::uint32_t fromLayer = 0;
    std::uint32_t toLayer = 0;
    SightLayersOf(cell.layer, fromLayer, toLayer);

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
        ranges[i] = Grid::VisibilityState::TVisibleRange{stacks.cells[i], fromLayer, toLayer};
    return stacks.count;
}

SightVolume SightVolumeOf(const CellIdU& cell)
{
    SightVolume v;
    v.rangeCount = SightRangesOf(cell, v.ranges);
    v.fromLayer = v.ranges[0].from;
    v.toLayer = v.ranges[0].to;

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

const SightStackTable& SightStackTable::Get()
{
    static const SightStackTable table; // built on first use
    return table;
}

SightStackTable::SightStackTable() : first(Grid::fineCellCount + 1, 0)
{
    // The stacks do not depend on the layer: any layer in the grid walks them.
    constexpr std::uint32_t anyLayer = 2;
    std::uint32_t* counts = first.data() + 1;
    System::ParallelFor(0, Grid::fineCellCount, [counts](std::uint64_t s) {
        Grid::VisibilityState::TVisibleRange ranges[SightVolume::maxStacks];
        counts[s] = SightRangesOf(CellIdU{static_cast<std::uint32_t>(s), anyLayer}, ranges);
    });
    for (std::uint32_t s = 0; s < Grid::fineCellCount; ++s)
        first[s + 1] += first[s];
    stacks.resize(first[Grid::fineCellCount]);
    std::uint32_t* lists = stacks.data();
    const std::uint32_t* starts = first.data();
    System::ParallelFor(0, Grid::fineCellCount, [lists, starts](std::uint64_t s) {
        Grid::VisibilityState::TVisibleRange ranges[SightVolume::maxStacks];
        const std::uint32_t n = SightRangesOf(CellIdU{static_cast<std::uint32_t>(s), anyLayer}, ranges);
        for (std::uint32_t r = 0; r < n; ++r)
            lists[starts[s] + r] = ranges[r].cell;
    });
}

bool HoldsNoEntity(const SightVolume& volume)
{
    for (std::uint32_t i = 0; i < volume.lowCellCount; ++i)
        for (std::uint32_t k = volume.fromLayer; k < volume.toLayer; ++k)
            if (!Objects::NothingBasedAt(volume.lowCells[i], static_cast<std::int32_t>(k) - 16))
                return false;
    return true;
}

void SightBatch::Reset(std::uint64_t n)
{
    if (counts.size() < n) {
        stacks.resize(n * SightVolume::maxStacks);
        counts.resize(n);
        layers.resize(2 * n);
        families.resize(n);
    }
    pending.clear();
}

void SightBatch::Keep(std::uint64_t i, const SightVolume& volume)
{
    std::uint64_t mask = 0;
    std::uint32_t* kept = stacks.data() + i * SightVolume::maxStacks;
    for (std::uint32_t r = 0; r < volume.rangeCount; ++r) {
        kept[r] = volume.ranges[r].cell;
        mask |= std::uint64_t{1} << GridSetup<6>::FamilyOf(volume.ranges[r].cell);
    }
    counts[i] = static_cast<std::uint8_t>(volume.rangeCount);
    layers[2 * i] = static_cast<std::uint8_t>(volume.fromLayer);
    layers[2 * i + 1] = static_cast<std::uint8_t>(volume.toLayer);
    families[i] = mask;
}

std::uint64_t SightBatch::RangesOf(std::uint64_t i, Grid::VisibilityState::TVisibleRange* ranges) const
{
    const std::uint32_t* kept = stacks.data() + i * SightVolume::maxStacks;
    for (std::uint32_t r = 0; r < counts[i]; ++r)
        ranges[r] = Grid::VisibilityState::TVisibleRange{kept[r], layers[2 * i], layers[2 * i + 1]};
    return counts[i];
}

void SightBatch::Flush(Grid::VisibilityState& visibility, System::ParallelLoop* pool)
{
    if (pending.empty())
        return;
    Grid::VisibilityState::TVisibleRange ranges[SightVolume::maxStacks];
    // A few volumes are not worth a pool run.
    constexpr std::uint64_t serialBelow = 256;
    if (pending.size() < serialBelow) {
        for (const std::uint32_t i : pending)
            visibility.AddVisibleRanges(ranges, RangesOf(i, ranges), 1);
        pending.clear();
        return;
    }
    // Each family's volumes in their order, one list after the other (a counting sort).
    std::uint32_t first[BaseGrid::NumFamilies + 1] = {};
    for (const std::uint32_t i : pending)
        for (std::uint64_t mask = families[i]; mask; mask &= mask - 1)
            ++first[std::countr_zero(mask) + 1];
    for (unsigned f = 0; f < BaseGrid::NumFamilies; ++f)
        first[f + 1] += first[f];
    byFamily.resize(first[BaseGrid::NumFamilies]);
    std::uint32_t next[BaseGrid::NumFamilies];
    std::copy(first, first + BaseGrid::NumFamilies, next);
    for (const std::uint32_t i : pending)
        for (std::uint64_t mask = families[i]; mask; mask &= mask - 1)
            byFamily[next[std::countr_zero(mask)]++] = i;
    const auto addFamily = [&](std::uint64_t family) {
        Grid::VisibilityState::TVisibleRange own[SightVolume::maxStacks];
        for (std::uint32_t k = first[family]; k < first[family + 1]; ++k)
            visibility.AddFamilyRanges(static_cast<unsigned>(family), own, RangesOf(byFamily[k], own), 1);
    };
    if (pool)
        pool->Run(BaseGrid::NumFamilies * System::ParallelLoop::defaultBlockSize,
                  [&](std::uint64_t block, std::uint64_t, std::uint64_t) {
                      addFamily(block / System::ParallelLoop::defaultBlockSize);
                  });
    else
        System::ParallelTasks(BaseGrid::NumFamilies, addFamily);
    pending.clear();
}

} // namespace Kelmites
