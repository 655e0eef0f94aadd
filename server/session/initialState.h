// initialState.h - what a joining client receives before the next round's changes can apply:
// the whole world for a spectator, the session tables every joining client needs, and the
// builders of a faction's identity and of a marker's wire form.
//
// Promises:
//   1. SendWorld sends signal 11, every structure, every vehicle, one coverage of all 10892 cells
//      per resource, 41 terrain deltas (mode 0 against a reset spectator mirror when asked, else
//      mode 3 full frames of the mirror, which stays unchanged), the session tables with the
//      colour table, then signal 12.
//   2. SendSessionTables never sends the given faction's own identity.
//   3. Every message goes to the one peer (minimum user level 0).
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "include/net/peer.h"
#include "shared/objects/faction.h"
#include "shared/objects/marker.h"
#include "shared/objects/mobileEntity.h"
#include "shared/objects/structure.h"
#include "shared/protocol/commands.h"
#include "shared/protocol/session_messages.h"
#include "shared/protocol/timestamp.h"

namespace Receiver {

/// The whole world to a spectator's peer (promise 1).
void SendWorld(TCP::Peer& peer, bool resetMirror);
/// The other factions, the unit limits, the EMP-zone mask, the Kelmite colours (withColours)
/// and the current phase (promise 2); faction may be empty.
void SendSessionTables(TCP::Peer& peer, const std::shared_ptr<Objects::Faction>& faction, bool withColours);

/// The time stamp of what a join streams: flag 1, time 0.
Protocol::Timestamp JoinTimestamp();
/// A structure as a new one (all change flags), in the owner view or the public view.
void SendStructureTo(TCP::Peer& peer, const Objects::Structure& structure, bool ownerView);
/// A mobile unit as a new one, in the owner view or the public view.
void SendMobileTo(TCP::Peer& peer, const Objects::MobileEntity& entity, bool ownerView);
/// The current phase and round, without a time window.
void SendPhaseTo(TCP::Peer& peer);
/// One coverage message per resource of the world, for the cells in their order.
void SendCoverage(TCP::Peer& peer, const std::vector<std::uint32_t>& cells);

/// The faction's id, grid id (its Kelmite slot, else 255) and name; logged "Identify(...)".
Protocol::IdentifyUser IdentifyUserOf(const Objects::Faction& faction);
/// The wire form of a faction's marker.
Protocol::Marker MarkerOf(const Objects::Marker& marker);
/// The grid id of a faction: its Kelmite slot, or 255.
unsigned char GridIDOf(const Objects::Faction& faction);
/// The Kelmite colour table: the colour of each slot's faction, components x 255 truncated.
Protocol::KelmiteColours KelmiteColourTable();

} // namespace Receiver
