// factionDeath.h - the survival rule of factions and the end of the game: once per round the
// economy of every faction is looked at; a faction that lacks it counts down five rounds and
// dies; in a closed game the last faction standing wins. The same check puts every entity
// outside the free EMP zones under EMP level 10.
//
// The round engine calls CheckFactionDeath once per round, after the movement phase, with the
// round's animation time. Network::Client::SendGameProgress, the faction's standing as its
// client sees it, is defined here too.
//
// Promises:
//   1. With Rules/basesRequired off no countdown starts and nobody dies; the EMP-zone step runs
//      whatever the rule.
//   2. A failing faction's countdown goes 0 -> 5 -> 4 -> 3 -> 2 -> 1 -> death, one step per
//      check; meeting the requirements at any check resets it to 0 with a progress message.
//   3. Every faction listed when the check starts is looked at, also when others die during
//      the check: two factions dying in one check are both terminated.
//   4. A dead faction's client leaves the client list and the tables, keeps its peer and its
//      record on the peer, and is set back to user level 1 (greeted): level-2 traffic stops and
//      it may ask for a faction again; its later disconnect finds nothing to take offline.
//   5. A closed game declares its last faction the winner once ("EndOfGame"); an open game
//      never ends by deaths.
// Main thread only.
#pragma once

#include <memory>

#include "shared/objects/faction.h"

namespace Game {

/// The faction that won the game; empty until a winner is declared and after the session closes.
extern std::shared_ptr<Objects::Faction> winningFaction;

/// The survival check of the round (promises 1 to 5); time is the round's animation time.
void CheckFactionDeath(float time);

} // namespace Game
