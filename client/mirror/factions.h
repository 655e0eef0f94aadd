// factions.h - the factions the client has heard of, the one it plays, and a change of owner.
//
// The server names factions by id; a Kelmite faction also by its grid slot, which travels as
// grid id + 1 (0: a plain faction). The client keeps every faction it hears of until the scene is
// flushed; factions are never removed otherwise.
//
// Promises:
//   1. GetOrCreateFaction answers the same faction for the same id, also for the Nexus faction's
//      (all-zero) id; a new id makes a plain faction (grid id 255) or a Kelmite faction in that
//      grid slot, listed in Objects::factions (and a Kelmite one in its slot and Kelmites::factions).
//   2. Server data that contradicts what the client knows (a known faction with another grid id,
//      a Kelmite slot another faction holds) is refused through WireCheck: null, nothing changed.
//   3. A faction built here has no sight state: sight is the server's (faction.h promise 6).
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "shared/objects/faction.h"

namespace Client {

inline constexpr std::uint8_t plainFaction = 0xFF; ///< the grid id of a faction that is no Kelmite faction

/// The grid id of a faction byte on the wire (grid id + 1, 0 = none).
constexpr std::uint8_t GridIDFromWire(std::uint8_t wire) { return wire == 0 ? plainFaction : wire - 1; }

/// The faction of id, made when first heard of (promises 1 and 2).
std::shared_ptr<Objects::Faction> GetOrCreateFaction(const TUniqueID& id, std::uint8_t gridID);
/// The known faction of id (the Nexus faction for its id), or null.
std::shared_ptr<Objects::Faction> FindFaction(const TUniqueID& id);

/// Marks faction (null: none) as the one this client plays.
void SetOwnFaction(const std::shared_ptr<Objects::Faction>& faction);
/// The faction this client plays, or null.
std::shared_ptr<Objects::Faction> OwnFaction();
/// faction is the one this client plays (false for null).
bool IsOwnFaction(const Objects::Faction* faction);

/// Gives entity to newOwner: its sight moves with its isOwnedByMe, a structure's links are
/// rebuilt.
void ChangeOwner(const std::shared_ptr<Objects::WorldEntity>& entity, const std::shared_ptr<Objects::Faction>& newOwner,
                 bool ownedByMe);

/// Forgets every faction (the scene's flush); the Nexus faction is the object model's.
void ClearFactions();

} // namespace Client
