// dispatcher.cpp - immediate and queued delivery, Resolve, and the disposal of dropped peers.
#include "include/net/dispatcher.h"

#include "include/except/assert.h"
#include "include/except/fatal.h"
#include "include/general/thread_stop.h"
#include "include/net/guarded.h"

namespace TCP {


const char* EventName(std::uint32_t code)
{
    switch (code) {
    case None: return "Event::None";
    case ConnectionFailed: return "Event::ConnectionFailed";
    case ConnectionEstablished: return "Event::ConnectionEstablished";
    case ConnectionClosed: return "Event::ConnectionClosed";
    case ConnectionLost: return "Event::ConnectionLost";
    default: return "Unknown event";
    }
}

Exception::Exception(const TCodeLocation& location, const StringTemplate<char>& message)
    : message(message), location(location)
{
    // The full text is built here because what() is noexcept and returns a pointer that must stay
    // valid as long as the exception.
    composed = location.c_str();
    composed += ": ";
    composed.append(message.c_str(), message.length);
}

// DispatchObject treats the empty result as a payload that did not read and calls
// deserializationFailedHandler.
std::shared_ptr<SerializableObject> RootChannel::Deserialize(IReadStream&, std::uint32_t, Peer*)
{
    return {};
}

void RootChannel::Handle(std::shared_ptr<SerializableObject>, PeerReference)
{
    QV_FATAL("Channel failed to override handle()");
}

// ---------------------------------------------------------------- Dispatcher

Dispatcher::~Dispatcher() = default;

// A lock that was not obtained counts as blocked, so the event is dropped. The lock is released on
// return, before the caller runs its handler.
bool Dispatcher::IsBlocked(const TCodeSite& location)
{
    EventLock::TimedLock hold(eventLock, location);
    return !hold.Held() || eventLock.BlockLevel() != 0;
}

void Dispatcher::Enqueue(TCommonEvent& record, const TCodeSite& location)
{
    EventLock::TimedLock hold(eventLock, location);
    if (!hold.Held() || eventLock.BlockLevel() != 0)
        return; // muted while blocked (invariant 2)
    events.Append(record);
    // Set under the same lock under which Resolve clears it, so a record appended after Resolve
    // emptied the queue cannot lose its mark.
    pending.store(true);
}

void Dispatcher::HandleEvent(std::uint32_t event, Peer* peer)
{
    if (event == None)
        return;
    if (immediate.load()) {
        if (eventHandler && !IsBlocked(QV_SITE))
            Guarded(QV_SITE, [&] { eventHandler(event, peer); });
        return;
    }
    TCommonEvent record;
    record.type = 0;
    record.event = event;
    record.peer = peer->GetShared();
    // Other events hold no owner: if their peer is gone by delivery, Deliver throws. For a peer
    // that no shared pointer owns, lock() gives null and Deliver relies on the reference.
    if (event == ConnectionClosed || event == ConnectionLost)
        record.keep = record.peer.weak.lock(); // invariant 3
    Enqueue(record, QV_SITE);
}

void Dispatcher::HandleSignal(std::uint32_t channel, Peer* peer)
{
    if (immediate.load()) {
        if (signalHandler)
            Guarded(QV_SITE, [&] { signalHandler(channel, peer); });
        return;
    }
    TCommonEvent record;
    record.type = 1;
    record.channel = channel;
    record.peer = peer->GetShared();
    Enqueue(record, QV_SITE);
}

void Dispatcher::HandleObject(RootChannel* receiver, Peer* peer, std::shared_ptr<SerializableObject> object)
{
    if (!object)
        return;
    if (immediate.load()) {
        Guarded(QV_SITE, [&] { receiver->Handle(std::move(object), peer->GetShared()); });
        return;
    }
    TCommonEvent record;
    record.type = 2;
    record.object = std::move(object);
    // A plain pointer: the channel object must outlive the records queued for it.
    record.receiver = receiver;
    record.peer = peer->GetShared();
    Enqueue(record, QV_SITE);
}

RootChannel* Dispatcher::FindChannel(std::uint32_t channel)
{
    RootChannel* const* found = channels.QueryPointer(channel);
    return found ? *found : nullptr;
}

// Deserialising happens on the calling reader thread in both modes; in queued mode only the
// channel's Handle waits for Resolve.
void Dispatcher::DispatchObject(std::uint32_t channel, Peer* peer, IReadStream& stream, std::uint32_t size)
{
    RootChannel* receiver = FindChannel(channel);
    if (!receiver) {
        if (unhandledPackageHandler)
            Guarded(QV_SITE, [&] { unhandledPackageHandler(channel, size, peer); });
        return;
    }
    // A payload that makes its type throw while reading is a payload that did not read.
    std::shared_ptr<SerializableObject> object;
    // If this throws, object stays empty and takes the same path as a payload that did not read.
    Guarded(QV_SITE, [&] { object = receiver->Deserialize(stream, size, peer); });
    if (object) {
        HandleObject(receiver, peer, std::move(object));
    } else if (deserializationFailedHandler) {
        Guarded(QV_SITE, [&] { deserializationFailedHandler(channel, peer); });
    }
}

bool Dispatcher::DispatchSignal(std::uint32_t channel, Peer* peer)
{
    const unsigned int* level = signalLevels.QueryPointer(channel);
    if (!level)
        return false;
    // A known signal from a peer below the level still returns true: with level 2 required and a
    // peer at 1, the package is reported as unhandled with size 0. The level is checked on
    // arrival, whereas Channel checks it in Handle.
    if (peer->userLevel.load() < *level) {
        if (unhandledPackageHandler)
            Guarded(QV_SITE, [&] { unhandledPackageHandler(channel, 0, peer); });
        return true;
    }
    HandleSignal(channel, peer);
    return true;
}

// Zero also stands for a lock that was not obtained, so it does not prove that the queue is empty.
std::uint64_t Dispatcher::QueuedCount()
{
    EventLock::TimedLock hold(eventLock, QV_SITE);
    return hold.Held() ? events.Count() : 0;
}

// What is thrown here is caught by the Guarded call in Resolve, so one failed record does not stop
// those after it.
void Dispatcher::Deliver(TCommonEvent& record)
{
    switch (record.type) {
    case 0:
        if (eventHandler) {
            const PeerReference::Held peer = record.peer.Resolve();
            // The kept owner comes first, so an end event reaches its handler even when the
            // reference no longer resolves.
            Peer* const target = record.keep ? record.keep.get() : peer.get();
            if (!target)
                throw Exception(QV_HERE, StringTemplate<char>("peer reference lost in transit for event ") +
                                             EventName(record.event));
            eventHandler(record.event, target);
        }
        break;
    case 1:
        if (signalHandler) {
            const PeerReference::Held peer = record.peer.Resolve();
            if (!peer)
                throw Exception(QV_HERE, StringTemplate<char>("peer reference lost in transit for signal on channel ") +
                                             StringTemplate<char>(record.channel));
            signalHandler(record.channel, peer.get());
        }
        break;
    case 2:
        record.receiver->Handle(record.object, record.peer); // the channel ignores a vanished peer
        break;
    default:
        break;
    }
}

void Dispatcher::Resolve()
{
    if (!pending.load())
        return;
    if (resolving)
        return; // defence: a handler that resolves again would pull the records from under this loop
    bool blocked = false;
    {
        EventLock::TimedLock hold(eventLock, QV_SITE);
        // Pending stays set here, so the next Resolve tries again.
        if (!hold.Held())
            return;
        if (eventLock.BlockLevel() != 0) {
            blocked = true;
        } else {
            // Records are taken under the lock but delivered after its release, so network threads
            // can append meanwhile. What they append sets pending again and waits for the next
            // Resolve.
            resolveBuffer.Clear();
            for (; events.IsNotEmpty(); events.EraseFirst())
                resolveBuffer.Append(events.First());
            pending.store(false);
        }
    }
    // Handled outside the lock scope because FlushWaste joins peer threads, and one of them may be
    // waiting for eventLock. Records already queued stay there until the block ends.
    if (blocked) {
        FlushWaste();
        return;
    }
    // Invariant 3: whatever way the loop is left, the taken records go and resolving is reset,
    // so a later end-of-service request is never mistaken for one from inside a handler.
    struct Reset {
        Dispatcher& d;
        ~Reset()
        {
            d.resolveBuffer.Clear();
            d.resolving = false;
            d.resolvingThread.store(std::thread::id());
        }
    } reset{*this};
    resolving = true;
    resolvingThread.store(std::this_thread::get_id());
    terminateAfterResolve = false;
    // A request to end the service stops the loop after the current record: if the third of five
    // asks, the last two are dropped undelivered.
    for (std::uint64_t i = 0; i < resolveBuffer.Count() && !terminateAfterResolve; ++i)
        Guarded(QV_SITE, [&] { Deliver(resolveBuffer[i]); });
    resolveBuffer.Clear();
    resolving = false;
    // This must be reset before Terminate: Client::Disconnect would otherwise take the call for
    // one from a handler, only set the flag again and never close.
    resolvingThread.store(std::thread::id());
    if (terminateAfterResolve) {
        Terminate();
        terminateAfterResolve = false;
    }
    FlushWaste();
}

// Pending is left as it is; at worst the next Resolve takes an empty queue.
void Dispatcher::FlushPendingEvents()
{
    FlushWaste();
    EventLock::TimedLock hold(eventLock, QV_SITE);
    if (hold.Held() && eventLock.BlockLevel() == 0) {
        while (events.IsNotEmpty())
            events.EraseFirst();
    }
}

void Dispatcher::FlushWaste()
{
    wasteMutex.lock();
    // The mutex is held through the joins. A listed peer already has dropped set, so its own
    // thread leaves RetainForDisposal before asking for this mutex.
    for (std::uint64_t i = 0; i < waste.Count(); ++i) {
        Peer* p = waste[i].get();
        // Join and Dissolve are guarded separately, so a failure in one skips neither the other
        // nor the remaining peers.
        Guarded(QV_SITE, [&] { p->Join(); });
        Guarded(QV_SITE, [&] { p->Dissolve(); });
    }
    Guarded(QV_SITE, [&] { waste.Clear(); });
    wasteMutex.unlock();
}

bool Dispatcher::RetainForDisposal(const std::shared_ptr<Peer>& p)
{
    // The atomic exchange lets one caller through when several threads drop the same peer, so it
    // enters waste at most once.
    if (!p || p->dropped.exchange(true))
        return false;
    wasteMutex.lock();
    waste.Append(p);
    wasteMutex.unlock();
    return true;
}

// The peer is only closed here and joined later by FlushWaste, so its own reader thread may make
// this call without waiting for itself.
void Dispatcher::DiscardPeer(std::shared_ptr<Peer> p)
{
    if (RetainForDisposal(p))
        p->Disconnect(); // closes before its writer stops, so a writer blocked in a send wakes
}

// Outside a Resolve the request would be lost, since the next Resolve clears the flag before its
// loop. The flag is a plain bool, so the call belongs on the resolving thread.
void Dispatcher::SignalPostResolutionTermination()
{
    QV_ASSERT(resolving);
    terminateAfterResolve = true;
}

// ---------------------------------------------------------------- Connection

void Connection::OnDisconnect(Peer*, std::uint32_t) {}

} // namespace TCP
