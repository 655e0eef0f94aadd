// worldValues.h - the values of the running world that the shared game code reads: set by the
// round engine, the world files and the sessions, and by tests.
//
// Invariants:
//   1. At start: no world id (all zero), no faction seen (maximum faction count 0), the current
//      file data version (1045), not loading. The EMP-zone mask is the grid's `Game::empZoneMask`
//      (shared/sphereGrid/emp_zone_mask.h), which the client mirror and `Grid::ClearWorld` share.
//   2. fileDataVersion is the current version except while a world file is read; the loader puts
//      it back at every exit.
//   3. The values live for the whole process; they are built on first use.
// Main thread only.
#pragma once

#include <cstdint>

#include "shared/uniqueID/uniqueID.h"

namespace Objects {

/// Values of the running world.
struct WorldValues {
    static constexpr std::uint32_t currentFileDataVersion = 1045; ///< the version every writer writes

    TUniqueID worldID{};                 ///< the world's id; its first 8 bytes seed the entities' generators
    std::uint32_t maxFactionCount = 0;   ///< the largest number of factions this session has had; only raised
    std::uint32_t fileDataVersion = currentFileDataVersion; ///< the version of the file being read, else current
    bool loading = false;                ///< a world file is being loaded
};

/// The process's world values.
WorldValues& GetWorldValues();

} // namespace Objects
