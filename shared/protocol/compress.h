// compress.h - the run-length coder of family deltas.
//
// Purpose: turns one byte per voxel position (0 = unchanged) into runs {count, value}, the form
// in which family deltas travel and are stored. Grid::WorldData::ApplyFamilyDelta reads them.
//
// Promises: consecutive equal bytes form one run; counts start at 1; adjacent runs differ in
// value; the counts add up to the number of bytes; no bytes give no runs.
//
// Invariants:
//   1. Each thread has one scratch list of runs per element type, living as long as the thread
//      (room for 128 at first use, doubled whenever full, never shrunk), so a steady stream of
//      deltas allocates only the target arrays.
//   2. Threads never share a list: any number of threads may compress at once (the client
//      exports terrain on a thread of its own); one thread's calls do not nest.
#pragma once

#include <cstdint>

#include "shared/sphereGrid/cell_stack.h"

namespace Protocol {

/// Codes count bytes (fewer than 2^32) into blocks, which is resized to the number of runs.
/// Defined for the two delta element types, TTypeDelta and TKelmiteFactionDelta.
template <class T>
void Compress(const std::uint8_t* bytes, std::uint64_t count,
              Array<Grid::CellStack::TDeltaBlock<T>, Strategy::Primitive>& blocks);

} // namespace Protocol
