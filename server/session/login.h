// login.h - the server's side of logging in and joining: the hello that creates a client's
// record, and the faction request that makes it a spectator, the player of a faction it owns
// (by the faction's access token) or the player of a new faction.
//
// Promises:
//   1. No log line of these handlers holds an access token.
//   2. An access token equal to the Nexus faction's opens only the Nexus faction, and only from a
//      local peer with the AI enabled; otherwise it is answered with type 0 and creates nothing.
//   3. A spectator that asks for a player's type leaves the spectator and client lists before
//      the request is handled; a spectator asking again is answered and changes no list; so
//      Network::HasActivePlayers counts the real players.
//   4. Expired entries of a faction's lists are skipped when the faction is streamed.
//   5. Every refusal answers type 0; only the phase check, an unsupported type and a displaced
//      or refused Nexus client end a connection.
// Main thread only: the session dispatcher delivers both handlers there.
#pragma once

#include "include/net/peer.h"
#include "include/package/net_string.h"
#include "shared/protocol/session_messages.h"

namespace Receiver {

/// Handler of the hello channel.
void Hello(Package::NetString<32>* name, TCP::Peer* peer);
/// Handler of the faction-request channel.
void ClientFaction(Protocol::ClientFactionRequest* request, TCP::Peer* peer);

} // namespace Receiver
