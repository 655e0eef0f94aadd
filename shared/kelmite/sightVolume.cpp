// sightVolume.cpp - the sight volume of one Kelmite unit (see sightVolume.h).
#include "shared/kelmite/sightVolume.h"

#include <algorithm>
#include <bit>
#include <numeric>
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
/// fine stack (the caller's table, one number a volume) instead of a search of the list.
class StackList {
public:
    StackList(std::uint32_t* stamps, std::uint32_t current) : stamps(stamps), current(current) {}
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

/// The layer-independent part of every fine stack's volume (promises 1 and 2), found once by
/// the walks below for all stacks: a unit's volume is then a copy of its stack's lists, and a
/// batch keeps only the unit's voxel. Built on first use; read-only afterwards, so any thread
/// may read it.
class Shapes {
public:
    /// The stacks of one family in a stack's walk: grouped[first] to grouped[first + count - 1].
    struct Segment {
        std::uint8_t family;
        std::uint32_t first;
        std::uint32_t count;
    };

    Shapes()
        : stackStart(Grid::fineCellCount + 1), lowStart(Grid::fineCellCount + 1), masks(Grid::fineCellCount),
          segmentStart(Grid::fineCellCount + 1)
    {
        stacks.reserve(std::uint64_t{Grid::fineCellCount} * 19);
        grouped.reserve(std::uint64_t{Grid::fineCellCount} * 19);
        lowCells.reserve(std::uint64_t{Grid::fineCellCount} * 10);
        QV_ASSERT_EQ(Grid::highToLow.Count(), std::uint64_t{Grid::fineCellCount}); // the geometry is built
        std::vector<std::uint32_t> stamps(Grid::fineCellCount, 0); // stack s's walk stamps s + 1
        for (std::uint32_t s = 0; s < Grid::fineCellCount; ++s) {
            stackStart[s] = static_cast<std::uint32_t>(stacks.size());
            lowStart[s] = static_cast<std::uint32_t>(lowCells.size());
            StackList walk(stamps.data(), s + 1);
            walk.Add(s);
            const BaseGrid::TNeighbors& first = Grid::Setup<6>::grid.GetCell(s).neighbors;
            for (std::uint8_t a = 0; a < first.count; ++a)
                walk.Add(first.cell[a]);
            for (std::uint8_t a = 0; a < first.count; ++a) {
                const BaseGrid::TNeighbors& second = Grid::Setup<6>::grid.GetCell(first.cell[a]).neighbors;
                for (std::uint8_t b = 0; b < second.count; ++b)
                    walk.Add(second.cell[b]);
            }
            std::uint64_t mask = 0;
            for (std::uint32_t i = 0; i < walk.count; ++i) {
                stacks.push_back(walk.cells[i]);
                mask |= std::uint64_t{1} << GridSetup<6>::FamilyOf(walk.cells[i]);
            }
            masks[s] = mask;
            // The walk's stacks family by family, each family's in walk order.
            segmentStart[s] = static_cast<std::uint32_t>(segments.size());
            for (std::uint64_t m = mask; m; m &= m - 1) {
                const auto family = static_cast<std::uint8_t>(std::countr_zero(m));
                const auto from = static_cast<std::uint32_t>(grouped.size());
                for (std::uint32_t i = 0; i < walk.count; ++i)
                    if (GridSetup<6>::FamilyOf(walk.cells[i]) == family)
                        grouped.push_back(walk.cells[i]);
                segments.push_back(Segment{family, from, static_cast<std::uint32_t>(grouped.size()) - from});
            }

            std::uint32_t low[SightVolume::maxLowCells];
            std::uint32_t lowCount = 0;
            const Grid::THighToLowCell covering = Grid::highToLow[s];
            for (const std::uint32_t cover : {covering.first, covering.second}) {
                if (cover == 0xFFFFFFFFu)
                    continue;
                AddOnce(low, lowCount, cover);
                const BaseGrid::TNeighbors& around = Grid::Setup<5>::grid.GetCell(cover).neighbors;
                for (std::uint8_t k = 0; k < around.count; ++k)
                    AddOnce(low, lowCount, around.cell[k]);
            }
            lowCells.insert(lowCells.end(), low, low + lowCount);
        }
        stackStart[Grid::fineCellCount] = static_cast<std::uint32_t>(stacks.size());
        lowStart[Grid::fineCellCount] = static_cast<std::uint32_t>(lowCells.size());
        segmentStart[Grid::fineCellCount] = static_cast<std::uint32_t>(segments.size());
    }

    const std::uint32_t* Stacks(std::uint32_t s) const { return stacks.data() + stackStart[s]; }
    std::uint32_t StackCount(std::uint32_t s) const { return stackStart[s + 1] - stackStart[s]; }
    const std::uint32_t* LowCells(std::uint32_t s) const { return lowCells.data() + lowStart[s]; }
    std::uint32_t LowCellCount(std::uint32_t s) const { return lowStart[s + 1] - lowStart[s]; }
    std::uint64_t Families(std::uint32_t s) const { return masks[s]; }
    /// The stacks of the walk of s that lie in family, in walk order; answers their count (0
    /// when none does).
    std::uint32_t FamilyStacks(std::uint32_t s, unsigned family, const std::uint32_t*& out) const
    {
        for (std::uint32_t k = segmentStart[s]; k < segmentStart[s + 1]; ++k)
            if (segments[k].family == family) {
                out = grouped.data() + segments[k].first;
                return segments[k].count;
            }
        return 0;
    }

private:
    std::vector<std::uint32_t> stacks;     ///< every stack's walk, one after the other
    std::vector<std::uint32_t> stackStart; ///< per stack, and the end: its walk's first entry
    std::vector<std::uint32_t> lowCells;   ///< every stack's coarse cells, one after the other
    std::vector<std::uint32_t> lowStart;   ///< per stack, and the end
    std::vector<std::uint64_t> masks;      ///< per stack: bit f when its walk reaches grid family f
    std::vector<std::uint32_t> grouped;    ///< every stack's walk by family (its segments)
    std::vector<Segment> segments;         ///< every stack's families in ascending order
    std::vector<std::uint32_t> segmentStart; ///< per stack, and the end
};

const Shapes& TheShapes()
{
    static const Shapes shapes; // the grid's geometry is built before any volume is asked for
    return shapes;
}

void AssertInGrid(const CellIdU& cell)
{
    QV_ASSERT(cell.stackID < Grid::fineCellCount && cell.layer < static_cast<std::uint32_t>(Grid::CellStack::Range));
}

} // namespace

std::uint32_t SightRangesOf(const CellIdU& cell, Grid::VisibilityState::TVisibleRange* ranges)
{
    AssertInGrid(cell);
    const Shapes& shapes = TheShapes();
    std::uint32_t fromLayer = 0;
    std::uint32_t toLayer = 0;
    SightLayersOf(cell.layer, fromLayer, toLayer);
    const std::uint32_t* stacks = shapes.Stacks(cell.stackID);
    const std::uint32_t count = shapes.StackCount(cell.stackID);
    for (std::uint32_t i = 0; i < count; ++i)
        ranges[i] = Grid::VisibilityState::TVisibleRange{stacks[i], fromLayer, toLayer};
    return count;
}

SightVolume SightVolumeOf(const CellIdU& cell)
{
    SightVolume v;
    v.rangeCount = SightRangesOf(cell, v.ranges);
    v.fromLayer = v.ranges[0].from;
    v.toLayer = v.ranges[0].to;
    const Shapes& shapes = TheShapes();
    v.lowCellCount = shapes.LowCellCount(cell.stackID);
    std::copy_n(shapes.LowCells(cell.stackID), v.lowCellCount, v.lowCells);
    return v;
}

const SightStackTable& SightStackTable::Get()
{
    static const SightStackTable table;
    TheShapes(); // the shapes are made here, before any reader needs them
    return table;
}

const std::uint32_t* SightStackTable::StacksOf(std::uint32_t stack) const
{
    return TheShapes().Stacks(stack);
}

std::uint32_t SightStackTable::CountOf(std::uint32_t stack) const
{
    return TheShapes().StackCount(stack);
}

bool HoldsNoEntity(const CellIdU& cell)
{
    AssertInGrid(cell);
    const Shapes& shapes = TheShapes();
    std::uint32_t fromLayer = 0;
    std::uint32_t toLayer = 0;
    SightLayersOf(cell.layer, fromLayer, toLayer);
    const std::int32_t from = static_cast<std::int32_t>(fromLayer) - 16;
    const std::int32_t to = static_cast<std::int32_t>(toLayer) - 17;
    const std::uint32_t* low = shapes.LowCells(cell.stackID);
    const std::uint32_t count = shapes.LowCellCount(cell.stackID);
    for (std::uint32_t i = 0; i < count; ++i)
        if (!Objects::NothingBasedIn(low[i], from, to))
            return false;
    return true;
}

bool HoldsNoEntity(const SightVolume& volume)
{
    const std::int32_t from = static_cast<std::int32_t>(volume.fromLayer) - 16;
    const std::int32_t to = static_cast<std::int32_t>(volume.toLayer) - 17;
    for (std::uint32_t i = 0; i < volume.lowCellCount; ++i)
        if (!Objects::NothingBasedIn(volume.lowCells[i], from, to))
            return false;
    return true;
}

void SightBatch::Reset(std::uint64_t n)
{
    if (cells.size() < n) {
        cells.resize(n);
        layers.resize(2 * n);
        families.resize(n);
    }
    pending.clear();
}

void SightBatch::AddRun(std::uint64_t first, std::uint64_t end)
{
    const std::size_t at = pending.size();
    pending.resize(at + (end - first));
    std::iota(pending.begin() + static_cast<std::ptrdiff_t>(at), pending.end(), static_cast<std::uint32_t>(first));
}

void SightBatch::Keep(std::uint64_t i, const CellIdU& cell)
{
    AssertInGrid(cell);
    cells[i] = cell.stackID;
    std::uint32_t fromLayer = 0;
    std::uint32_t toLayer = 0;
    SightLayersOf(cell.layer, fromLayer, toLayer);
    layers[2 * i] = static_cast<std::uint8_t>(fromLayer);
    layers[2 * i + 1] = static_cast<std::uint8_t>(toLayer);
    families[i] = TheShapes().Families(cell.stackID);
}

std::uint64_t SightBatch::RangesOf(std::uint64_t i, Grid::VisibilityState::TVisibleRange* ranges) const
{
    const Shapes& shapes = TheShapes();
    const std::uint32_t* stacks = shapes.Stacks(cells[i]);
    const std::uint32_t count = shapes.StackCount(cells[i]);
    for (std::uint32_t r = 0; r < count; ++r)
        ranges[r] = Grid::VisibilityState::TVisibleRange{stacks[r], layers[2 * i], layers[2 * i + 1]};
    return count;
}

std::uint64_t SightBatch::FamilyRangesOf(std::uint64_t i, unsigned family,
                                         Grid::VisibilityState::TVisibleRange* ranges) const
{
    const std::uint32_t* stacks = nullptr;
    const std::uint32_t count = TheShapes().FamilyStacks(cells[i], family, stacks);
    for (std::uint32_t r = 0; r < count; ++r)
        ranges[r] = Grid::VisibilityState::TVisibleRange{stacks[r], layers[2 * i], layers[2 * i + 1]};
    return count;
}

void SightBatch::SortByFamily(System::ParallelLoop* pool, std::uint32_t (&first)[BaseGrid::NumFamilies + 1])
{
    // A counting sort in pieces of the list, side by side on the pool when the list is long:
    // each piece counts its volumes of each family, each piece's place in each family's list
    // follows from the counts of the pieces before it, and each piece then writes its volumes
    // there, in their order. A short list is one piece, on the caller.
    const std::uint64_t n = pending.size();
    const bool serial = !pool || pool->WorkerCount() == 1 || n < sortSerialBelow;
    const std::uint64_t pieces = serial ? 1 : sortPieces;
    const auto pieceFirst = [n, pieces](std::uint64_t c) { return c * n / pieces; };
    counts.assign(pieces * BaseGrid::NumFamilies, 0);
    const auto eachPiece = [&](auto&& work) {
        if (serial) {
            work(0, counts.data());
            return;
        }
        pool->Run(pieces * System::ParallelLoop::defaultBlockSize, [&](std::uint64_t block, std::uint64_t, std::uint64_t) {
            const std::uint64_t c = block / System::ParallelLoop::defaultBlockSize;
            work(c, counts.data() + c * BaseGrid::NumFamilies);
        });
    };
    eachPiece([&](std::uint64_t c, std::uint32_t* count) {
        for (std::uint64_t k = pieceFirst(c); k < pieceFirst(c + 1); ++k)
            for (std::uint64_t mask = families[pending[k]]; mask; mask &= mask - 1)
                ++count[std::countr_zero(mask)];
    });
    std::uint32_t at = 0;
    for (unsigned f = 0; f < BaseGrid::NumFamilies; ++f) {
        first[f] = at;
        for (std::uint64_t c = 0; c < pieces; ++c) {
            std::uint32_t& count = counts[c * BaseGrid::NumFamilies + f];
            const std::uint32_t mine = count;
            count = at; // from now on the piece's next place in the family's list
            at += mine;
        }
    }
    first[BaseGrid::NumFamilies] = at;
    byFamily.resize(at);
    eachPiece([&](std::uint64_t c, std::uint32_t* next) {
        for (std::uint64_t k = pieceFirst(c); k < pieceFirst(c + 1); ++k) {
            const std::uint32_t i = pending[k];
            for (std::uint64_t mask = families[i]; mask; mask &= mask - 1)
                byFamily[next[std::countr_zero(mask)]++] = i;
        }
    });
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
    std::uint32_t first[BaseGrid::NumFamilies + 1];
    SortByFamily(pool, first);
    const auto addFamily = [&](std::uint64_t family) {
        // Each volume's ranges in the family alone, in its order (what AddFamilyRanges keeps of
        // the whole volume's), many volumes' one after the other in one call: the call reads
        // and writes the family's record and list length, which share cache lines with the
        // other families' that the other workers write.
        constexpr std::uint64_t room = 32 * SightVolume::maxStacks;
        Grid::VisibilityState::TVisibleRange own[room];
        std::uint64_t held = 0;
        const auto f = static_cast<unsigned>(family);
        for (std::uint32_t k = first[family]; k < first[family + 1]; ++k) {
            if (held + SightVolume::maxStacks > room) {
                visibility.AddFamilyRanges(f, own, held, 1);
                held = 0;
            }
            held += FamilyRangesOf(byFamily[k], f, own + held);
        }
        if (held)
            visibility.AddFamilyRanges(f, own, held, 1);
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
