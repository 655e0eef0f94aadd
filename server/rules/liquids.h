// liquids.h - the round's liquids pass: Water and Lava spread one step through the voxels of the
// fine grid, the voxels of the entities stay free of liquid, entities standing in Lava are
// destroyed, and the pass logs how long it took.
//
// Promises:
//   1. A Clear voxel takes the liquid of the voxel above it, else of the first neighbour (in the
//      grid's neighbour order) holding Water or Lava at its layer; every read sees the store as it
//      was before the pass, so the result does not depend on the order of the cells, nor on how
//      many workers share them.
//   2. Only the families that changed are written back and marked changed; only the entities in
//      them are looked at. A pass that changes nothing marks nothing but still logs its time.
//   3. An entity reached by Lava is removed (uncontrolled explosion) after the timing line; the
//      indestructible Nexus port clears the Lava instead.
//   4. With World/simulateLiquids off nothing happens and nothing is logged.
// Main thread; the spread runs on the process's parallel-for and only reads the world store.
#pragma once

namespace World {

/// The pass (promises 1 to 4) when World/simulateLiquids is on.
void SimulateLiquidsIfEnabled();

/// Who shares the spread step.
enum class LiquidsWorkers {
    One, ///< the calling thread, cell by cell
    All, ///< the process's parallel-for
};
/// The pass whatever the setting says.
void SimulateLiquids(LiquidsWorkers workers);

} // namespace World
