// kelmiteIntegrity.h - the server's consistency checks of the Kelmite world: the whole grid
// against the factions' units and sight (Kelmites::VerifyGrid), and one faction's units against
// its map, the world and its known world (Kelmites::Faction::VerifyIntegrity, declared with the
// faction in shared/kelmite/kelmiteFaction.h and defined here).
//
// Promises:
//   1. What ordinary play makes differ is logged (severity NonFatalError, kind 6) and repaired:
//      Kelmite voxels no unit owns are cleared, ghosts (units whose voxel lost its Kelmite) are
//      counted, a unit's world voxel that is no longer Kelmite is reported, a known world that
//      differs at a unit's voxel is patched from the world (and the patched families of that
//      record go whole to the faction's client, through the round services, so its copy
//      agrees), and sight that misses the neighbourhood of a Kelmite voxel is rebuilt for every
//      Kelmite faction.
//   2. What only corruption produces is a fatal assertion: a live unit that owns an unmapped
//      voxel, more Kelmite voxels than units, a map entry that is not the unit's index, a unit
//      voxel of another faction's Kelmite.
//   3. VerifyGrid repeats after a rebuild at most maxGridRepeats times; a mismatch that the
//      rebuild does not heal then gives one log line and the program goes on.
//
// Concurrency: both run on the main thread while no Kelmite turn runs. VerifyGrid's two passes
// run per fine stack on System::ParallelFor: a stack's voxels are written only by the call for
// that stack, the counters are atomics, the family flags atomic bytes that are only ever set,
// and the faction maps and buffers are only read.
#pragma once

#include <cstdint>
#include <span>

namespace Kelmites {

/// Runs after a rebuild of the sight, at most (promise 3).
inline constexpr int maxGridRepeats = 3;

/// Checks the whole grid (promises 1 to 3).
void VerifyGrid();

/// The same check over the listed fine stacks only (ascending, each once). Its passes skip a
/// column that holds no Kelmite and change only voxels they find Kelmite in, so when every
/// column holding Kelmite is listed, it does and reports exactly what VerifyGrid does, at the
/// cost of the listed columns instead of the whole planet. For a caller that knows where all
/// Kelmite lies (the Kelmite faction fuzz target, whose world holds only its units' voxels).
void VerifyGrid(std::span<const std::uint32_t> kelmiteColumns);

} // namespace Kelmites
