// infoClient.h - a client of the information service for tests: records every server info
// (with its package size and arrival time) and every value echoed on the ping channel.
// Waits are bounded (SessionTest::WaitUntil).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "include/net/client.h"
#include "shared/protocol/channels.h"

namespace InfoTest {

class InfoClient {
public:
    /// One server info as it arrived.
    struct Info {
        std::uint32_t size = 0; ///< the package's payload size
        Protocol::ServerInfo info;
        std::chrono::steady_clock::time_point at;
    };

    InfoClient()
    {
        client.InstallChannel(infoDecoder);
        client.InstallChannel(pingDecoder);
    }
    ~InfoClient() { client.Disconnect(); }

    bool Connect(std::uint16_t port)
    {
        connectedAt = std::chrono::steady_clock::now();
        return client.Connect(StringTemplate<char>(("127.0.0.1:" + std::to_string(port)).c_str()));
    }
    void Disconnect() { client.Disconnect(); }
    bool Ping(unsigned long long value)
    {
        return client.SendObject(Protocol::Information::Ping::id, Package::Native<unsigned long long>(value), 0);
    }

    std::vector<Info> Infos() const
    {
        const std::lock_guard<std::mutex> hold(mutex);
        return infos;
    }
    std::vector<unsigned long long> Pongs() const
    {
        const std::lock_guard<std::mutex> hold(mutex);
        return pongs;
    }
    std::chrono::steady_clock::time_point connectedAt;

private:
    /// Decodes one channel and hands the object to the owner.
    template <class T> class Decoder : public TCP::RootChannel {
    public:
        Decoder(std::uint32_t number, InfoClient& owner) : owner(owner) { channel = number; }
        std::shared_ptr<SerializableObject> Deserialize(IReadStream& stream, std::uint32_t size, TCP::Peer*) override
        {
            auto object = std::make_shared<T>();
            lastSize = size;
            return object->Deserialize(stream, size) ? object : nullptr;
        }
        void Handle(std::shared_ptr<SerializableObject> object, TCP::PeerReference) override
        {
            owner.Take(static_cast<T&>(*object), lastSize);
        }

    private:
        InfoClient& owner;
        std::uint32_t lastSize = 0; ///< immediate delivery: Handle follows its Deserialize
    };

    void Take(const Protocol::ServerInfo& info, std::uint32_t size)
    {
        const std::lock_guard<std::mutex> hold(mutex);
        infos.push_back({size, info, std::chrono::steady_clock::now()});
    }
    void Take(const Package::Native<unsigned long long>& value, std::uint32_t)
    {
        const std::lock_guard<std::mutex> hold(mutex);
        pongs.push_back(value.value);
    }

    Decoder<Protocol::ServerInfo> infoDecoder{Protocol::Information::ServerInfo::id, *this};
    Decoder<Package::Native<unsigned long long>> pingDecoder{Protocol::Information::Ping::id, *this};
    TCP::Client client;
    mutable std::mutex mutex;
    std::vector<Info> infos;
    std::vector<unsigned long long> pongs;
};

} // namespace InfoTest
