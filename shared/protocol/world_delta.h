// world_delta.h - Protocol::WorldDelta, the terrain of one grid family as two run arrays.
//
// Purpose: the terrain travels (and world files store it) one fine-grid family at a time: runs
// of content deltas and runs of Kelmite faction deltas over the family's 32 * L voxel positions,
// layer-major (shared/protocol/family_delta.h builds them, Grid::WorldData applies them).
//
// Form: a record of four members, so each is self-delimiting in either form: timestamp (5 bytes),
// the family byte (bits 0 to 6 the family 0 to 40, bit 7 the last message of a sequence), the
// content runs and the faction runs, each as a run count code and 5 bytes per run.
//
// Invariants of a delta this program builds (a received one is checked by
// Grid::WorldData::TryApplyFamilyDelta before use):
//   1. Each run array covers exactly 32 * L positions of the family named; adjacent runs differ
//      in value; no run has count 0.
//   2. A reader takes at most 4000000 runs per array.
#pragma once

#include "include/package/native.h"
#include "shared/protocol/fields.h"
#include "shared/protocol/net_array.h"
#include "shared/protocol/timestamp.h"
#include "shared/sphereGrid/cell_stack.h"

namespace Protocol {

inline constexpr std::uint64_t maxDeltaRuns = 4000000; ///< invariant 2
inline constexpr unsigned char lastOfSequence = 0x80;   ///< family byte: the sequence ends here

struct WorldDelta : Serial::Record<WorldDelta> {
    Timestamp timestamp;                  ///< flag from the caller; the family's time of change
    Package::Native<unsigned char> family; ///< the family, with lastOfSequence on the last message
    NetArray<Grid::TypeDeltaBlock, maxDeltaRuns> types;       ///< runs of content deltas
    NetArray<Grid::FactionDeltaBlock, maxDeltaRuns> factions; ///< runs of Kelmite faction deltas

    static auto Members(auto& s) { return Fields(s.timestamp, s.family, s.types, s.factions); }
};

} // namespace Protocol

// Compiled once, in world_delta_records.cpp: the files that use these records only call them.
extern template class Serial::Record<Protocol::WorldDelta>;
