// mainLoop.h - the server's main loop: one pass lets the network services run their handlers,
// watches the AI player, ends the command phase, commits the round, steps the active evolver,
// times the animation, sends state changes, disconnects silent peers and forgets lost clients.
//
// A pass is a function of a clock and of its collaborators (LoopServices), so tests drive it on
// a fake clock with recording collaborators; the program loops it on the system clock until
// System::shuttingDown is set.
//
// Each pass ends by publishing the game info and forwarding the log records other threads
// queued for the game clients. When a round's animation ends, the loop logs the server's own
// time for that round: its passes from the commit through the resolution phases and the pass
// that begins the next round, without the sleeps and without the waits for players and
// animation ("Round <n> took <ms> ms of server time", Common/0).
//
// Round road: command phase (0, or 1 for a Kelmite command sub-round) -> commit -> resolution
// phases, one Step per pass -> AnimationPhase for animationTime + 0.5 s -> NextRound -> command
// phase. States of the loop: running [Run] -> ended (the flag was found set at the top of a
// pass; no evolver step runs after it).
//
// Invariants:
//   1. A pass sleeps 1 ms in the command phases, the animation phase, EndOfGame and
//      Uninitialized; only the resolution phases 2-5 run without sleeping (an ended game does
//      not spin).
//   2. The round timer forces a round only when it is above 0, roundTimerPaused is clear and
//      strictly more than timer + 0.5 s passed since the phase began.
//   3. A round ends by requests only when at least one non-Nexus player counts, every counted
//      player has requested, and the Nexus client (if present) has requested. Spectators never
//      count; in KelmiteCommandPhase only players of Kelmite factions count, and a sub-round in
//      which no player counts ends at once. A second Nexus client is a fatal assertion.
//   4. The ping check holds one reader unit of the session server's client-list lock while it
//      walks the peers; silent peers are disconnected only after the unit is released.
//   5. roundTimerPaused is cleared only at the end of an animation phase with active players.
//   6. A pass runs inside one TCP::WakeBatch: the writer of each peer it sends to is woken once,
//      as the pass returns (earlier only for a queue beyond the batch's limit or a flush).
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "include/net/peer.h"
#include "server/session/sessionService.h"
#include "server/sessionState/networkState.h"
#include "server/engine/evolver.h"
#include "server/sessionState/client.h"
#include "server/settings/startupState.h"
#include "shared/runtimeConfig/runtimeConfig.h"

namespace TCP {
class Server;
}

namespace Server {

/// roundTimerPaused (invariant 5) is declared with the start-up state: the session and the
/// evolvers set and read it from the floors below.
/// Seconds the animation phase lasts on the server (plus 0.5 s); 1.0 at start.
extern float animationTime;

/// How the loop reads time and waits.
class LoopClock {
public:
    virtual ~LoopClock() = default;
    /// Seconds since a monotonic tick count (Timer::GetTicks; a peer's last receive time).
    virtual float SecondsSince(std::uint64_t ticks) = 0;
    /// Sleeps the pass.
    virtual void Sleep(std::uint32_t milliseconds) = 0;
};

/// The system's monotonic clock and a real sleep.
class SystemClock : public LoopClock {
public:
    float SecondsSince(std::uint64_t ticks) override;
    void Sleep(std::uint32_t milliseconds) override;
};

/// What the loop works with. The defaults are the program's: services that do not exist yet
/// (dispatchers, AI process, state broadcasting, AI coverage, LAN announcement) do
/// nothing here until they land.
class LoopServices {
public:
    virtual ~LoopServices() = default;

    /// Resolves the session service's dispatcher, then the remote-control service's.
    virtual void ResolveDispatchers() {}
    /// The AI player process watch (restarts it when it ended while started).
    virtual void UpdateAIProcess() {}
    /// The tick count of the last phase change.
    virtual std::uint64_t PhaseTimeStamp();
    /// Changes the phase (window: the command window or animation speed).
    virtual void ChangePhase(RuntimeConfig::Phase phase, float window);
    /// A player is active in the session.
    virtual bool HasActivePlayers() { return false; }
    /// Sends the changed entity and world state to the clients.
    virtual void SendStateChanges(bool everyFaction) { (void)everyFaction; }
    /// Calls fn for every peer of the session server, in list order, holding one reader unit of
    /// its client-list lock throughout (invariant 4); nothing while there is no session server.
    virtual void ForEachSessionPeer(const std::function<void(const std::shared_ptr<TCP::Peer>&)>& fn);
    /// Ends a peer's connection.
    virtual void Disconnect(const std::shared_ptr<TCP::Peer>& peer) { peer->Disconnect(); }
    /// The session's clients.
    virtual std::vector<std::shared_ptr<Network::Client>>& Clients() { return Network::Clients(); }
    /// Forgets a lost client.
    virtual void DropClient(const std::shared_ptr<Network::Client>& client) { Network::DropClient(client); }
    /// The LAN announcement's periodic work.
    virtual void UpdateBroadcast() {}
    /// Copies the game info for the senders on other threads (once per pass).
    virtual void PublishGameInfo();
    /// Sends the log records other threads queued for the game clients (once per pass).
    virtual void ForwardQueuedLogLines();

    // ---- the round commit, in its order ----
    virtual void UpdateSerials() {}     ///< 1. every world entity refreshes its serial
    virtual void ProcessAICoverage() {} ///< 2. the Nexus defence of this round
    /// 3. the journal's round stamp and evolver.
    virtual void StampJournal(const RoundNumber& round, Evolver::Abstract* evolver);
    /// 4. every saved setting whose text changed records its change.
    virtual void RecordChangedSettings();
    virtual void RecordEntityStateChecks(); ///< 5. one state check per world entity
    virtual void ClearJournal();              ///< 6. the journal's strands and global events

    TCP::Server* session = nullptr; ///< the session server, while it exists
};

/// The program's collaborators: the session service's dispatcher, the AI player's watch, player
/// count, state flush, peers, client bookkeeping, the LAN announcement, the entities' serials and
/// the Nexus defence (the remaining services join as they land).
class ProgramLoopServices : public LoopServices {
public:
    void ResolveDispatchers() override;
    void UpdateAIProcess() override;
    bool HasActivePlayers() override { return Network::HasActivePlayers(); }
    void SendStateChanges(bool everyFaction) override;
    void ForEachSessionPeer(const std::function<void(const std::shared_ptr<TCP::Peer>&)>& fn) override;
    void UpdateBroadcast() override;
    void UpdateSerials() override;
    void ProcessAICoverage() override;
};

/// The loop itself.
class MainLoop {
public:
    MainLoop(LoopClock& clock, LoopServices& services) : clock(clock), services(services) {}

    /// One pass (steps 1 to 10).
    void Pass();
    /// Passes until System::shuttingDown is set.
    void Run();
    /// The end of the command phase: true when the round timer fired or every player requested.
    bool CommandPhaseEnds();
    /// The round commit (nine steps).
    void CommitRound();
    /// A peer silent for more than 30 s is logged and queued for disconnection.
    void CheckClientPing(const std::shared_ptr<TCP::Peer>& peer);

private:
    LoopClock& clock;
    LoopServices& services;
    std::vector<std::shared_ptr<TCP::Peer>> deferredActions;    ///< emptied each pass, not freed
    std::vector<std::shared_ptr<Network::Client>> lostClients; ///< emptied each pass, not freed
    float roundWork = 0; ///< seconds of server time in the round so far, by the system timer
};

} // namespace Server
