// worldEvents.h - the server's world-event sink: each hook the shared game code calls becomes
// session messages for exactly the connected clients that may know of the event, and game-log
// lines; the Nexus-port victory rule.
//
// The composition root installs one distributor in place of the empty default sink. Messages
// leave through the peer outlet, which queues a message's serial form on the peer's writer; tests
// install a recording outlet and need no sockets.
//
// Promises:
//   1. The hooks read the session tables (client list, spectator list, faction-to-client table)
//      and never change them.
//   2. A client sees entity e at time t when its peer can be locked and it is a spectator, or its
//      faction owns e or sees e at t (Objects::Faction::IsVisibleAt). New units and structures,
//      appearances, disappearances and removals carry a time stamp whose flag is set in the
//      command phases; motions, turret turns, attacks and explosions never set it. Turret turns
//      and attacks use the acting entity's own clock, not the hook's time.
//   3. Removal codes: the owner and the spectators get the removal type itself, other clients
//      0, or 3 for an explosion; a unit entering storage is not reported to its owner or the
//      spectators.
//   4. An explosion that no client learns of sends nothing and draws nothing from
//      Server::randomState; otherwise a shot's rough trajectory (for clients that do not see the
//      shooter) draws three numbers per tried launch point, at most 1000 points. The launch
//      point's layer is clamped to -16..15 before the hit test.
//   5. Each message is serialised once per event, whatever the number of receivers (a shot's
//      rough trajectory only when some receiver gets it), framed into a block of the calling
//      thread that every receiver's queue refers to; inside a wake batch, with no outlet
//      installed, it is logged once for all its receivers (TCP::WakeBatch invariant 7).
// Main thread only: the explosion's faction and client lists are reused between calls.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "include/general/install_slot.h"
#include "server/sessionState/client.h"
#include "shared/objects/worldEvents.h"

namespace Game {

/// Where the hooks' messages go: a peer, a channel and the message's serial form.
class PeerOutlet {
public:
    virtual ~PeerOutlet() = default;
    /// Queues bytes on channel to peer (the peer's writer).
    virtual void Deliver(TCP::Peer& peer, std::uint32_t channel, const unsigned char* bytes, std::uint64_t size);
    /// A message framed once for many peers; an installed outlet gets its payload through
    /// Deliver unless it overrides this. Without an installed outlet the frame itself is
    /// queued by reference (WriteFrame).
    virtual void DeliverFrame(TCP::Peer& peer, std::uint32_t channel, const TCP::SharedFrame& frame);
};

/// Queues frame by reference on the peer's writer, whatever outlet is installed.
void WriteFrame(TCP::Peer& peer, const TCP::SharedFrame& frame);

/// The installed outlet, or the writer outlet; never null.
PeerOutlet& InstalledPeerOutlet();
/// Installs outlet (null: the writer outlet again); answers the one installed before.
PeerOutlet* InstallPeerOutlet(PeerOutlet* outlet);
/// Installs an outlet for its lifetime.
using ScopedPeerOutlet = System::ScopedInstall<PeerOutlet, &InstallPeerOutlet>;

/// Serialises message once and hands it to the outlet for peer on channel.
void SendToPeer(TCP::Peer& peer, std::uint32_t channel, const SerializableObject& message);

/// The Nexus ports a faction must hold to win: 2 with the EMP-zone rule off; otherwise
/// min(3, max(2, ceil(n / 3))) for the session's maximum faction count n.
std::uint32_t GetRequiredNexusPortCount();

/// One step of the server's shared random state; answers bits 16 to 30 (0 to 32767).
std::uint32_t DrawServerRandom();

/// The server's sink (promises 1 to 5).
class WorldEventDistributor : public Objects::WorldEvents {
public:
    void SignalNewStructureToOwner(const Objects::EntityRef& structure, float time) override;
    void SignalNewMobileEntityToOwner(const Objects::EntityRef& unit, bool wasRegistered, float time) override;
    void SignalAppearanceToHostileFaction(const Objects::FactionRef& faction, const Objects::EntityRef& entity,
                                          float time) override;
    void SignalDisappearanceToHostileFaction(const Objects::FactionRef& faction, const Objects::EntityRef& entity,
                                             float time) override;
    void SignalRemoval(const Objects::EntityRef& entity, Objects::RemovalType type, float time) override;
    void SignalMotion(const Objects::EntityRef& unit, const GridSetup<5>::CellIdI& from,
                      const GridSetup<5>::CellIdI& to, float start, float duration) override;
    void SignalTurretRotation(const Objects::EntityRef& entity, const Math::TVec3<float>& direction,
                              float duration) override;
    void SignalAttack(const Objects::AttackDescription& attack) override;
    /// impact: the blast of a shot's arrival (the sink's emp argument).
    void SignalExplosion(const Objects::AttackDescription& attack, const Math::TVec3<float>& centre, float radius,
                         bool impact, bool doomsday, float time) override;
    /// The conquest goal: a faction holding the required Nexus ports ends the game, once.
    void CheckNexusPortGoal(const Objects::FactionRef& faction) override;

private:
    std::vector<std::shared_ptr<Objects::Faction>> blastFactions;   ///< reused by SignalExplosion
    std::vector<Network::Client*> blastClients; ///< reused by SignalExplosion (promise 1 keeps them)
    /// A receiver of a blast: its peer, and whether it gets the shot's rough flight.
    struct BlastPeer {
        const Network::Client* client = nullptr;
        TCP::PeerReference::Held peer;
        bool getsRough = false;
    };
    std::vector<BlastPeer> blastPeers; ///< reused by SignalExplosion; empty between calls
};

} // namespace Game
