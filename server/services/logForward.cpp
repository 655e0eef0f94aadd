// logForward.cpp - the console and game-client branches of the forwarding hook and its queue.
#include "server/services/logForward.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "include/net/server.h"
#include "include/package/net_string.h"
#include "server/sessionState/networkState.h"
#include "server/services/remoteControl.h"
#include "shared/objects/worldEntity.h"
#include "shared/protocol/channels.h"

namespace Server {

namespace {

using Logging::Severity;

/// One record as far as the route needs it.
struct Forwarded {
    TCP::PeerReference peer;                 ///< the named client's connection, or none
    bool namesPeer = false;                  ///< a client was named
    std::shared_ptr<Objects::Faction> owner; ///< the named entity's owner, or none
    bool namesEntity = false;                ///< an entity was named
    StringTemplate<char> text;               ///< the entity's display name and ": " already in front
    std::int32_t severity = 0;
    std::int32_t kind = 0;
    bool toConsoles = false;                 ///< names neither and is Uncommon or above
    bool toClients = false;                  ///< Uncommon or above and not kind 6
};

struct Queue {
    std::mutex mutex;
    std::deque<Forwarded> records;
    std::atomic<bool> pending{false};
};

Queue& queue()
{
    static Queue q;
    return q;
}

std::atomic<std::thread::id> owner{};

/// A console is connected (a snapshot); cheap while the service is offline.
bool ConsolesListening()
{
    TCP::Server& consoles = RemoteControl::server();
    return consoles.IsOnline() && consoles.CountClients() > 0;
}

void SendToConsoles(const Forwarded& record)
{
    if (!ConsolesListening())
        return;
    RemoteControl::server().SendObject(RemoteControl::outputChannel, RemoteControl::ConsoleText(record.text), 0);
}

void SendToClients(const Forwarded& record)
{
    if (!Network::SessionOnline())
        return;
    Protocol::ControlMessage message;
    message.severity = static_cast<unsigned char>(record.severity & 0xFF);
    message.kind = static_cast<unsigned char>(record.kind & 0xFF);
    TCP::PeerReference::Held peer;
    if (record.namesPeer) {
        peer = record.peer.Resolve();
    } else if (record.namesEntity) {
        const std::shared_ptr<Network::Client> client = Network::FindClient(record.owner);
        const std::shared_ptr<TCP::Peer> live = client ? client->peer.lock() : nullptr;
        if (!live || !live->IsConnected())
            return;
        peer.keep = live;
        peer.peer = live.get();
    }
    if (record.namesPeer || record.namesEntity) {
        if (!peer)
            return;
        message.text = Package::NetString<256>(Package::sanitise, StringTemplate<char>("[private] ") + record.text);
        Protocol::Send::ControlMessage().Send(*peer.get(), message);
        return;
    }
    message.text = Package::NetString<256>(Package::sanitise, record.text);
    Protocol::Send::ControlMessage().Send(Network::sessionServer(), message, Protocol::Level::player);
}

void Send(const Forwarded& record)
{
    if (record.toConsoles)
        SendToConsoles(record);
    if (record.toClients)
        SendToClients(record);
}

} // namespace

void SetLogBridgeOwner()
{
    owner.store(std::this_thread::get_id());
}

void ForwardQueuedLogLines()
{
    Queue& q = queue();
    if (!q.pending.load())
        return;
    std::deque<Forwarded> taken;
    {
        const std::lock_guard<std::mutex> hold(q.mutex);
        taken.swap(q.records);
        q.pending.store(false);
    }
    for (const Forwarded& record : taken)
        Send(record);
}

void ForwardLogLine(const Logging::IConnection* connection, const Logging::MessageType& type,
                    const Logging::IEntity* entity, const StringTemplate<char>& text)
{
    if (type.severity < Severity::Uncommon)
        return;
    const bool toConsoles = !connection && !entity && ConsolesListening();
    const bool toClients = type.kind != 6 && Network::SessionOnline();
    if (!toConsoles && !toClients)
        return; // before any text is built: most records go nowhere
    Forwarded record;
    record.toConsoles = toConsoles;
    record.toClients = toClients;
    record.severity = static_cast<std::int32_t>(type.severity);
    record.kind = type.kind;
    record.text = text;
    if (connection) {
        record.namesPeer = true;
        if (const auto* peerConnection = dynamic_cast<const Network::PeerConnection*>(connection))
            record.peer = peerConnection->GetPeer().GetShared();
    } else if (entity) {
        record.namesEntity = true;
        if (const auto* worldEntity = dynamic_cast<const Objects::WorldEntity*>(entity)) {
            record.owner = worldEntity->owner;
            record.text = Objects::WorldEntity::GetDisplayName(worldEntity) + ": " + text;
        }
    }
    if (std::this_thread::get_id() == owner.load()) {
        ForwardQueuedLogLines(); // promise 2: what other threads wrote earlier goes first
        Send(record);
        return;
    }
    Queue& q = queue();
    const std::lock_guard<std::mutex> hold(q.mutex);
    q.records.push_back(std::move(record));
    q.pending.store(true);
}

StringTemplate<char> TokenText(const CryptographicID&)
{
    return "<token>";
}

} // namespace Server
