// gridMirror.h - what the server tells the client of the ground: resource coverage, the unit
// lists of Kelmite factions, and the one query of the voxel mirror that marker ageing makes.
//
// Promises:
//   1. UpdateResourceMap refuses, through WireCheck with nothing written, an unknown resource
//      code and a coarse cell index of 10892 or more anywhere in the list; otherwise it writes
//      each cell's coverage, marks the cell known and marks its coarse family changed at time 0.
//   2. A Kelmite chunk with the first-chunk flag starts the faction's unit list anew. A chunk
//      with a location outside the fine grid or a voxel the list already holds is refused whole:
//      the list is emptied and every later chunk is refused until the next first chunk, since unit
//      indices must follow the server's order.
//   3. After every chunk the faction's map count equals its unit count (asserted: an invariant
//      of the client's own).
//   4. HasStructureInColumn reads the slots max(layer + 16, 0) to min(that + count, 32) - 1 of
//      the coarse cell's centre fine column and, with neighbours, of each fine neighbour column.
// Main thread only.
#pragma once

#include <cstdint>

#include "shared/kelmite/kelmiteFaction.h"
#include "shared/protocol/session_messages.h"
#include "shared/sphereGrid/cell_address.h"
#include "shared/sphereGrid/cell_resource_coverage.h"

namespace Client {

/// Writes a coverage update of the resource with code (promise 1); false when refused.
bool UpdateResourceMap(char code, const Grid::TCellResourceCoverage* cells, std::uint64_t count);
/// The cell's coverage of the resource with code has arrived (false for an unknown code).
bool IsCoverageKnown(char code, std::uint32_t cell);

/// A structure stands in the band of the column (promise 4).
bool HasStructureInColumn(const Grid::LCellIdI& location, std::uint32_t count, bool neighbours);

/// Empties the faction's units and map.
void ClearKelmites(Kelmites::Faction& faction);
/// Appends the records as units (promise 2, without the first-chunk rule); false when refused,
/// the faction's list then empty.
bool AppendKelmites(Kelmites::Faction& faction, const Kelmites::Kelmite::TCompactState* states, std::uint64_t count);
/// A received chunk for the faction (promises 2 and 3); false when refused.
bool ApplyKelmiteChunk(Kelmites::Faction& faction, const Protocol::KelmiteChunk& chunk);

/// Forgets the coverage known flags and the refused chunk streams (the scene's flush).
void ClearGridMirror();

} // namespace Client
