// kelmiteAtomicGrid.h - the terrain the Kelmite phase works on: one content byte per fine voxel,
// changed by single-byte atomics so the task passes need no lock, the 41 touched flags that say
// which families go back to the world store, the eaten bytes of the placement nodes, and the
// terrain-support rule on either store.
//
// Promises:
//   1. LoadAtomicGrid copies every content byte of Grid::world and clears the touched flags;
//      StoreAtomicGrid writes back the columns of the touched families only, marks those
//      families changed at phaseTime in both grids, and leaves the flags set until the next load.
//   2. Between a load and the end of the phase every change of a content byte goes through
//      Exchange, CompareExchange or Store here and sets the touched flag of its family; while the
//      phase is active (BeginAtomicPhase .. EndAtomicPhase) the terrain changes of Grid::world
//      (a vehicle clearing its cell, a crater) are copied into the atomic grid and touch it too,
//      so the write-back does not undo them.
//   3. A content byte is read and written only through std::atomic_ref, so the task passes may
//      share any voxel; the eaten bytes and the touched flags likewise.
//   4. The support rule is the one of the world store (kelmiteRules.h): Lava, Water and Clear never support; layer
//      0 rests on the planet core content (Grid::voxelBelow); a higher voxel rests on the one
//      below it or on a neighbour column that has support content at its layer and the one below.
//
// Invariants:
//   1. atomicGrid has one record per fine stack (43562), 32 bytes each, layer index 0..31.
//   2. eaten has one record per placement node: (height + 16) x 10892 + coarse cell.
//   3. A content byte outside 0..12 is read as Unknown by every rule (Ranked).
// The arrays are zero-filled statics (no work at start-up). Loads, stores, the mirror and the
// eaten sweep run on the main thread while no pass runs.
#pragma once

#include <atomic>
#include <cstdint>

#include "shared/grid/cell_id.h"
#include "shared/grid/grid_setup.h"
#include "shared/kelmite/kelmite.h"
#include "shared/kelmite/kelmiteRules.h"
#include "shared/sphereGrid/cell_stack.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/world_data.h"

namespace Kelmites {

namespace AtomicGrid {
/// The contents of one fine column: index layer 0..31 (height + 16).
struct CellStack {
    std::uint8_t content[Grid::CellStack::Range];
};
} // namespace AtomicGrid

/// A placement node's claims by eating units: each byte 0 or 1.
struct TEaten {
    std::uint8_t structureEaten;
    std::uint8_t vehicleEaten;
};

inline constexpr std::uint32_t familyCount = 41;      ///< grid families
inline constexpr std::uint64_t eatenCount = 348544;  ///< placement nodes (invariant 2)

extern AtomicGrid::CellStack atomicGrid[Grid::fineCellCount]; ///< invariant 1
extern std::uint8_t familyTouched[familyCount];               ///< set when a family's contents changed
extern TEaten eaten[eatenCount];                             ///< invariant 2
extern float phaseTime;                                      ///< the time stamp of the running turn

using Content = Grid::Content;
using Voxel = CellIdU;

/// The content byte of a voxel, atomically (promise 3).
inline std::uint8_t LoadContent(std::uint32_t stack, std::uint32_t layer)
{
    return std::atomic_ref<std::uint8_t>(atomicGrid[stack].content[layer]).load(std::memory_order_relaxed);
}
/// The ranked content of a voxel (invariant 3).
inline Content RankedContent(std::uint32_t stack, std::uint32_t layer)
{
    return Grid::CellStack::CompactCell::Ranked(LoadContent(stack, layer));
}
/// Sets the touched flag of the stack's family (a store of 1; concurrent stores agree).
inline void TouchFamily(std::uint32_t stack)
{
    // Read first: the flags share one cache line that every worker's changes would otherwise
    // keep writing; a flag is only ever set during the passes.
    std::atomic_ref<std::uint8_t> flag(familyTouched[GridSetup<6>::FamilyOf(stack)]);
    if (!flag.load(std::memory_order_relaxed))
        flag.store(1, std::memory_order_relaxed);
}
/// Replaces expected by desired; false (and expected the byte found) when the byte differs.
/// Touches nothing: the caller marks the family when the change is one.
inline bool CompareExchangeContent(std::uint32_t stack, std::uint32_t layer, std::uint8_t& expected,
                                   std::uint8_t desired)
{
    return std::atomic_ref<std::uint8_t>(atomicGrid[stack].content[layer])
        .compare_exchange_strong(expected, desired, std::memory_order_relaxed);
}
/// Stores content and answers the byte it replaced; touches the family.
inline std::uint8_t ExchangeContent(std::uint32_t stack, std::uint32_t layer, std::uint8_t content)
{
    const std::uint8_t old =
        std::atomic_ref<std::uint8_t>(atomicGrid[stack].content[layer]).exchange(content, std::memory_order_relaxed);
    TouchFamily(stack);
    return old;
}

/// The eaten bytes of the node of a coarse cell and a layer index 0..31 (invariant 2).
inline TEaten& EatenAt(std::uint32_t lowCell, std::uint32_t layer)
{
    return eaten[static_cast<std::uint64_t>(layer) * GridSetup<5>::CellCount + lowCell];
}
/// Claims one eaten byte: true for the one caller that turned it from 0 to 1.
inline bool ClaimEaten(std::uint8_t& byte)
{
    std::uint8_t expected = 0;
    return std::atomic_ref<std::uint8_t>(byte).compare_exchange_strong(expected, 1, std::memory_order_relaxed);
}
/// Reads an eaten byte atomically.
inline bool IsEaten(std::uint8_t& byte)
{
    return std::atomic_ref<std::uint8_t>(byte).load(std::memory_order_relaxed) != 0;
}

/// The support rule over any content reader read(stack, layer) (promise 4; the same rule as the
/// world store's form in kelmiteRules.h).
template <class Read> bool SupportRule(std::uint32_t stack, std::uint32_t layer, Read read)
{
    if (layer == 0)
        return Supports(Grid::voxelBelow.content);
    if (Supports(read(stack, layer - 1)))
        return true;
    const BaseGrid::TNeighbors& around = Grid::Setup<6>::grid.cells[stack].neighbors;
    for (std::uint8_t k = 0; k < around.count; ++k) {
        const std::uint32_t n = around.cell[k];
        if (Supports(read(n, layer)) && Supports(read(n, layer - 1)))
            return true;
    }
    return false;
}

/// Terrain support on the atomic grid (used inside the phase; the world store's form is in
/// kelmiteRules.h). A voxel outside the grid has none.
bool HasTerrainSupport(const Voxel& voxel);

/// Copies the world store's contents into the atomic grid and clears the touched flags (promise 1).
void LoadAtomicGrid();
/// Writes the touched families back into the world store and marks them at phaseTime (promise 1).
void StoreAtomicGrid();

/// From now until EndAtomicPhase the terrain changes of Grid::world are mirrored (promise 2).
void BeginAtomicPhase();
/// Ends the mirror.
void EndAtomicPhase();
/// The mirror is installed.
bool IsAtomicPhaseActive();

} // namespace Kelmites
