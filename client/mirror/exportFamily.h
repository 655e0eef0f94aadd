// exportFamily.h - the full picture of one grid family of the voxel mirror, in the form of a
// world delta, for the Kelmite logic link: every voxel of the family written as a delta against
// an all-zero reference.
//
// Promises:
//   1. Value i of the family's count x 32 values belongs to cell first + i mod count at layer
//      slot i div count; its type value is the content code, its faction value 0 when the
//      Kelmite byte is 0 and the byte + 1 (to 8 bits) otherwise. Both are run-length packed.
//   2. The timestamp's flag is set and its time is the family's change time, 0 when negative;
//      the family byte is the family (the sequence mark clear).
//   3. With parallel, the voxel pass runs on the worker pool; the result is the same either way.
//      The mirror must not change during the call. The pass is a memory-bound 33280 (62784)
//      voxel copy of tens of microseconds, which a pool wake outweighs on a busy machine (see
//      bench_client_mirror), so the serial pass is the default.
// Main thread only (the packer's scratch lists are per thread).
#pragma once

#include <cstdint>

#include "shared/protocol/world_delta.h"
#include "shared/sphereGrid/world_data.h"

namespace Client {

/// Fills delta with the picture of family (0 to 40, asserted) of store (promises 1 to 3).
void ExportFamily(const Grid::WorldData& store, Protocol::WorldDelta& delta, std::uint8_t family, bool parallel = false);

} // namespace Client
