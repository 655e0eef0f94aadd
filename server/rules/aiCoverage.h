// aiCoverage.h - the Nexus defence: once per round, at the round commit, each Nexus port on a
// flagged pole weighs the hostile value near it against the Nexus value near it and answers a
// shortfall, without Nexus bases by deploying Nexus vehicles beside the port, with bases by
// finishing and queueing vehicle production in the plants of the port's base. Every change is
// recorded in the round journal.
//
// Weights: an entity of resource cost v on cell c counts w x v for every flagged pole whose cell
// direction d has w = dot(d, direction of c) > 0 (the pole's hemisphere). Hostile entities are
// threat; a hostile one whose tool does construction work also counts w^64 as terrain work.
// Nexus units are defence; Nexus structures count nothing. A pole's defence starts at the base
// value. A port needs more while threat level T = threat^2 x threatEstimationFactor x 0.001
// exceeds its defence, or while terrain work exceeds 0.2 and defence is below base value + 20.
//
// Promises:
//   1. With Nexus/enableAI off, ProcessAICoverage does nothing at all (not even its log lines).
//   2. A pole is looked at only when it is flagged, free of EMP fields (its bit of the zone
//      mask), carries a port the Nexus faction owns, and at least 5 sub-rounds have passed since
//      the port's last reinforcement ((round - last round) x (extraKelmiteRounds + 1) - last
//      sub-round + sub-round, wrapping 32-bit). A flagged pole without a port is skipped, so a
//      world without Nexus ports runs its rounds.
//   3. Without bases a port is stamped with the current round each time it spawns; it spawns
//      until the need is met, a vehicle per pass on the first free surface cell of its
//      neighbourhood (CollectCellNeighbourhood), each vehicle drawn a tool from
//      Nexus/vehicleTurrets by Server::randomState and journalled as CreateEntity.
//   4. With bases only the first pole that passes promise 2 is handled in a round: a damaged
//      structure of its base lowers its defence by the structure's cost; finished products are
//      deployed (journalled as an untried ChoiceIntersection); then, while fewer plants are busy
//      than the base has, an idle Nexus plant gets one Hoverbase job (journalled and executed as
//      NewEntityProduction), its tool drawn by the plant's own random state.
//   5. An empty Nexus/vehicleTurrets draws nothing and builds nothing: the attempt is one log
//      line "No tools in /Rules/Nexus/vehicleTurrets for Nexus vehicles" (Uncommon, kind 6).
//   6. A plant whose production rate is 0 never finishes a product that is not fully paid: it
//      counts as busy (the object model's ProductionRounds).
//   7. More than three ports on flagged poles, two on one pole, or a Nexus plant producing a
//      unit of another faction are programming errors (fatal assertions).
// Main thread only, during the round commit.
#pragma once

#include <cstdint>
#include <vector>

namespace Game {

/// The Nexus defence of this round (promises 1 to 7).
void ProcessAICoverage();

/// Fills the list that CellNeighbourhood answers: startCell first, then every coarse cell within
/// three neighbour steps, each once, in breadth-first order of discovery (neighbours in the cell
/// record's order). The list is reused by every call.
void CollectCellNeighbourhood(unsigned startCell);
/// The list of the last CollectCellNeighbourhood.
const std::vector<std::uint32_t>& CellNeighbourhood();

} // namespace Game
