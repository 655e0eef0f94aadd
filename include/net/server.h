// server.h - a TCP service: one listening port, an accept thread and one peer per client.
//
// TCP::Server listens on one port, accepts connections on its own thread and keeps one TCP::Peer
// per client in a list guarded by a reader/writer lock of 32 reader units. As a TCP::Connection
// it dispatches the packages and events of all its clients; as a TCP::Destination one call sends
// an object (serialised once) to every client at or above a user level.
// States: offline (no accept thread) -> StartService -> online (listening, accept thread running)
// -> EndService or Fail -> offline. StartService on a server whose accept thread has ended joins
// it first; StartService while online fails with "connection already active".
// Invariants:
//   1. clients is changed only by a writer of clientMutex; lookups and sends hold a reader unit,
//      and a send never holds its unit while it takes the write lock.
//   2. While EndService runs the list is locked down: an accept or an OnDisconnect arriving then
//      is refused at once instead of waiting, and clientsLocked keeps OnDisconnect away.
//   3. The listening socket is shut down (waking the accept thread) before the thread is joined,
//      and its descriptor is released only after that join, so the accept thread never calls
//      accept on a descriptor number the system has handed out again.
//   4. The owner's handlers see, per client, ConnectionEstablished after the client is listed and
//      its threads run, and at most one end event; EndService mutes the clients' events and then
//      reports ConnectionClosed of localPeer; Fail reports ConnectionLost of localPeer.
//   5. A connection the admission refuses costs no peer, no thread and no event.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "include/container/array.h"
#include "include/container/buffer.h"
#include "include/general/read_write_mutex.h"
#include "include/net/dispatcher.h"
#include "include/net/peer.h"
#include "include/net/thread_object.h"

namespace TCP {

class Server : public Connection, public TCPThreadObject, public Destination, public ErrorState {
public:
    static constexpr int readerUnits = 32;  ///< concurrent senders and lookups
    static constexpr int listenBacklog = 8; ///< connections the system holds before accept takes them

    Server();
    /// Ends the service, joins an ended accept thread, disposes of dropped peers.
    ~Server() override;

    /// Listens on port (0: the system chooses) of IPv4 (ipVersion 0) or IPv6 (1), on the loopback
    /// address only or on every interface; writes the bound port to *boundPort when given.
    bool StartService(std::uint16_t port, int ipVersion, bool loopbackOnly, std::uint16_t* boundPort);
    /// Ends the service: every client is disconnected and dissolved, the socket closed. From a
    /// handler inside Resolve it takes effect once the handler has returned.
    void EndService();
    void Terminate() override { EndService(); }
    /// Records text + " (" + the last socket error's name + ")" and ends the service.
    void Fail(const StringTemplate<char>& text);

    /// The server's shared pointer to a listed client; empty when it is not (or no longer) one.
    std::shared_ptr<Peer> GetSharedPointerOfClient(const Peer* peer);
    /// Removes a closed client from the list and hands it over for disposal.
    void OnDisconnect(Peer* peer, std::uint32_t event) override;

    /// Serialises object once and queues it to every client at or above minimumUserLevel;
    /// false while shutting down or when the object does not serialise.
    bool SendObject(std::uint32_t channel, const SerializableObject& object, std::uint32_t minimumUserLevel) override;
    /// The same, leaving out excluded.
    bool SendObject(std::uint32_t channel, const Peer* excluded, const SerializableObject& object,
                    std::uint32_t minimumUserLevel) override;
    /// Queues a ready serial form to every client at or above minimumUserLevel but excluded; a
    /// client whose writer has stopped is erased from the list and discarded.
    void SendSerializedObject(std::uint32_t channel, const Array<unsigned char>& bytes, std::uint32_t minimumUserLevel,
                              const Peer* excluded = nullptr);

    void ThreadMain() override; ///< the accept loop
    bool IsOnline() const { return IsRunning() && !IsFinished() && !shuttingDown.load(); } ///< serving
    std::uint16_t Port() const { return port; } ///< the port given to the last StartService
    std::uint64_t CountClients(); ///< listed clients (a snapshot)

    /// Decides on the accept thread, before a peer or a thread is made for it, whether an
    /// accepted connection is served: given its socket, the connecting address (length bytes)
    /// and the number of listed clients. A refused connection's socket is closed at once and no
    /// event is reported for it. Empty: every connection is served. Set while offline.
    std::function<bool(int socket, const void* address, int length, std::uint64_t clients)> admission;

    Peer localPeer{this};                 ///< never connected; passed with the server's own events
    System::ReadWriteMutex clientMutex{readerUnits}; ///< guards clients (open to the owner)
    Container::Buffer0<std::shared_ptr<Peer>, Strategy::Copy> clients; ///< in order of acceptance

private:
    /// Queues size bytes at data (kept alive by owner, which may be empty for a form of at most
    /// PeerWriter::gatherLimit bytes) to the clients as SendSerializedObject says.
    void Broadcast(std::uint32_t channel, std::shared_ptr<const void> owner, const void* data, std::uint64_t size,
                   std::uint32_t minimumUserLevel, const Peer* excluded);

    /// Marks the listening socket closed and shuts it down (invariant 3); the descriptor waits.
    void RetireListenSocket();
    /// Closes a retired listening socket once no accept can be using it.
    void ReleaseRetiredSocket();

    std::atomic<int> listenSocket;         ///< the listening socket; invalid while offline
    std::atomic<int> retiredSocket;        ///< shut down, waiting to be closed
    std::atomic<bool> clientsLocked{false}; ///< the list is being emptied or a failed client erased
    std::atomic<bool> shuttingDown{false}; ///< set by EndService, cleared by StartService
    SocketAccess* socketAccessPrototype;   ///< owned; every accepted peer gets a clone
    std::uint16_t port = 0;                ///< the port given to the last StartService
};

} // namespace TCP
