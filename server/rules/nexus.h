// nexus.h - the Nexus on a new world and the start of a joining faction: the planet generated
// and the Nexus ports and bases placed at the poles, the start cell of a new faction, and its
// start equipment.
//
// Promises:
//   1. SpawnNexus randomises the planet from Server::randomState, generates it, and with the
//      goal ConquerNexus puts a Nexus port on every pole (with EMP zones) or on the three flagged
//      poles only, then with Nexus bases a base around every flagged pole.
//   2. A Nexus base writes only layers -16..15: at a pole of surface height 9 the clearing that
//      would reach layer 17 stops at 15 (BaseLayers).
//   3. FindStartLocation never answers a pole, nor a cell closer than 0.5 to a Nexus port; with
//      no factions it answers only cells whose nearest structure or vehicle is farther than the
//      square root of 0.35. -1 after ten passes without a candidate.
//   4. SpawnStartBase builds every structure at the start cell's surface height, whatever the
//      heights of the neighbours.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "shared/objects/faction.h"

namespace Game {

/// Generates the planet and spawns the Nexus ports and bases (promise 1).
void SpawnNexus();
/// The ports and bases of SpawnNexus on the terrain as it is (its steps after the generation).
void SpawnNexusPorts();
/// A Nexus base around the pole's port (promise 2); no port there is a fatal report.
void SpawnNexusBaseAtPoleWithPort(int pole);
/// A coarse cell index for a new faction, or -1 (promise 3).
long long FindStartLocation();
/// The start equipment of faction around cell (promise 4).
void SpawnStartBase(const std::shared_ptr<Objects::Faction>& faction, std::uint32_t cell);

/// The layers from..to (inclusive) that a base may write, clamped to -16..15; empty (first >
/// second) when nothing of it lies in the column.
struct LayerRange {
    std::int32_t first;
    std::int32_t last;
};
LayerRange BaseLayers(std::int32_t from, std::int32_t to);

/// One draw of the server's random state: bits 16 to 30 of the next state (0 to 32767).
std::uint32_t ServerRandom();

} // namespace Game
