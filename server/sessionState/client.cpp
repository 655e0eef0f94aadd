// client.cpp - the client record, its list and the log's view of a peer.
#include "server/sessionState/client.h"

#include "shared/runtimeConfig/logging.h"

namespace Network {

TCP::PeerReference::Held Client::ResolvePeerAnew() const
{
    TCP::PeerReference::Held held;
    TCP::WakeBatch* batch = TCP::WakeBatch::Current();
    if (!batch || batch->Id() == 0) {
        // Outside a batch nothing else holds the peer, so keep carries the locked reference and
        // the peer stays alive at least as long as the caller holds the result.
        held.keep = peer.lock();
        held.peer = held.keep.get();
        return held;
    }
    if (resolvedIn != batch->Id()) {
        std::shared_ptr<TCP::Peer> live = peer.lock();
        // The raw pointer is taken before live is moved into the batch. A null answer is stored
        // too, so a lost peer is not locked again in this stretch.
        resolvedPeer = live.get();
        resolvedIn = batch->Id();
        batch->Keep(std::move(live)); // invariant 4
    }
    // keep stays empty here, because the batch owns the reference.
    held.peer = resolvedPeer;
    return held;
}

StringTemplate<char> Client::ToString() const
{
    StringTemplate<char> label = faction ? faction->GetID().ToString()
                                         : StringTemplate<char>(spectator ? "[spectator]" : "[no faction]");
    return label + ":'" + userName + "'";
}

std::vector<std::shared_ptr<Client>>& Clients()
{
    static std::vector<std::shared_ptr<Client>> clients;
    return clients;
}

StringTemplate<char> PeerToString(const TCP::Peer* peer, bool withPort)
{
    return peer ? peer->GetAddress(withPort) : StringTemplate<char>("NULL");
}

std::shared_ptr<const Logging::IClientRecord> PeerConnection::GetClientRecord() const
{
    // Empty when the peer has no attachment or one of another type.
    return std::dynamic_pointer_cast<const Logging::IClientRecord>(peer.attachment);
}

void EndAfterAnswer(TCP::Peer& peer)
{
    peer.writer.Flush(lastAnswerMilliseconds);
    peer.Disconnect();
}

void LogPeer(const Logging::MessageType& type, const StringTemplate<char>& text, TCP::Peer& peer)
{
    // The view lives in this stack frame, so its address is good only until LogConnection returns.
    PeerConnection connection(peer);
    Logging::LogConnection(type, &connection, text);
}

} // namespace Network
