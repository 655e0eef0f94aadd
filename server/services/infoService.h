// infoService.h - the information service: a TCP service of its own on the base port that sends
// every connected client, once a second, the server info (the host record followed by the game
// info) and echoes the 64-bit value a client sends on the ping channel back to that client.
//
// States: stopped -> Start (listening, sender thread running) -> Stop or System::shuttingDown
// (the sender leaves its wait, ends the service) -> stopped; Start after Stop serves again.
//
// Invariants:
//   1. The sender thread reads no main-thread state: it sends the host record it copied when it
//      started and the game info the main loop publishes (Game::PublishedGameInfo).
//   2. The ping channel enters the service's channel table once, on the first Start.
//   3. The service delivers at once (its dispatcher is never resolved): the ping handler runs on
//      the reader thread of the sending peer and sends only to that peer.
//   4. A port that cannot be opened is fatal at start-up (StartFailure::Fatal) and a logged
//      NonFatalError from a run-time switch (StartFailure::Logged), the service left off.
// Start and Stop on the main thread.
#pragma once

#include <cstdint>

#include "server/session/sessionService.h"

namespace TCP {
class Server;
}

namespace InformationProvider {

/// The service's TCP server (built on first use).
TCP::Server& server();
/// Starts the service on Server::basePort (0: the system chooses) and the sender thread;
/// false when the port could not be opened (invariant 4).
bool Start(Network::StartFailure onFailure = Network::StartFailure::Fatal);
/// Stops the sender thread, which ends the service on its way out; waits for it.
void Stop();
/// The service listens and is not ending.
bool IsOnline();
/// The port the running service was bound to.
std::uint16_t BoundPort();
/// Times the ping channel entered the channel table (invariant 2; tests).
int PingRegistrations();

} // namespace InformationProvider
