// client.h - the server's record of one session client and the game log's view of a session
// peer.
//
// The session service (login, faction join, channels) fills and drops these records; the main
// loop reads the peer, the faction, the round request and the spectator flag, and forgets
// clients whose peer is gone. The peer carries the record as its attachment and the client's
// user level (0 connected, 1 greeted, 2 playing a faction, 3 spectator).
//
// Invariants:
//   1. Clients() holds each client once, in order of arrival; only the main thread changes it.
//   2. A client's peer is weak: the transport owns the peer, and a client whose peer is gone is
//      lost (the main loop drops it in the pass that finds it so).
//   3. PeerConnection holds its peer only for the duration of one log call (it is built on the
//      stack around a peer the caller keeps alive).
//   4. A peer ResolvePeer answered inside a wake batch stays alive until the batch's next
//      WakeAll, so a pass may find a client's peer gone only at its next ResolvePeer after it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "include/net/peer.h"
#include "shared/objects/faction.h"
#include "shared/runtimeConfig/log_subjects.h"
#include "shared/runtimeConfig/logging.h"

namespace Objects {
class WorldEntity;
}

namespace Network {

/// One session client.
class Client : public TCP::Peer::Attachment, public Logging::IClientRecord {
public:
    /// The faction id as text when there is a faction, else "[spectator]" or "[no faction]";
    /// then ":'" + user name + "'".
    StringTemplate<char> ToString() const override;

    /// Ends a misbehaving peer's session: logged, the client forgotten as DropClient forgets it
    /// (its spectator flag cleared), the attachment released and the peer disconnected. Defined
    /// with the session service (server/session/sessionService.cpp), as CanControl is.
    static void Kick(TCP::Peer& peer);
    /// Stores a new user level and logs it ("User level changed to " + level, Debug).
    static void SetUserLevel(TCP::Peer& peer, std::uint32_t level);
    /// Network::CanControl through the peer's attachment; false when the peer has no client.
    static bool CanControl(const TCP::Peer& peer, const Objects::WorldEntity& entity);
    /// Tells the client its faction's standing (Protocol::GameProgress) when its peer lives;
    /// defined with the faction death (server/rules/factionDeath.cpp).
    void SendGameProgress(bool gameOver, const StringTemplate<char>& reason) const;

    /// The peer, locked once per stretch of the calling thread's wake batch and held by the
    /// batch (TCP::WakeBatch::Keep), so the thousands of messages a pass sends a client lock its
    /// weak pointer once; without a batch it is locked for each call. Empty when the peer has
    /// gone. Main thread only (invariant 4).
    TCP::PeerReference::Held ResolvePeer() const
    {
        if (const TCP::WakeBatch* batch = TCP::WakeBatch::Current(); batch && batch->Id() != 0 && resolvedIn == batch->Id()) {
            TCP::PeerReference::Held held;
            held.peer = resolvedPeer;
            return held;
        }
        return ResolvePeerAnew();
    }

    /// The fan-out slot of peer (the one ResolvePeer answered in the calling thread's wake
    /// batch) for the batch's stretch, asked of the batch once per stretch; TCP::WakeBatch::noSlot
    /// without a batch. Main thread only (invariant 4).
    std::uint32_t FanOutSlot(TCP::Peer& resolved) const
    {
        TCP::WakeBatch* batch = TCP::WakeBatch::Current();
        if (!batch || batch->Id() == 0)
            return TCP::WakeBatch::noSlot;
        return FanOutSlotIn(*batch, resolved);
    }

    /// ResolvePeer's peer for a loop over clients that looked the calling thread's outermost
    /// wake batch up once: batchId is its Id(), not 0. The batch keeps the peer until its next
    /// WakeAll (invariant 4).
    TCP::Peer* PeerIn(std::uint64_t batchId) const
    {
        if (resolvedIn == batchId) [[likely]]
            return resolvedPeer;
        return ResolvePeerAnew().peer;
    }
    /// FanOutSlot for such a loop: batch is the calling thread's outermost, its Id() not 0.
    std::uint32_t FanOutSlotIn(TCP::WakeBatch& batch, TCP::Peer& resolved) const
    {
        if (slotIn != batch.Id()) [[unlikely]] {
            slot = batch.FanOutSlot(resolved);
            slotIn = batch.Id();
        }
        return slot;
    }

    std::weak_ptr<TCP::Peer> peer;             ///< the connection (invariant 2)
    std::shared_ptr<Objects::Faction> faction; ///< the faction it plays, or none before the join
    StringTemplate<char> userName;             ///< as given at login
    bool roundRequested = false;               ///< asked for the next round in this command phase
    bool spectator = false;                    ///< watches only; never counts for the round end

private:
    /// ResolvePeer for the first time in a stretch, or without a batch.
    TCP::PeerReference::Held ResolvePeerAnew() const;

    mutable TCP::Peer* resolvedPeer = nullptr; ///< ResolvePeer's answer in the batch resolvedIn
    mutable std::uint64_t resolvedIn = 0;      ///< a TCP::WakeBatch id; 0 for none
    mutable std::uint32_t slot = TCP::WakeBatch::noSlot; ///< FanOutSlot's answer in the stretch slotIn
    mutable std::uint64_t slotIn = 0;          ///< a TCP::WakeBatch id; 0 for none
};

/// The session's clients (invariant 1).
std::vector<std::shared_ptr<Client>>& Clients();

/// The remote address text of a peer ("NULL" for none), with ":" and the port when asked.
StringTemplate<char> PeerToString(const TCP::Peer* peer, bool withPort);

/// The game log's view of a peer: its client record and its address with port (invariant 3).
class PeerConnection : public Logging::IConnection {
public:
    explicit PeerConnection(TCP::Peer& peer) : peer(peer) {}
    std::shared_ptr<const Logging::IClientRecord> GetClientRecord() const override;
    StringTemplate<char> GetAddressText() const override { return PeerToString(&peer, true); }
    TCP::Peer& GetPeer() const { return peer; } ///< the connection (the log bridge answers it)

private:
    TCP::Peer& peer;
};

/// How long the server waits for a last answer to leave before it ends a connection.
inline constexpr std::uint32_t lastAnswerMilliseconds = 500;

/// Ends a connection the server closes after an answer: what is queued for the peer is written
/// first (for at most lastAnswerMilliseconds), then the peer is disconnected.
void EndAfterAnswer(TCP::Peer& peer);

/// Logs one record about peer (the forwarding hook, then the game log with client and address).
void LogPeer(const Logging::MessageType& type, const StringTemplate<char>& text, TCP::Peer& peer);

} // namespace Network
