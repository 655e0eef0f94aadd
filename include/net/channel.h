// channel.h - channel templates that tie channel ids to message types, and once-serialised messages.
//
// TCP::Channel<T, minimumUserLevel, channelId> receives messages of type T: it deserialises a T
// from the payload (the package size is the embedded size) on the reader thread and hands it to
// its handler, unless the sending peer has gone or lacks the level (then the object is dropped
// without a report). TCP::ObjectSender<T, channelId> only names the channel a T is sent on; a
// receiving channel is also its own sender. TCP::Serial<T> serialises a message once for many
// peers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "include/container/array.h"
#include "include/except/assert.h"
#include "include/net/dispatcher.h"

namespace TCP {

/// Names the channel on which messages of type T are sent; never installed for receiving.
template <class T, std::uint32_t channelId> class ObjectSender : public RootChannel {
public:
    static constexpr std::uint32_t id = channelId; ///< the channel id
    ObjectSender() { this->channel = channelId; }

    /// Sends object on this channel to a peer or to every client of a server.
    bool Send(Destination& to, const T& object, std::uint32_t minimumUserLevel = 0) const
    {
        return to.SendObject(channelId, object, minimumUserLevel);
    }
};

/// Receiving channel for messages of type T from peers of at least minimumUserLevel.
template <class T, std::uint32_t minimumUserLevel, std::uint32_t channelId>
class Channel : public ObjectSender<T, channelId> {
public:
    using PeerHandler = std::function<void(T* object, Peer* peer)>;
    using ObjectHandler = std::function<void(T* object)>;

    Channel() = default;
    explicit Channel(PeerHandler h) : handler(std::move(h)) {}       ///< handler with the sending peer
    explicit Channel(ObjectHandler h) : objectHandler(std::move(h)) {} ///< handler of the object alone

    /// A default T read from the payload; empty when it did not read.
    std::shared_ptr<SerializableObject> Deserialize(IReadStream& stream, std::uint32_t size, Peer*) override
    {
        auto object = std::make_shared<T>();
        if (!object->Deserialize(stream, size))
            return {};
        return object;
    }

    /// Runs the handler unless the peer has gone or its level is below minimumUserLevel.
    void Handle(std::shared_ptr<SerializableObject> object, PeerReference reference) override
    {
        const PeerReference::Held peer = reference.Resolve();
        if (!peer || peer->userLevel.load() < minimumUserLevel)
            return;
        Invoke(static_cast<T*>(object.get()), peer.get());
    }

    /// The handler call: handler when set, else objectHandler, else nothing.
    virtual void Invoke(T* object, Peer* peer)
    {
        if (handler)
            handler(object, peer);
        else if (objectHandler)
            objectHandler(object);
    }

    PeerHandler handler;         ///< the server's kind of handler
    ObjectHandler objectHandler; ///< the client's kind of handler
};

/// A message serialised once and then sent to several peers.
template <class T> class Serial {
public:
    /// The message, for filling; a fatal assertion once sealed.
    T& Ref()
    {
        QV_ASSERT(!sealed);
        return object;
    }
    /// Serialises the message once (a second Seal is a fatal assertion).
    void Seal()
    {
        QV_ASSERT(!sealed);
        const ISerializable::serial_size_t n = object.GetSerialSize(false);
        if (bytes.Count() != n)
            bytes.SetSize(n);
        ISerializable::serial_size_t written = 0;
        const bool ok = SerializeToMemory(object, bytes.pointer(), n, false, &written) && written == n;
        QV_ASSERT(ok);
        sealed = true;
    }
    /// The sealed bytes; a fatal assertion before Seal.
    const Array<unsigned char>& Get() const
    {
        QV_ASSERT(sealed);
        return bytes;
    }
    const T& Message() const { return object; } ///< the message itself
    bool IsSealed() const { return sealed; }     ///< Seal has run

private:
    T object;                   ///< the message
    bool sealed = false;        ///< Seal has run
    Array<unsigned char> bytes; ///< its serial form
};

} // namespace TCP
