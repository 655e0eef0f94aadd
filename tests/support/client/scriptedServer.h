// scriptedServer.h - a stand-in of the server's two services for the client's networking tests,
// on loopback ports of its own: the information service (base port) sends the server info when
// a client connects and then every second, and echoes every ping; the session service (base
// port + 1) records every package a client sends (channel and payload bytes; a signal has an
// empty payload) and sends what the test asks to every session client.
//
// The info can be made unreadable (a payload of 5 bytes on channel 0) or carry another version.
// Waits are bounded (SessionTest::WaitUntil); the destructor ends both services and the thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "include/net/server.h"
#include "shared/protocol/channels.h"
#include "support/session/scriptedClient.h"

namespace ClientTest {

inline constexpr const char* compatibleVersionText = "Quorvane v0.3.28.352omts";

class ScriptedServer {
public:
    /// One package a session client sent; a signal has no payload.
    struct Incoming {
        std::uint32_t channel = 0;
        std::vector<std::uint8_t> payload;
    };

    /// Starts both services on a free base port and the next one (0 ports: a failed start).
    explicit ScriptedServer(const std::string& version = compatibleVersionText, bool unreadable = false,
                            std::uint8_t idByte = 0x5A, bool withSession = true)
        : unreadable(unreadable)
    {
        for (std::size_t i = 0; i < sizeof hostRecord.serverID.bytes; ++i)
            hostRecord.serverID.bytes[i] = static_cast<std::uint8_t>(idByte + i);
        std::strncpy(hostRecord.version, version.c_str(), sizeof hostRecord.version);
        for (std::size_t i = 0; i < sizeof world.bytes; ++i)
            world.bytes[i] = static_cast<std::uint8_t>(0xC0 + i);

        ping.handler = [](::Package::Native<unsigned long long>* value, TCP::Peer* peer) {
            peer->SendObject(Protocol::Information::Ping::id, *value, 0);
        };
        information.InstallChannel(ping);
        information.eventHandler = [this](std::uint32_t event, TCP::Peer* peer) {
            if (event == TCP::ConnectionEstablished)
                SendInfo(*peer);
        };
        for (std::uint32_t channel = 0; channel < 64; ++channel) {
            recorders.push_back(std::make_unique<Recorder>(channel, *this));
            session.InstallChannel(*recorders.back());
        }
        session.eventHandler = [this](std::uint32_t event, TCP::Peer* peer) {
            (void)peer;
            const std::lock_guard<std::mutex> hold(mutex);
            if (event == TCP::ConnectionClosed || event == TCP::ConnectionLost)
                ++sessionEnds;
        };
        for (int tries = 0; tries < 40 && basePort == 0; ++tries) {
            std::uint16_t bound = 0;
            if (!information.StartService(0, 0, true, &bound))
                continue;
            if (bound < 65535 && (!withSession || session.StartService(static_cast<std::uint16_t>(bound + 1), 0, true, nullptr))) {
                basePort = bound;
                break;
            }
            information.EndService();
        }
        if (basePort != 0)
            sender = std::thread([this] { SendEverySecond(); });
    }
    ~ScriptedServer()
    {
        {
            const std::lock_guard<std::mutex> hold(mutex);
            ending = true;
        }
        wake.notify_all();
        if (sender.joinable())
            sender.join();
        information.EndService();
        session.EndService();
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t BasePort() const { return basePort; }
    const TUniqueID& ServerID() const { return hostRecord.serverID; }
    const TUniqueID& World() const { return world; }

    /// Ends the information service: its clients' connections drop.
    void StopInformation() { information.EndService(); }
    std::uint64_t InformationClients() { return information.CountClients(); }

    std::uint64_t SessionClients() { return session.CountClients(); }
    int SessionEnds()
    {
        const std::lock_guard<std::mutex> hold(mutex);
        return sessionEnds;
    }
    /// Ends every session connection from the server's side once what was sent to it has gone
    /// out, as the server ends a connection after its last answer.
    void DropSessionClients()
    {
        for (const auto& peer : SessionPeers()) {
            peer->writer.Flush(1000);
            peer->Disconnect();
        }
    }
    /// Sends an object to every session client.
    bool Send(std::uint32_t channel, const SerializableObject& object)
    {
        bool sent = false;
        for (const auto& peer : SessionPeers())
            sent = peer->SendObject(channel, object, 0) || sent;
        return sent;
    }
    /// Sends raw payload bytes (size 0: a signal) to every session client.
    bool SendRaw(std::uint32_t channel, const std::vector<std::uint8_t>& bytes)
    {
        bool sent = false;
        for (const auto& peer : SessionPeers())
            sent = (bytes.empty() ? peer->SendSignal(channel) : peer->writer.WriteRaw(channel, bytes.data(), bytes.size())) ||
                sent;
        return sent;
    }

    std::vector<Incoming> Received() const
    {
        const std::lock_guard<std::mutex> hold(mutex);
        return received;
    }
    std::vector<Incoming> On(std::uint32_t channel) const
    {
        std::vector<Incoming> out;
        for (const Incoming& p : Received())
            if (p.channel == channel)
                out.push_back(p);
        return out;
    }
    bool WaitForPackages(std::uint32_t channel, std::size_t count, int ms = 3000) const
    {
        return SessionTest::WaitUntil([&] { return On(channel).size() >= count; }, ms);
    }

private:
    /// Records every payload of one channel as raw bytes.
    class Recorder : public TCP::RootChannel {
    public:
        Recorder(std::uint32_t number, ScriptedServer& owner) : owner(owner) { channel = number; }
        std::shared_ptr<SerializableObject> Deserialize(IReadStream& stream, std::uint32_t size, TCP::Peer*) override
        {
            std::vector<std::uint8_t> bytes(size);
            if (size > 0 && !stream.Read(bytes.data(), size))
                return nullptr;
            const std::lock_guard<std::mutex> hold(owner.mutex);
            owner.received.push_back({channel, std::move(bytes)});
            return nullptr; // nothing to handle: recorded here
        }

    private:
        ScriptedServer& owner;
    };

    static std::vector<std::shared_ptr<TCP::Peer>> Clients(TCP::Server& server)
    {
        std::vector<std::shared_ptr<TCP::Peer>> peers;
        if (server.clientMutex.BeginRead()) {
            for (const auto& p : server.clients)
                peers.push_back(p);
            server.clientMutex.EndRead();
        }
        return peers;
    }
    std::vector<std::shared_ptr<TCP::Peer>> SessionPeers() { return Clients(session); }
    void SendInfo(TCP::Peer& peer)
    {
        if (unreadable) {
            const std::uint8_t garbage[5] = {1, 2, 3, 4, 5};
            peer.writer.WriteRaw(Protocol::Information::ServerInfo::id, garbage, sizeof garbage);
            return;
        }
        Protocol::ServerInfo info;
        info.host.value = hostRecord;
        info.host.value.port = basePort;
        info.game.world.value = world;
        peer.SendObject(Protocol::Information::ServerInfo::id, info, 0);
    }
    void SendEverySecond()
    {
        std::unique_lock<std::mutex> hold(mutex);
        while (!ending) {
            wake.wait_for(hold, std::chrono::seconds(1), [this] { return ending; });
            if (ending)
                return;
            hold.unlock();
            if (information.IsOnline())
                for (const auto& p : Clients(information))
                    SendInfo(*p);
            hold.lock();
        }
    }

    const bool unreadable;
    Protocol::THostBroadcastPacket hostRecord{};
    TUniqueID world;
    std::uint16_t basePort = 0;
    TCP::Channel<::Package::Native<unsigned long long>, 0, Protocol::Information::Ping::id> ping;
    std::vector<std::unique_ptr<Recorder>> recorders; ///< built before the services, which name them
    TCP::Server information;
    TCP::Server session;
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool ending = false;
    std::vector<Incoming> received;
    int sessionEnds = 0;
    std::thread sender;
};

} // namespace ClientTest
