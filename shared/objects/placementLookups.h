// placementLookups.h - quick answers about the placement tables for the phases that look at
// many cells at once, beside placementGrid.h.
//
// Promises:
//   1. The lookups only read the tables and touch no entity's counts: the workers of a pass may
//      ask while the main thread waits (as for the layer forms of placementGrid.h).
//   2. The answers come from the tables' occupancy summaries (CellEntityGrid::Occupancy), which
//      the writers keep in step with the slots: they say what reading the slots would.
//   3. PlacementWrites grows with every change of a slot by InsertIntoGrid or RemoveFromGrid, so
//      an answer found before stays true while it is unchanged.
#pragma once

#include <cstdint>

#include "shared/objects/placementGrid.h"

namespace Objects {

/// How many times the two writers changed a slot (promise 3).
std::uint64_t PlacementWrites();
/// No vehicle and no structure is based on the stack at the height; true outside -16..15 (the
/// heights HandleTerrainChange skips; GetEntityAt answers empty above 15).
bool NothingBasedAt(std::uint32_t stackID, std::int32_t height);
/// NothingBasedAt of every height from fromHeight to toHeight (both included): one read of the
/// occupancy summaries for a stack of the grid.
bool NothingBasedIn(std::uint32_t stackID, std::int32_t fromHeight, std::int32_t toHeight);
/// The heights at which a vehicle or a structure is based on the stack (below 10892,
/// asserted): bit L for height L - 16, from the tables' occupancy summaries.
std::uint32_t LayersBasedOn(std::uint32_t stackID);
/// No structure and no vehicle stands where HandleTerrainChange(cell) looks, so that the call
/// would do nothing.
bool TerrainChangeFindsNoEntity(const Cell& cell);

} // namespace Objects
