// scriptedLogicPeer.h - a scripted Kelmite logic program for the logic link's tests: the
// project's TCP client on loopback, which greets with a text of the test's choice, sends raw
// packages and signals, and records every package the link sends it (channel and payload bytes,
// in arrival order), decoding them with the link's message classes on demand.
//
// Every wait is bounded: WaitFor runs the test's step (the link's Resolve) between looks and
// gives up after the given milliseconds.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "include/net/client.h"
#include "shared/kelmiteProtocol/messages.h"
#include "support/session/scriptedClient.h"
#include "support/wire/wire_bytes.h"

namespace LogicTest {

/// Runs step and checks pred every 2 ms until pred holds or ms have passed.
inline bool WaitFor(const std::function<bool()>& pred, const std::function<void()>& step, int ms = 3000)
{
    return SessionTest::WaitUntil(pred, ms, step);
}

class ScriptedLogicPeer {
public:
    /// One package from the link; a signal has no payload.
    struct Package {
        std::uint32_t channel = 0;
        std::vector<std::uint8_t> payload;
    };

    static constexpr std::uint32_t recordedChannels = 32;

    ScriptedLogicPeer()
    {
        for (std::uint32_t channel = 0; channel < recordedChannels; ++channel) {
            recorders.push_back(std::make_unique<Recorder>(channel, *this));
            client.InstallChannel(*recorders.back());
        }
        client.eventHandler = [this](std::uint32_t event, TCP::Peer*) {
            if (event == TCP::ConnectionClosed || event == TCP::ConnectionLost)
                ended.store(true);
        };
    }
    ~ScriptedLogicPeer() { client.Disconnect(); }
    ScriptedLogicPeer(const ScriptedLogicPeer&) = delete;
    ScriptedLogicPeer& operator=(const ScriptedLogicPeer&) = delete;

    /// Connects to the link on 127.0.0.1 (waits for the outcome).
    bool Connect(std::uint16_t port)
    {
        ended.store(false);
        return client.Connect(StringTemplate<char>("127.0.0.1:") + StringTemplate<char>(static_cast<unsigned>(port)));
    }
    /// Sends text as the hello on channel 1.
    bool Greet(const char* text = KelmiteProtocol::versionTag)
    {
        return client.SendObject(KelmiteProtocol::Channel::hello, KelmiteProtocol::Hello(text), 0);
    }
    /// Sends a ready payload (empty: a signal) on channel.
    bool SendRaw(std::uint32_t channel, const std::vector<std::uint8_t>& payload)
    {
        return payload.empty() ? client.SendSignal(channel) : client.writer.WriteRaw(channel, payload.data(), payload.size());
    }
    bool Send(std::uint32_t channel, const SerializableObject& object) { return client.SendObject(channel, object, 0); }
    void Disconnect() { client.Disconnect(); }
    /// The link ended the connection.
    bool Ended() const { return ended.load(); }

    std::vector<Package> Received() const
    {
        const std::lock_guard<std::mutex> hold(mutex);
        return received;
    }
    std::vector<Package> On(std::uint32_t channel) const
    {
        std::vector<Package> out;
        for (const Package& p : Received())
            if (p.channel == channel)
                out.push_back(p);
        return out;
    }
    std::size_t Count() const
    {
        const std::lock_guard<std::mutex> hold(mutex);
        return received.size();
    }
    void Forget()
    {
        const std::lock_guard<std::mutex> hold(mutex);
        received.clear();
    }

    /// The payload read as a T (at the top of a package); false when it does not read whole.
    template <class T> static bool Decode(const Package& package, T& out)
    {
        return WireTest::Read(out, package.payload, static_cast<ISerializable::serial_size_t>(package.payload.size()));
    }

    TCP::Client client; ///< immediate delivery: the recorders run on its reader thread

private:
    class Recorder : public TCP::RootChannel {
    public:
        Recorder(std::uint32_t number, ScriptedLogicPeer& owner) : owner(owner) { channel = number; }
        std::shared_ptr<SerializableObject> Deserialize(IReadStream& stream, std::uint32_t size, TCP::Peer*) override
        {
            std::vector<std::uint8_t> bytes(size);
            if (size > 0 && !stream.Read(bytes.data(), size))
                return nullptr;
            const std::lock_guard<std::mutex> hold(owner.mutex);
            owner.received.push_back({channel, std::move(bytes)});
            return nullptr; // recorded here; nothing to handle
        }

    private:
        ScriptedLogicPeer& owner;
    };

    mutable std::mutex mutex;
    std::vector<Package> received;
    std::vector<std::unique_ptr<Recorder>> recorders;
    std::atomic<bool> ended{false};
};

} // namespace LogicTest
