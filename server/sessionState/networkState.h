// networkState.h - the game session's state: the client and spectator lists, which client plays a
// faction, which faction an access token opens, the session TCP server, and the operations that
// start, suspend, restart and close the session and drop or kick one client.
//
// The faction join fills both tables; per-faction sends and the journal's log lines read the
// first, the faction join and the journal's faction creation the second. The session service
// installs its sending side while it runs, so code that sends to every peer (the EMP-zone mask)
// sends nothing while there is no service.
//
// Session states: off (no service) -> listening [StartServer, RestartSession] -> off
// [SuspendSession: clients forgotten, world kept; CloseSession: clients forgotten, world reset
// to an empty round 0]. Client road: user level 0 (connected) -> 1 (greeted) -> 2 (faction) or 3
// (spectator); out by DropClient (peer lost), Client::Kick, or a suspended or closed session.
//
// Invariants:
//   1. Both tables are built on first use, never during static initialisation, with capacity 4;
//      ClearClientTable and ClearTokenTable give them back capacity 4.
//   2. clientByFaction keys factions by identity (the shared pointer's address): a faction has
//      at most one client; factionByToken keys tokens by their 32 bytes: a token opens at most
//      one faction (entering a token again replaces its faction).
//   3. No token is ever written into a log line by this module.
//   4. A faction is online exactly while it has a clientByFaction entry; every way a client with
//      a faction leaves (DropClient, Kick, SuspendSession) records the going offline in the
//      journal, clears the flag and tells the playing peers on the faction-offline channel.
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
namespace Objects {
class WorldEntity;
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
/// The most bytes one client's connection may have waiting to be sent: some 20 times the join of
/// a world of 10^4 entities (about 3 MB, from about 0.3 MB with 1000), so only a client that
/// stopped reading reaches it, and 64 such clients cannot take the server's memory.
constexpr std::uint64_t clientQueueLimit = 64ull << 20;
/// The port the running service was bound to (the session port, or the system's choice for 0).
std::uint16_t SessionBoundPort();
/// The service listens and is not ending.
bool SessionOnline();

/// How a session port that cannot be opened is answered.
enum class StartFailure { Fatal, Logged };
/// Starts (or keeps) the service on Server::sessionPort; false when it could not be opened:
/// the fatal report at start-up, a NonFatalError line (service off) from a run-time restart.
bool StartServer(StartFailure onFailure = StartFailure::Fatal);
/// Installs the receive channels, signal levels and handlers and switches the dispatcher to
/// queued delivery, once.
void InstallChannels();
/// A player other than the AI alone is in the session.
bool HasActivePlayers();
/// Forgets a client whose peer was lost (invariant 4).
void DropClient(const std::shared_ptr<Client>& client);
/// May client give orders to entity? Logs the refusal after a round request.
bool CanControl(const std::shared_ptr<Client>& client, const Objects::WorldEntity& entity);
/// The stop callback of the service: false when it was not running.
bool SuspendSession();
/// The flush callback: stops the service and resets the world to an empty round 0; false when
/// the service was not running.
bool CloseSession();
/// The start callback: faction resets, pending events dropped, the service (re)started, the AI.
void RestartSession();

/// The record attached to peer, or empty.
std::shared_ptr<Client> ClientOf(const TCP::Peer& peer);

} // namespace Network
