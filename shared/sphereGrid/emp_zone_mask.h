// emp_zone_mask.h - the EMP-zone mask of the game: one bit per polyhedron-vertex region.
//
// Purpose: the round engine computes which corner regions (the cornerFlags bits of the grid's
// cell records) lie in an EMP zone and sends the mask to clients; the client keeps the mask it
// was sent. It is a value of the shared game code, so both programs hold it in one place.
// Grid::ClearWorld sets it to 0xFFFF when a session closes. Written and read on the main thread.
#pragma once

#include <cstdint>

namespace Game {

/// Bit k set: corner region k is inside an EMP zone.
extern std::uint16_t empZoneMask;

} // namespace Game
