// kelmiteChunks.h - the unit records of a Kelmite faction to its client, in chunks, and the one
// Kelmite receiver of the server: the orders the client's Kelmite program wrote for its units.
//
// Promises:
//   1. SendKelmiteChunks sends ceil(n / 10000) chunks, at least one: flags 1 on the first, 2 on
//      the last (3 for a single chunk), records in the faction's order; the chunks refer to one
//      process-wide buffer that the next call refills, so each call's chunks are serialised
//      before it returns (main thread only).
//   2. KelmiteInstructions writes only the task, parameter and amount of the records it names.
//      A range that does not fit the faction's records (start > n, or count > n - start, so no
//      sum that wraps in 32 bits can pass) changes nothing and ends the sender's connection.
//   3. Orders from a peer without a client or without a Kelmite faction are dropped silently;
//      outside CommandPhase and KelmiteCommandPhase they are refused with a private line.
// Main thread only: the session dispatcher delivers the receiver there.
#pragma once

#include <memory>

#include "include/net/peer.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/protocol/session_messages.h"

namespace Receiver {

/// The most unit records one chunk carries.
inline constexpr std::uint32_t kelmiteChunkRecords = 10000;

/// The faction's unit records to peer on the Kelmite-chunk channel (promise 1). The Kelmite phase
/// calls it for each client of a Kelmite faction when the phase ends; the join calls it once.
void SendKelmiteChunks(const Kelmites::Faction& faction, TCP::Destination& peer);

/// Handler of the Kelmite-instruction channel (promises 2 and 3).
void KelmiteInstructions(Protocol::KelmiteInstructions* instructions, TCP::Peer* peer);

/// The command-phase guard: true in CommandPhase (and, with kelmite, in KelmiteCommandPhase);
/// otherwise logs the refusal privately to peer and answers false.
bool CheckPhase(TCP::Peer& peer, bool kelmite = false);

} // namespace Receiver
