// stateBroadcast.h - the per-pass flush that turns changes of the authoritative world into
// messages for the clients that may see them: terrain deltas, structure and mobile-unit states,
// and the resources a faction discovers.
//
// Promises:
//   1. An entity with change flags 0 costs at most one test per pass, and none while the lists
//      changed only through the world's insertions and it is not among Objects::NotedEntities;
//      a changed one is described once in the owner's view and once in the public view (each
//      serialised once) and sent to every interested peer; afterwards its flags are 0 and its
//      change time -3.4028235e38.
//   2. A change with a public bit (0x463) reaches the owner, the spectators (owner view) and
//      every other faction that sees the entity (public view); any other change reaches only the
//      owner's client and the spectators.
//   3. A faction without a client still has its known-terrain mirror brought up to date.
//   4. Clients without a live peer are skipped by every sender.
//   5. SendDirtyFamilies answers false and sends nothing when none of the faction's families is
//      dirty.
//   6. SendKnownFamilies describes the flagged families of the faction's known world whole
//      (mode 3), changing nothing; it sends only to a live peer.
// Main thread only; the delta and resource message objects and the cell list are statics.
#pragma once

#include <cstdint>
#include <memory>

#include "server/sessionState/client.h"
#include "shared/grid/grid_setup.h"
#include "shared/objects/faction.h"
#include "shared/protocol/timestamp.h"
#include "shared/sphereGrid/world_data.h"

namespace Game {

/// Public change bits: other factions that see the entity hear of these (promise 2).
inline constexpr std::uint32_t publicChangeMask = 0x463;

/// Set when BroadcastDirtyFamilies sent a family; cleared by the core evolver's step and the
/// session's close.
extern bool worldDeltaSent;

/// The flush (promises 1 to 4): the world's changed families, the mobile units (vehicles, then
/// stored units), the structures, then every faction's (everyFaction) or every client's changed
/// families.
void SendStateChanges(bool everyFaction);

/// Reveals the deposits within radius of location to faction and tells its client, one
/// ResourceUpdate per resource; nothing without faction, new cells or a live client.
void SendResourceUpdate(const std::shared_ptr<Objects::Faction>& faction, const GridSetup<5>::CellIdI& location,
                        float radius, const Protocol::Timestamp& timestamp);

/// Sends the faction's changed families to client (mirror only without a live peer); false
/// when nothing was dirty (promise 5).
bool SendDirtyFamilies(const std::shared_ptr<Objects::Faction>& faction, const std::shared_ptr<Network::Client>& client);

/// Sends client the flagged families (1 in families) of the faction's known world whole, in
/// family order (promise 6); false when nothing was sent.
bool SendKnownFamilies(const std::shared_ptr<Objects::Faction>& faction, const std::shared_ptr<Network::Client>& client,
                       const std::uint8_t (&families)[BaseGrid::NumFamilies]);

/// The spectators' copy of the terrain they were sent (the broadcast mirror), built on first use.
Grid::WorldData& SpectatorMirror();

/// Sends the world's changed families to every spectator and into every faction's mirror
/// (and to its client).
void BroadcastDirtyFamilies();

} // namespace Game
