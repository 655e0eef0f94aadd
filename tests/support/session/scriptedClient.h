// scriptedClient.h - a game client for tests that speaks the session protocol through the
// project's own TCP client and the channel catalogue: it sends typed messages and signals and
// records every message the server sends (channel, decoded object), in order of arrival.
//
// Every server-to-client channel and signal of the catalogue is decoded with the catalogue's
// payload type; a package on any other channel is recorded with no object. Waits are bounded:
// each gives up after its time limit (and polls every 2 ms), so no test waits for ever.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "include/net/client.h"
#include "shared/protocol/channels.h"

namespace SessionTest {

/// Polls pred until it holds or ms milliseconds passed; step runs before each poll.
inline bool WaitUntil(const std::function<bool()>& pred, int ms = 3000, const std::function<void()>& step = {})
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (step)
            step();
        if (pred())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

class ScriptedClient {
public:
    /// One message from the server: a signal has no object.
    struct Message {
        std::uint32_t channel = 0;
        bool signal = false;
        std::shared_ptr<SerializableObject> object; ///< the decoded payload; null for a signal or an unknown channel
    };

    ScriptedClient()
    {
        for (const Protocol::ChannelEntry& e : Protocol::catalogue) {
            if (e.service != Protocol::Service::session || e.direction != Protocol::Direction::toClient)
                continue;
            if (e.IsSignal()) {
                client.InstallSignal(e.number, 0);
            } else {
                decoders.push_back(std::make_unique<Decoder>(e, *this));
                client.InstallChannel(*decoders.back());
            }
        }
        client.signalHandler = [this](std::uint32_t channel, TCP::Peer*) { Record({channel, true, nullptr}); };
        client.unhandledPackageHandler = [this](std::uint32_t channel, std::uint32_t, TCP::Peer*) {
            Record({channel, false, nullptr});
        };
    }
    ~ScriptedClient() { client.Disconnect(); }

    /// Connects to the port on 127.0.0.1; true when connected.
    bool Connect(std::uint16_t port)
    {
        return client.Connect(StringTemplate<char>(("127.0.0.1:" + std::to_string(port)).c_str()));
    }
    void Disconnect() { client.Disconnect(); }

    /// Sends a message on a catalogue channel type (its payload type).
    template <class ChannelType> bool Send(const Protocol::PayloadOf<ChannelType>& payload)
    {
        return client.SendObject(ChannelType::id, payload, 0);
    }
    /// Sends a raw payload on any channel (for channels nobody listens to).
    bool SendRaw(std::uint32_t channel, const std::vector<std::uint8_t>& bytes)
    {
        return client.writer.WriteRaw(channel, bytes.data(), bytes.size());
    }
    bool Signal(std::uint32_t signal) { return client.SendSignal(signal); }

    /// Every message so far, in order.
    std::vector<Message> Messages() const
    {
        const std::lock_guard<std::mutex> hold(mutex);
        return messages;
    }
    /// How many messages arrived so far (no copy of them: a poll that holds the record's lock
    /// briefly does not slow the reader that fills it).
    std::size_t MessageCount() const
    {
        const std::lock_guard<std::mutex> hold(mutex);
        return messages.size();
    }
    /// The messages on one channel (signals included), in order.
    std::vector<Message> On(std::uint32_t channel) const
    {
        std::vector<Message> out;
        for (const Message& m : Messages())
            if (m.channel == channel)
                out.push_back(m);
        return out;
    }
    /// The decoded payloads of one sender channel type, in order.
    template <class Sender> std::vector<std::shared_ptr<Protocol::PayloadOf<Sender>>> Received() const
    {
        std::vector<std::shared_ptr<Protocol::PayloadOf<Sender>>> out;
        for (const Message& m : On(Sender::id))
            if (m.object)
                out.push_back(std::static_pointer_cast<Protocol::PayloadOf<Sender>>(m.object));
        return out;
    }
    std::size_t Count(std::uint32_t channel) const { return On(channel).size(); }
    void Clear()
    {
        const std::lock_guard<std::mutex> hold(mutex);
        messages.clear();
    }
    bool IsConnected() const { return client.IsConnected(); }

private:
    /// Decodes one catalogue channel into the record.
    class Decoder : public TCP::RootChannel {
    public:
        Decoder(const Protocol::ChannelEntry& entry, ScriptedClient& owner) : entry(entry), owner(owner)
        {
            channel = entry.number;
        }
        std::shared_ptr<SerializableObject> Deserialize(IReadStream& stream, std::uint32_t size, TCP::Peer*) override
        {
            std::shared_ptr<SerializableObject> object(entry.makePayload().release());
            return object->Deserialize(stream, size) ? object : nullptr;
        }
        void Handle(std::shared_ptr<SerializableObject> object, TCP::PeerReference) override
        {
            owner.Record({channel, false, std::move(object)});
        }

    private:
        const Protocol::ChannelEntry& entry;
        ScriptedClient& owner;
    };

    void Record(Message m)
    {
        const std::lock_guard<std::mutex> hold(mutex);
        messages.push_back(std::move(m));
    }

    std::vector<std::unique_ptr<Decoder>> decoders; ///< built before the client, which names them
    TCP::Client client;
    mutable std::mutex mutex;
    std::vector<Message> messages;
};

} // namespace SessionTest
