// logForward.h - the server's copy of game-log records to its remote consoles and its game
// clients.
//
// Installed as the game log's forwarding hook by the composition root, before the log starts.
// Routes, for records of severity Uncommon and above:
//   consoles: a record naming neither a client nor an entity goes on channel 4 to every peer of
//     the remote-control service (any kind);
//   game clients: a record other than kind 6 goes as a Protocol::ControlMessage on channel 3 to
//     the client it names ("[private] " + text), else to the owner's client of the entity it
//     names ("[private] " + the entity's display name + ": " + text), else, naming neither, to
//     every session peer of user level 2 and above. A record about an entity whose owner has no
//     connected client, and every record while the session service is offline, goes to no client.
//
// Promises:
//   1. Texts go through the sanitising NetString constructor: characters outside the network
//      alphabet become '?', then the text is cut to 256 characters (prefix and name included)
//      for the game clients and to 1024 for the consoles.
//   2. The session's tables are read on the owner thread only: a record written on any other
//      thread is queued with what it names (the peer weakly, the entity's name and owner) and sent
//      by ForwardQueuedLogLines on the owner thread; queued records go out once each, to the
//      consoles and to the clients, in the order they were written, and before any record the
//      owner thread writes later.
//   3. TokenText is the one place an access token becomes text, and that text is "<token>".
//   4. A record that no console and no client can receive (below Uncommon; or no console
//      connected and the session offline) returns before any text is built.
#pragma once

#include "shared/runtimeConfig/logging.h"
#include "shared/uniqueID/uniqueID.h"

namespace Server {

/// The forwarding hook (any thread that logs).
void ForwardLogLine(const Logging::IConnection* connection, const Logging::MessageType& type,
                    const Logging::IEntity* entity, const StringTemplate<char>& text);

/// Makes the calling thread the one that routes records (the main thread; the composition root
/// calls it first in main).
void SetLogBridgeOwner();

/// Sends the records other threads queued, in order (promise 2); the main loop calls it once
/// per pass.
void ForwardQueuedLogLines();

/// An access token as any text shows it: "<token>" (promise 3).
StringTemplate<char> TokenText(const CryptographicID& token);

} // namespace Server
