// sightVolume.h - the voxels and coarse cells a Kelmite unit sees from its voxel.
//
// Promises:
//   1. Layers max(L - 2, 0) to min(L + 2, 31) of every fine stack reachable from the unit's stack
//      in at most two neighbour steps (the stack itself included), each stack once, in the order
//      found (the stack, its neighbours, then theirs).
//   2. The coarse cells are the one or two that cover the unit's stack and their coarse
//      neighbours, each once, over the same layers.
//   3. Pure: reads only the read-only grid geometry, so any thread may call it. The stacks and
//      coarse cells of every fine stack are found once, on the first call, by the walks of 1
//      and 2 (the grid's geometry must be built by then), and copied from there.
//   4. SightBatch adds many volumes as adding each one's ranges in its order would (see there).
#pragma once

#include <cstdint>
#include <vector>

#include "shared/kelmite/kelmite.h"
#include "shared/sphereGrid/visibility.h"

namespace System {
class ParallelLoop;
}

namespace Kelmites {

struct SightVolume {
    static constexpr std::uint32_t maxStacks = 1 + 6 + 36; ///< bound of a two-step walk
    static constexpr std::uint32_t maxLowCells = 2 * 7;    ///< two covering cells and their neighbours

    Grid::VisibilityState::TVisibleRange ranges[maxStacks]; ///< fine stack, layers fromLayer to toLayer - 1
    std::uint32_t rangeCount = 0;
    std::uint32_t lowCells[maxLowCells];
    std::uint32_t lowCellCount = 0;
    std::uint32_t fromLayer = 0; ///< first layer index of the volume
    std::uint32_t toLayer = 0;   ///< past the last layer index
};

/// The layers of the volume of a unit on the layer (promise 1): from to to - 1.
inline void SightLayersOf(std::uint32_t layer, std::uint32_t& from, std::uint32_t& to)
{
    constexpr std::uint32_t top = static_cast<std::uint32_t>(Grid::CellStack::Range) - 1;
    from = layer >= 2 ? layer - 2 : 0;
    to = (layer + 2 < top ? layer + 2 : top) + 1;
}
/// The sight volume of a unit at the voxel (promises 1 and 2); the voxel must lie in the grid.
SightVolume SightVolumeOf(const CellIdU& cell);
/// The fine-stack ranges of SightVolumeOf(cell) alone, in its order, into ranges (room for
/// SightVolume::maxStacks); answers their count. For callers that need no coarse cells.
std::uint32_t SightRangesOf(const CellIdU& cell, Grid::VisibilityState::TVisibleRange* ranges);
/// The fine stacks of every stack's sight volume, as SightRangesOf lists them (its cells, in its
/// order), read from the volumes' shapes made once from the grid geometry: a whole faction's
/// sight looks them up instead of walking every unit's neighbours. Read-only, on any thread.
class SightStackTable {
public:
    static const SightStackTable& Get();
    /// The volume's stacks of a unit on the stack (below Grid::fineCellCount), and their count.
    const std::uint32_t* StacksOf(std::uint32_t stack) const;
    std::uint32_t CountOf(std::uint32_t stack) const;

private:
    SightStackTable() = default;
};

/// No vehicle or structure stands on the volume's coarse cells at its layers, so adding the
/// volume's sight signals nobody. Reads only, as SightVolumeOf.
bool HoldsNoEntity(const SightVolume& volume);
/// HoldsNoEntity(SightVolumeOf(cell)) without building the volume.
bool HoldsNoEntity(const CellIdU& cell);

/// The sight of many units, added to a faction's counters together at Flush, one grid family a
/// pool block (Grid::VisibilityState::AddFamilyRanges): the counters and touched lists then hold
/// exactly what AddVisibleRanges of each volume in the order of Add leaves. Nothing may read the
/// counters between an Add and the flush that follows it. Keeps each volume's voxel alone,
/// numbered by the caller, so a batch of tens of thousands stays small (its stacks are the
/// voxel's stack's, promise 3); the room is kept between uses.
class SightBatch {
public:
    /// Room for volumes 0 to n - 1; nothing pending.
    void Reset(std::uint64_t n);
    /// Keeps the volume SightVolumeOf(cell) as number i; distinct numbers may be kept on
    /// distinct threads at once.
    void Keep(std::uint64_t i, const CellIdU& cell);
    /// Kept volume i joins the next flush, after those added before it.
    void Add(std::uint64_t i) { pending.push_back(static_cast<std::uint32_t>(i)); }
    /// Add(i) for every first <= i < end, in that order.
    void AddRun(std::uint64_t first, std::uint64_t end);
    /// Adds the pending volumes' ranges to visibility (+1) and empties the list; spread over
    /// pool (null: the shared pool), a few on the caller.
    void Flush(Grid::VisibilityState& visibility, System::ParallelLoop* pool);

private:
    /// Volume i as ranges, in its order; answers their count.
    std::uint64_t RangesOf(std::uint64_t i, Grid::VisibilityState::TVisibleRange* ranges) const;
    /// The ranges of volume i whose stack lies in family, in the volume's order; their count.
    std::uint64_t FamilyRangesOf(std::uint64_t i, unsigned family, Grid::VisibilityState::TVisibleRange* ranges) const;
    /// byFamily: the pending volumes of each family in their order, family after family;
    /// first[f] the start of family f's, first[41] the end. In pieces on pool when it has
    /// several workers and the list is long, else on the caller.
    void SortByFamily(System::ParallelLoop* pool, std::uint32_t (&first)[BaseGrid::NumFamilies + 1]);

    static constexpr std::uint64_t sortSerialBelow = 4096; ///< shorter lists are sorted on the caller
    static constexpr std::uint64_t sortPieces = 64;        ///< the pieces of a sort on the pool

    std::vector<std::uint32_t> cells;    ///< the stack of each volume's voxel
    std::vector<std::uint8_t> layers;    ///< fromLayer and toLayer of each volume
    std::vector<std::uint64_t> families; ///< bit f: a stack of the volume lies in grid family f
    std::vector<std::uint32_t> pending;  ///< volumes waiting for the flush, in order
    std::vector<std::uint32_t> byFamily; ///< pending by family (Flush)
    std::vector<std::uint32_t> counts;   ///< a sort's counts, then next places, of each piece and family
};

} // namespace Kelmites
