// roundOutput.h - what the evolvers hand to the rest of the server while they resolve a round:
// the state flush, faction death, the world-delta flag, the Kelmite phase's broadcasts and
// chunks, and the count of Kelmite factions online.
//
// The defaults are the server's own: the state broadcast, the journal's Kelmite online count
// and the session's clients, the survival check, and the Kelmite unit records as the join sends
// them. Tests install a recording one.
//
// Promises:
//   1. There is always a provider: without an installed one, the defaults run.
//   2. ScopedRoundOutput puts back the provider it found when it ends.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "include/general/install_slot.h"
#include "include/net/peer.h"
#include "server/sessionState/client.h"

namespace Kelmites {
class Faction;
}

namespace Evolver {

class RoundOutput {
public:
    virtual ~RoundOutput() = default;

    /// Sends the changed entity and world state (every faction's families when everyFaction).
    virtual void SendStateChanges(bool everyFaction);
    /// Ends the factions that have nothing left, at the round's animation time
    /// (Game::CheckFactionDeath).
    virtual void CheckFactionDeath(float time);
    /// Forgets that a world delta was sent this round.
    virtual void ClearWorldDeltaSent();
    /// Sends every faction's changed terrain after the Kelmite phase.
    virtual void BroadcastDirtyFamilies();
    /// Sends the Kelmite faction's unit records to peer.
    virtual void SendKelmiteChunks(const std::shared_ptr<Kelmites::Faction>& faction,
                                   const std::shared_ptr<TCP::Peer>& peer);
    /// Kelmite factions with a client online (the round journal's count).
    virtual std::uint64_t KelmiteFactionsOnline();
    /// The session's clients: the faction-to-client table.
    virtual std::vector<std::shared_ptr<Network::Client>>& Clients() { return Network::Clients(); }
};

/// The installed provider, or the defaults; never null.
RoundOutput& InstalledRoundOutput();
/// Installs output (null: the defaults again); answers the one installed before.
RoundOutput* InstallRoundOutput(RoundOutput* output);
/// Installs a provider for its lifetime.
using ScopedRoundOutput = System::ScopedInstall<RoundOutput, &InstallRoundOutput>;

} // namespace Evolver
