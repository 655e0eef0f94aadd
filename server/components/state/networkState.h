// networkState.h - the session's two lookup tables: which client plays a faction, and which
// faction an access token opens; and the session service's sending side.
//
// The faction join fills both tables; per-faction sends and the journal's log lines read the
// first, the faction join and the journal's faction creation the second. The session service
// installs its sending side while it runs, so code that sends to every peer (the EMP-zone mask)
// sends nothing while there is no service.
//
// Invariants:
//   1. Both tables are built on first use, never during static initialisation, with capacity 4;
//      ClearClientTable and ClearTokenTable give them back capacity 4.
//   2. clientByFaction keys factions by identity (the shared pointer's address): a faction has
//      at most one client; factionByToken keys tokens by their 32 bytes: a token opens at most
//      one faction (entering a token again replaces its faction).
//   3. No token is ever written into a log line by this module.
// Main thread only: the session dispatcher runs every handler there.
#pragma once

#include <memory>

#include "include/container/hashtable.h"
#include "include/net/peer.h"
#include "server/network/client.h"
#include "shared/objects/faction.h"
#include "shared/uniqueID/uniqueID.h"

namespace Network {

/// Faction -> the client that plays it (invariant 2).
using ClientByFaction = GenericHashTable<std::shared_ptr<Objects::Faction>, std::shared_ptr<Client>, SharedPtrHash,
                                         Strategy::Swap, Strategy::Swap>;
/// Access token -> the faction it opens (invariant 2).
using FactionByToken =
    GenericHashTable<CryptographicID, std::shared_ptr<Objects::Faction>, StdHash, Strategy::Copy, Strategy::Swap>;

/// The faction-to-client table (invariant 1).
ClientByFaction& clientByFaction();
/// The access-token table (invariant 1).
FactionByToken& factionByToken();

/// Empties the faction-to-client table (capacity 4).
void ClearClientTable();
/// Empties the access-token table (capacity 4).
void ClearTokenTable();

/// The client that plays faction, or empty.
std::shared_ptr<Client> FindClient(const std::shared_ptr<Objects::Faction>& faction);

/// The session service's sending side while it runs; null before and after.
TCP::Destination* SessionDestination();
/// Installs (or, with null, removes) the session service's sending side.
void SetSessionDestination(TCP::Destination* destination);

} // namespace Network
