// signals.h - the session service's receive channels and the four handlers of what is not a
// typed message: signals, connection events, payloads that did not decode and packages for
// channels nobody listens to.
//
// The channel objects are one tuple of the catalogue's 23 receive channel types; the session
// installs them once (Network::InstallChannels). A channel whose receiver does not exist yet has
// no handler and drops what it gets; a channel object drops payloads from peers below its level.
//
// Signal 0 has no registered level, so the transport passes it on as an empty package on
// channel 0, which reaches OnUnhandledPackage: it is logged and the peer stays. OnSignal keeps
// its branch for 0 (a kick) for a table that registers it.
//
// Invariants:
//   1. Signal 28 sets a client's round request at most once per command phase (the flag guards
//      it), so the request goes out on channel 49 once; 29 withdraws it only in CommandPhase.
//   2. A closed or lost connection writes the automatic snapshot (with Server/saveWhenAllQuit)
//      only when the client that left was an active player and no active player remains: a
//      spectator's or an anonymous peer's leaving writes none.
//   3. No handler ends a connection except OnSignal's kick.
// Main thread only: the session dispatcher delivers every handler there.
#pragma once

#include <cstdint>
#include <tuple>

#include "include/net/peer.h"
#include "shared/protocol/channels.h"

namespace Receiver {

namespace R = Protocol::Receive;

/// The session's receive channel objects, one per catalogue entry.
using Channels = std::tuple<R::Hello, R::ClientFaction, R::RemoveEntity, R::RestoreCoreLink, R::ChoiceIntersection,
                            R::DirectEntity, R::DropLastTask, R::DropAllTasks, R::StandardJob, R::TerrainMod,
                            R::ConstructionBegin, R::ConstructionAbort, R::EnableStructure, R::Automate, R::Sleep,
                            R::CreateMarker, R::DestroyMarker, R::TouchMarker, R::IgnoredFaction, R::ChangeMyName,
                            R::ChatMessage, R::KelmiteInstructions, R::SpawnKelmite>;

/// The channel objects (built on first use; the receivers set their handlers).
Channels& channels();

/// A signal (a package of size 0 on a signal channel) from peer.
void OnSignal(std::uint32_t signal, TCP::Peer* peer);
/// A connection event of peer.
void OnEvent(std::uint32_t event, TCP::Peer* peer);
/// A payload on channel that did not decode.
void OnDeserializationFailed(std::uint32_t channel, TCP::Peer* peer);
/// A package on a channel without a receiver (or a signal below its level).
void OnUnhandledPackage(std::uint32_t channel, std::uint32_t size, TCP::Peer* peer);

} // namespace Receiver
