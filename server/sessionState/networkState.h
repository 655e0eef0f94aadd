// networkState.h - the game session's state: the client and spectator lists, which client plays a
// faction, which faction an access token opens and the session TCP server. The operations that
// start, suspend, restart and close the session and drop or kick one client sit a floor higher,
// in server/session/sessionService.h, since they reach the journal, the rules and the receivers.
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
//   4. A faction is online exactly while it has a clientByFaction entry (sessionService.h,
//      invariant 1, says how it leaves).
//   5. Every spectator is also in Clients().
// Main thread only: the session dispatcher runs every handler there.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "include/container/hashtable.h"
#include "include/net/peer.h"
#include "server/sessionState/client.h"
#include "shared/objects/faction.h"
#include "shared/uniqueID/uniqueID.h"

namespace TCP {
class Server;
}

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
/// FindClient without a copy of the shared pointer, for a loop that asks for many: null for
/// none; valid while the table keeps the client.
Client* ClientOf(const std::shared_ptr<Objects::Faction>& faction);

/// The session service's sending side while it runs; null before and after.
TCP::Destination* SessionDestination();
/// Installs (or, with null, removes) the session service's sending side.
void SetSessionDestination(TCP::Destination* destination);

/// The session's spectators, in login order (invariant 5).
std::vector<std::shared_ptr<Client>>& Spectators();

/// The game session service (built on first use).
TCP::Server& sessionServer();
/// The service listens and is not ending.
bool SessionOnline();

/// The record attached to peer, or empty.
std::shared_ptr<Client> ClientOf(const TCP::Peer& peer);

} // namespace Network
