// server.cpp - listening, the accept loop, broadcasts and the teardown of a service.
#include "include/net/server.h"

#include <cstring>

#include "include/except/assert.h"
#include "include/except/fatal.h"
#include "include/general/thread_stop.h"
#include "include/net/body_pool.h"
#include "include/net/guarded.h"
#include "include/net/network.h"
#include "platform/socket.h"

namespace TCP {


Server::Server()
    : listenSocket(Platform::invalidSocket), retiredSocket(Platform::invalidSocket),
      socketAccessPrototype(new DefaultSocketAccess)
{
}

Server::~Server()
{
    EndService();
    Join(); // an accept loop that ended through Fail
    ReleaseRetiredSocket();
    const int open = listenSocket.exchange(Platform::invalidSocket);
    if (open != Platform::invalidSocket)
        Platform::CloseSocket(open); // defence: a socket left by a start that failed half-way
    FlushWaste();
    delete socketAccessPrototype;
}

void Server::RetireListenSocket()
{
    const int s = listenSocket.exchange(Platform::invalidSocket);
    if (s == Platform::invalidSocket)
        return;
    Platform::ShutdownSocket(s); // wakes an accept in progress
    const int older = retiredSocket.exchange(s);
    if (older != Platform::invalidSocket)
        Platform::CloseSocket(older); // defence: only one socket is ever retired at a time
}

void Server::ReleaseRetiredSocket()
{
    const int s = retiredSocket.exchange(Platform::invalidSocket);
    if (s != Platform::invalidSocket)
        Platform::CloseSocket(s);
}

bool Server::StartService(std::uint16_t wantedPort, int ipVersion, bool loopbackOnly, std::uint16_t* boundPort)
{
    if (IsRunning()) {
        if (!IsFinished()) {
            SetError(StringTemplate<char>("connection already active"));
            return false;
        }
        Join();
        ReleaseRetiredSocket();
    }
    shuttingDown.store(false);
    if (!InitNetwork()) {
        SetError(StringTemplate<char>("Net failed to initialize"));
        return false;
    }
    unsigned char address[Platform::addressCapacity];
    int length = 0;
    int s = Platform::invalidSocket;
    if (ipVersion == 0 || ipVersion == 1) {
        const int family = ipVersion == 0 ? Platform::addressFamilyIPv4 : Platform::addressFamilyIPv6;
        length = Platform::MakeListenAddress(family, loopbackOnly, wantedPort, address);
        s = Platform::CreateStreamSocket(family);
        // A restarted service must be able to bind its port again at once.
        if (s != Platform::invalidSocket && !Platform::SetSocketReuseAddress(s)) {
            Platform::CloseSocket(s);
            s = Platform::invalidSocket;
        }
    }
    if (s == Platform::invalidSocket) {
        Fail(StringTemplate<char>("socket creation failed"));
        return false;
    }
    listenSocket.store(s);
    port = wantedPort;
    if (!Platform::BindSocket(s, address, length)) {
        Fail(StringTemplate<char>("socket bind failed"));
        return false;
    }
    if (!Platform::ListenOnSocket(s, listenBacklog)) {
        Fail(StringTemplate<char>("socket listen failed"));
        return false;
    }
    if (wantedPort == 0) {
        unsigned char bound[Platform::addressCapacity];
        int boundLength = sizeof bound;
        if (!Platform::SocketLocalAddress(s, bound, &boundLength)) {
            Fail(StringTemplate<char>("Unable to fetch sock-name on new socket"));
            return false;
        }
        if (boundPort)
            *boundPort = Platform::AddressPort(bound, boundLength);
    } else if (boundPort) {
        *boundPort = wantedPort;
    }
    Start();
    return true;
}

void Server::ThreadMain()
{
    for (;;) {
        const int s = listenSocket.load();
        if (s == Platform::invalidSocket)
            return;
        if (immediate.load())
            FlushWaste(); // no Resolve runs in immediate mode: dropped clients go here
        unsigned char address[Platform::addressCapacity] = {};
        int length = sizeof address;
        const int accepted = Platform::AcceptOnSocket(s, address, &length);
        if (accepted == Platform::invalidSocket)
            break;
        if (!Platform::SetSocketNoDelay(accepted)) {
            Platform::CloseSocket(accepted);
            break;
        }
        if (admission && !admission(accepted, address, length, CountClients())) {
            Platform::CloseSocket(accepted); // invariant 5
            continue;
        }
        auto peer = std::make_shared<Peer>(this);
        peer->SetSelf(peer);
        peer->SetAddress(address, length);
        peer->SetCloneOfSocketAccess(*socketAccessPrototype);
        peer->GetSocketAccess()->Set(accepted);
        if (!clientMutex.BeginWrite(false))
            continue; // locked down by EndService: the peer goes, closing its socket
        if (shuttingDown.load()) {
            clientMutex.EndWrite();
            continue;
        }
        // Started before the list is let go: an EndService that takes the list next stops and
        // joins threads that exist, instead of racing their start (a writer started after its
        // stop would never be joined, or be joined while still waiting for work).
        clients.Append(peer);
        peer->writer.Restart(peer->GetSocketAccess());
        peer->Start();
        clientMutex.EndWrite();
        SetError(StringTemplate<char>());
        HandleEvent(ConnectionEstablished, peer.get());
    }
    if (listenSocket.load() == Platform::invalidSocket)
        return; // the service is ending
    Fail(StringTemplate<char>("accept() call failed"));
}

std::shared_ptr<Peer> Server::GetSharedPointerOfClient(const Peer* peer)
{
    std::shared_ptr<Peer> found;
    if (!peer || clientsLocked.load())
        return found;
    if (!clientMutex.BeginRead())
        return found;
    for (std::uint64_t i = 0; i < clients.Count(); ++i)
        if (clients[i].get() == peer) {
            found = clients[i];
            break;
        }
    clientMutex.EndRead();
    return found;
}

std::uint64_t Server::CountClients()
{
    if (!clientMutex.BeginRead())
        return 0;
    const std::uint64_t n = clients.Count();
    clientMutex.EndRead();
    return n;
}

void Server::OnDisconnect(Peer* peer, std::uint32_t)
{
    if (!peer || clientsLocked.load())
        return;
    if (!clientMutex.BeginWrite(false))
        return; // locked down for termination: EndService disposes of it
    std::shared_ptr<Peer> found;
    for (std::uint64_t i = 0; i < clients.Count(); ++i)
        if (clients[i].get() == peer) {
            found = clients[i];
            clients.Erase(i);
            break;
        }
    // Kept for disposal before the list is let go: an EndService that takes the list next must
    // still find this peer (in the waste) and join its thread before the server goes away. The
    // peer is closed already (its close is what called here), so nothing is left to disconnect.
    if (found)
        RetainForDisposal(found);
    clientMutex.EndWrite();
}

void Server::EndService()
{
    // An accept thread that has already returned still has its clients to end: Fail retires the
    // listening socket before it calls this, and the accept loop may notice and finish first.
    if (!IsRunning())
        return;
    if (ResolvingOnThisThread()) {
        SignalPostResolutionTermination();
        return;
    }
    if (shuttingDown.exchange(true))
        return;
    eventLock.Block(QV_SITE);
    Guarded(QV_SITE, [&] {
        const bool granted = clientMutex.BeginWrite(true);
        QV_DETAIL_CHECK(granted, ::Except::Detail::ReportText(QV_HERE, "[clientMutex.BeginWrite(true)] evaluates to false"));
        if (!granted)
            return;
        clientsLocked.store(true);
        for (std::uint64_t i = 0; i < clients.Count(); ++i) {
            const std::shared_ptr<Peer> client = clients[i];
            Guarded(QV_SITE, [&] {
                if (!client->dropped.exchange(true))
                    client->Disconnect(); // muted by the block; OnDisconnect finds the list locked
            });
            Guarded(QV_SITE, [&] { client->Join(); });
            Guarded(QV_SITE, [&] { client->Dissolve(); });
        }
        Guarded(QV_SITE, [&] { clients.Clear(); });
        clientsLocked.store(false);
        clientMutex.EndWrite();
    });
    Guarded(QV_SITE, [&] {
        RetireListenSocket(); // ends the accept loop
        FlushPendingEvents();
        Join();
        ReleaseRetiredSocket();
    });
    if (eventLock.Unblock(QV_SITE))
        SetError(StringTemplate<char>());
    HandleEvent(ConnectionClosed, &localPeer);
}

void Server::Fail(const StringTemplate<char>& text)
{
    if (shuttingDown.load())
        return;
    SetError(text + " (" + LastSocketErrorName() + ")");
    if (listenSocket.load() != Platform::invalidSocket) {
        HandleEvent(ConnectionLost, &localPeer);
        RetireListenSocket();
    }
    eventLock.Block(QV_SITE);
    EndService();
    eventLock.Unblock(QV_SITE);
    if (!IsRunning() || IsSelf())
        ReleaseRetiredSocket(); // no accept thread can be using it any more
}

bool Server::SendObject(std::uint32_t channel, const SerializableObject& object, std::uint32_t minimumUserLevel)
{
    return SendObject(channel, nullptr, object, minimumUserLevel);
}

bool Server::SendObject(std::uint32_t channel, const Peer* excluded, const SerializableObject& object,
                        std::uint32_t minimumUserLevel)
{
    if (shuttingDown.load())
        return false;
    const ISerializable::serial_size_t n = object.GetSerialSize(false);
    std::shared_ptr<unsigned char[]> bytes = n > PeerWriter::gatherLimit ? TakePackageBody(n)
                                                                          : std::shared_ptr<unsigned char[]>(new unsigned char[n ? n : 1]);
    ISerializable::serial_size_t written = 0;
    if (!SerializeToMemory(object, bytes.get(), n, false, &written) || written != n)
        return false;
    const unsigned char* data = bytes.get();
    Broadcast(channel, std::move(bytes), data, n, minimumUserLevel, excluded);
    return true;
}

void Server::SendSerializedObject(std::uint32_t channel, const Array<unsigned char>& bytes,
                                  std::uint32_t minimumUserLevel, const Peer* excluded)
{
    // One copy that every client's queue refers to, instead of one copy per client.
    const std::uint64_t n = bytes.Count();
    std::shared_ptr<unsigned char[]> copy;
    if (n > PeerWriter::gatherLimit) {
        copy = TakePackageBody(n);
        std::memcpy(copy.get(), bytes.pointer(), n);
    }
    const unsigned char* data = copy ? copy.get() : bytes.pointer();
    Broadcast(channel, std::move(copy), data, n, minimumUserLevel, excluded);
}

void Server::Broadcast(std::uint32_t channel, std::shared_ptr<const void> owner, const void* data, std::uint64_t size,
                       std::uint32_t minimumUserLevel, const Peer* excluded)
{
    if (!clientMutex.BeginRead())
        return;
    for (std::uint64_t i = 0; i < clients.Count(); ++i) {
        const std::shared_ptr<Peer> client = clients[i]; // keeps the peer alive while it is used
        if (client.get() == excluded || !client->IsConnected() || client->userLevel.load() < minimumUserLevel)
            continue;
        const bool queued = client->writer.WriteShared(channel, owner, data, size);
        if (queued && client->IsConnected())
            continue;
        // A stopped writer: erase the client (without holding a reader unit) and discard it.
        clientMutex.EndRead();
        if (!clientMutex.BeginWrite(false)) {
            // EndService locked the list down meanwhile and disposes of every client itself.
            return;
        }
        clientsLocked.store(true);
        for (std::uint64_t j = 0; j < clients.Count(); ++j)
            if (clients[j] == client) {
                clients.Erase(j);
                break;
            }
        clientsLocked.store(false);
        clientMutex.EndWrite();
        DiscardPeer(client);
        if (!clientMutex.BeginRead())
            return;
        // The entries after the erased client moved down by one (also when its own close took
        // it out of the list meanwhile), so the next client is now at i.
        --i;
    }
    clientMutex.EndRead();
}

} // namespace TCP
