// sightVolume.h - the voxels and coarse cells a Kelmite unit sees from its voxel.
//
// Promises:
//   1. Layers max(L - 2, 0) to min(L + 2, 31) of every fine stack reachable from the unit's stack
//      in at most two neighbour steps (the stack itself included), each stack once, in the order
//      found (the stack, its neighbours, then theirs).
//   2. The coarse cells are the one or two that cover the unit's stack and their coarse
//      neighbours, each once, over the same layers.
//   3. Pure: reads only the read-only grid geometry, so any thread may call it.
#pragma once

#include <cstdint>

#include "shared/kelmite/kelmite.h"
#include "shared/sphereGrid/visibility.h"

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

/// The sight volume of a unit at the voxel (promises 1 and 2); the voxel must lie in the grid.
SightVolume SightVolumeOf(const CellIdU& cell);
/// No vehicle or structure stands on the volume's coarse cells at its layers, so adding the
/// volume's sight signals nobody. Reads only, as SightVolumeOf.
bool HoldsNoEntity(const SightVolume& volume);

} // namespace Kelmites
