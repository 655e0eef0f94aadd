// sessionService.h - the session service's life and the client bookkeeping that reaches past the
// session's tables: the service started, suspended, restarted and closed, a client dropped or
// kicked, the command permission, and the count of active players. The tables and lists
// themselves are the session state's (server/sessionState/networkState.h).
//
// Session states: off (no service) -> listening [StartServer, RestartSession] -> off
// [SuspendSession: clients forgotten, world kept; CloseSession: clients forgotten, world reset
// to an empty round 0]. Client road: user level 0 (connected) -> 1 (greeted) -> 2 (faction) or 3
// (spectator); out by DropClient (peer lost), Client::Kick, or a suspended or closed session.
//
// Invariants:
//   1. Every way a client with a faction leaves (DropClient, Kick, SuspendSession) records the
//      going offline in the journal, clears the faction's entry and online flag and tells the
//      playing peers on the faction-offline channel (networkState.h, invariant 4).
//   2. No token is ever written into a log line by this module.
// Client::Kick and Client::CanControl (client.h) are defined here. Main thread only: the session
// dispatcher runs every handler there.
#pragma once

#include <cstdint>
#include <memory>

#include "server/sessionState/client.h"

namespace Objects {
class WorldEntity;
}

namespace Network {

/// The most bytes one client's connection may have waiting to be sent: some 20 times the join of
/// a world of 10^4 entities (about 3 MB, from about 0.3 MB with 1000), so only a client that
/// stopped reading reaches it, and 64 such clients cannot take the server's memory.
constexpr std::uint64_t clientQueueLimit = 64ull << 20;
/// The port the running service was bound to (the session port, or the system's choice for 0).
std::uint16_t SessionBoundPort();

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
/// Forgets a client whose peer was lost (invariant 1).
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

} // namespace Network
