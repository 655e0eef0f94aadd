// kelmiteTasks.h - what one Kelmite unit's order does in one pass of its faction's turn: the
// decoding of its target voxel, each task's costs, results and effects, and the operations that
// change the terrain and other units (degrading terrain, eating a unit, claiming vehicles and
// structures, claiming a voxel for a new unit).
//
// Promises:
//   1. The instruction bytes (task, parameter, amount) come from an outside logic program: every
//      value gives a TaskResult, never an assertion. The target is decoded before the task is
//      looked at (an Idle unit with a bad parameter answers InvalidParameter), and the layer
//      bounds are checked before any voxel is read.
//   2. Every terrain read and write goes to the atomic grid (kelmiteAtomicGrid.h) by one atomic
//      byte operation and touches the family it changed; the world store is read only for the
//      faction byte of a Kelmite voxel, and written only for the faction byte of a voxel a spawn
//      has just claimed.
//   3. A unit's own fields are written only by the worker running it, except energy and gone,
//      which eaters touch too: both are always read and written through std::atomic_ref.
//   4. Every gain saturates at 255 (energy and matter, and the matter of eaten entities).
//   5. A Kelmite voxel for which its owner's map holds no unit (a failed Solidify leaves one) is
//      ownerless: eating it clears it for no gain.
//   6. Each entity claim (an eaten byte turned from 0 to 1) is counted and its node is recorded
//      in the worker's claimed list, so the end of the phase clears every claimed node.
//
// Invariants (of the results, see the phase for when each is run):
//   1. Solid terrain is worked in iteration 0, a Kelmite eaten in iteration 1, a new unit claimed
//      in iteration 2 and transfers made in iteration 4; asking in a later iteration answers TooLate,
//      in an earlier one Pending.
//   2. Solidify ends with the unit gone in every outcome.
// Concurrency: ExecuteTask runs on the workers of System::ParallelLoop, one call per unit and
// pass; the faction maps, unit buffers and placement grids are only read while passes run.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "include/container/buffer.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/kelmite/kelmiteRules.h"
#include "shared/rules/kelmiteAtomicGrid.h"

namespace Kelmites {

/// What one worker collects during a turn's passes; read and emptied on the main thread after them.
// One cache line apart: the workers append to their own lists side by side.
struct alignas(64) Faction::WorkerData {
    using Transfer = std::pair<Voxel, Kelmite::Resources>; ///< target unit's voxel, what it receives
    using ScanOrder = std::pair<Voxel, std::uint8_t>;      ///< scanning unit's voxel, amount of energy

    static constexpr std::uint64_t initialRoom = 128; ///< spawned and transfers start with this room

    WorkerData();

    Container::BasicBuffer<Voxel> spawned;      ///< voxels claimed by successful replications
    Container::BasicBuffer<Transfer> transfers; ///< energy and matter to hand over after the passes
    Container::BasicBuffer<ScanOrder> scans;    ///< sight spheres to add after the passes
    Container::BasicBuffer<std::uint64_t> claimed; ///< node x 2 + (1 vehicle, 0 structure) per claim (promise 6)
};

/// A decoded target (the result is InvalidParameter when ok is false).
struct DecodedTarget {
    bool ok = false;
    Voxel voxel{0xFFFFFFFFu, 0xFFFFFFFFu};
};

/// Steps 2.1 to 2.4 of a task: the target voxel of unit's parameter (promise 1).
DecodedTarget DecodeTarget(const Kelmite& unit);

/// A vehicle or a structure at the target voxel's layer, with its eaten byte still clear.
bool HasEdibleEntities(const Voxel& target);

/// The energy byte of a unit read or changed by eaters too (promise 3).
std::uint8_t LoadEnergy(Kelmite& unit);
void StoreEnergy(Kelmite& unit, std::uint8_t energy);
/// The gone byte, likewise.
bool IsGone(Kelmite& unit);
/// Turns gone from 0 to 1; false when it was set already.
bool MarkGone(Kelmite& unit);

/// A foreign victim's defence when it is eaten: an eater weaker than the victim spends all its
/// energy and lowers the victim's by as much (true: the victim survives); any other eater pays
/// the victim's energy (false). Several eaters may attack one victim in the same pass, so the
/// victim's energy is read and confirmed (or changed) in one compare-exchange, retried on a
/// change in between; afterRead runs between the read and the exchange (a seam for tests).
template <class AfterRead> bool DefendWithEnergy(Kelmite& victim, Kelmite& eater, AfterRead&& afterRead)
{
    std::atomic_ref<std::uint8_t> victimEnergy(victim.energy);
    std::uint8_t ve = victimEnergy.load(std::memory_order_relaxed);
    for (;;) {
        const std::uint8_t ee = LoadEnergy(eater);
        afterRead();
        const bool survives = ee < ve;
        const std::uint8_t left = survives ? static_cast<std::uint8_t>(ve - ee) : ve;
        if (!victimEnergy.compare_exchange_weak(ve, left, std::memory_order_relaxed))
            continue; // ve holds the victim's energy now
        StoreEnergy(eater, survives ? std::uint8_t{0} : static_cast<std::uint8_t>(ee - ve));
        return survives;
    }
}

/// The node of an eaten claim recorded in WorkerData::claimed, and whether it was a vehicle's.
constexpr std::uint64_t ClaimCode(std::uint64_t node, bool vehicle)
{
    return node * 2 + (vehicle ? 1 : 0);
}

} // namespace Kelmites
