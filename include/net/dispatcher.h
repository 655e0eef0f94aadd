// dispatcher.h - what happens to everything a connection end's peers receive and report.
//
// A TCP::Dispatcher owns the table of receiving channels (channel id -> channel object that
// deserialises and handles one message type), the table of signal channels with the user level a
// sender needs, four application handlers (connection events, signals, unhandled packages, failed
// deserialisations) and the choice of thread: in immediate mode handlers run at once on the
// network thread that produced the package or event; in queued mode events, signals and objects
// wait until the owner calls Resolve on its own thread. It also keeps the dropped peers waiting
// to be joined and dissolved. Every connection end (server, client) is a TCP::Connection.
// Invariants:
//   1. No handler runs while eventLock is held; in queued mode network threads hold it only to
//      append one record.
//   2. While the block level is above 0, queued mode drops every new record and immediate mode
//      drops events (signals and objects still run); Resolve and FlushPendingEvents do nothing.
//   3. Resolve delivers every record it took, in order, until a handler asks for the service to
//      end: a record whose peer has gone, and a handler that throws, are reported through the
//      exception hooks and the next record follows. resolving is false on every way out. A
//      queued ConnectionClosed or ConnectionLost of a shared peer keeps that peer alive until it
//      is delivered or dropped, so every end of a connection reaches the event handler.
//   4. channels and signalLevels are filled before the service starts and never change while it
//      runs (reader threads read them without a lock).
//   5. waste is touched only under wasteMutex; a peer's own reader never calls FlushWaste.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "include/container/buffer.h"
#include "include/container/hashtable.h"
#include "include/container/queue.h"
#include "include/except/code_location.h"
#include "include/general/thread_system.h"
#include "include/interface/serializable.h"
#include "include/net/event_lock.h"
#include "include/net/peer.h"

namespace TCP {

/// Connection event codes.
enum Event : std::uint32_t {
    None = 0,                  ///< never delivered
    ConnectionFailed = 1,      ///< a connection attempt failed
    ConnectionEstablished = 2, ///< a connection is up
    ConnectionClosed = 3,      ///< closed by either end, or a service ended
    ConnectionLost = 4,        ///< a receive failed, or a service failed
};

/// "Event::None" ... "Event::ConnectionLost"; "Unknown event" for any other code.
const char* EventName(std::uint32_t code);

/// Thrown (and reported through the hooks) where a queued record cannot be delivered.
class Exception : public std::exception {
public:
    Exception(const TCodeLocation& location, const StringTemplate<char>& message);
    const char* what() const noexcept override { return composed.c_str(); } ///< "location: message"

    StringTemplate<char> message;      ///< what went wrong
    TCodeLocation location;            ///< where
private:
    std::string composed;              ///< location + ": " + message, kept with the exception
};

/// Base of every channel object.
class RootChannel {
public:
    virtual ~RootChannel() = default;
    /// A new object read from the payload of size bytes; the root reads nothing (empty result).
    virtual std::shared_ptr<SerializableObject> Deserialize(IReadStream& stream, std::uint32_t size, Peer* peer);
    /// Handles a received object; the root reports the fatal "Channel failed to override handle()".
    virtual void Handle(std::shared_ptr<SerializableObject> object, PeerReference peer);

    std::uint32_t channel = 0; ///< the channel id (set by the derived channel)
};

class Dispatcher {
public:
    using EventHandler = std::function<void(std::uint32_t event, Peer* peer)>;
    using SignalHandler = std::function<void(std::uint32_t channel, Peer* peer)>;
    using UnhandledPackageHandler = std::function<void(std::uint32_t channel, std::uint32_t size, Peer* peer)>;
    using DeserializationFailedHandler = std::function<void(std::uint32_t channel, Peer* peer)>;

    /// One queued record.
    struct TCommonEvent {
        std::uint32_t type = 0;    ///< 0 event, 1 signal, 2 object
        std::uint32_t event = 0;   ///< Event code (type 0)
        std::uint32_t channel = 0; ///< channel id (type 1)
        std::shared_ptr<SerializableObject> object; ///< the received object (type 2)
        RootChannel* receiver = nullptr;            ///< the channel that handles it (type 2)
        PeerReference peer;                         ///< where it came from
        /// An end event holds its peer until it has been handled: the peer may be dropped and
        /// disposed of before the owner resolves, and its close must still be told.
        std::shared_ptr<Peer> keep;
    };

    Dispatcher() = default;
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    /// Queues or runs a signal handler.
    virtual void HandleSignal(std::uint32_t channel, Peer* peer);
    /// Queues or runs a channel's Handle for a received object.
    virtual void HandleObject(RootChannel* receiver, Peer* peer, std::shared_ptr<SerializableObject> object);
    virtual ~Dispatcher();
    /// Queues or runs the event handler (muted while blocked).
    virtual void HandleEvent(std::uint32_t event, Peer* peer);
    /// Ends the service (server) or the connection (client).
    virtual void Terminate() = 0;

    /// A received package of size bytes on channel (on the peer's reader thread).
    void DispatchObject(std::uint32_t channel, Peer* peer, IReadStream& stream, std::uint32_t size);
    /// A received package of size 0; false when channel is no signal channel.
    bool DispatchSignal(std::uint32_t channel, Peer* peer);
    /// The receiving channel of an id, or null.
    RootChannel* FindChannel(std::uint32_t channel);

    /// Delivers everything queued, on the calling thread (invariant 3).
    void Resolve();
    /// Drops everything queued (not while blocked).
    void FlushPendingEvents();
    /// Joins and dissolves the dropped peers.
    void FlushWaste();
    /// Hands a peer over for disposal: marks it dropped, disconnects it, keeps it for FlushWaste.
    void DiscardPeer(std::shared_ptr<Peer> p);
    /// DiscardPeer for a peer that is closed already: marks it dropped and keeps it for
    /// FlushWaste; false when it was dropped before. Its own thread calls this while it still
    /// holds the client list, so a teardown that takes the list next finds it and joins it.
    bool RetainForDisposal(const std::shared_ptr<Peer>& p);
    /// From a handler inside Resolve: Terminate once the running handler has returned.
    void SignalPostResolutionTermination();

    /// Installs a receiving channel under its id (before the service starts).
    void InstallChannel(RootChannel& receiver) { channels.Set(receiver.channel, &receiver); }
    /// Makes channel a signal channel for senders of at least minimumUserLevel.
    void InstallSignal(std::uint32_t channel, std::uint32_t minimumUserLevel) { signalLevels.Set(channel, minimumUserLevel); }
    bool IsResolving() const { return resolving; } ///< a Resolve is running handlers
    /// A Resolve is running handlers on the calling thread: a request to end the service made
    /// now comes from one of its handlers (and must wait until the handler returns).
    bool ResolvingOnThisThread() const { return resolvingThread.load() == std::this_thread::get_id(); }
    std::uint64_t QueuedCount();                   ///< records waiting for Resolve (a snapshot)

    std::atomic<bool> immediate{true};             ///< immediate mode; cleared by the owner for queued mode
    IndexTable<RootChannel*, Strategy::Primitive> channels;     ///< channel id -> receiving channel
    IndexTable<unsigned int, Strategy::Primitive> signalLevels; ///< signal channel id -> minimum user level
    EventHandler eventHandler;                         ///< connection events, or null
    SignalHandler signalHandler;                       ///< signals, or null
    UnhandledPackageHandler unhandledPackageHandler;   ///< packages nobody takes, or null
    DeserializationFailedHandler deserializationFailedHandler; ///< payloads that did not read, or null
    EventLock eventLock;                               ///< guards events, pending and the block level

protected:
    /// Appends a record unless blocked (queued mode).
    void Enqueue(TCommonEvent& record, const TCodeSite& location);
    /// True while the block level is above 0.
    bool IsBlocked(const TCodeSite& location);
    /// Delivers one record taken by Resolve.
    void Deliver(TCommonEvent& record);

    Queue<TCommonEvent, Strategy::Copy> events;   ///< queued records, oldest first
    std::atomic<bool> pending{false};             ///< a record was queued since the last Resolve
    Container::Buffer0<std::shared_ptr<Peer>, Strategy::Copy> waste; ///< dropped peers
    System::Mutex wasteMutex;                     ///< guards waste
    bool resolving = false;                       ///< Resolve is running handlers (owner's thread)
    std::atomic<std::thread::id> resolvingThread{}; ///< the thread running them, while resolving
    bool terminateAfterResolve = false;           ///< Terminate is due when Resolve ends
    Container::Buffer0<TCommonEvent, Strategy::Copy> resolveBuffer; ///< the records Resolve took
};

/// One connection end: a dispatcher with a package size limit and a close notification.
class Connection : public Dispatcher {
public:
    static constexpr std::uint32_t defaultMaximumSafePackageSize = 64000000; ///< 62,500 KB

    /// Called by a peer after it closed its socket; nothing here.
    virtual void OnDisconnect(Peer* peer, std::uint32_t event);

    std::uint32_t maximumSafePackageSize = defaultMaximumSafePackageSize; ///< the readers' limit
    /// The most bytes one peer may have waiting to be sent (PeerWriter::queueLimit), taken by a
    /// peer's writer when its connection starts.
    std::uint64_t maximumQueuedBytes = PeerWriter::defaultQueueLimit;
};

} // namespace TCP
