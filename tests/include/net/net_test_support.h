// net_test_support.h - a recording connection end, peers over local socket pairs, bounded waits.
//
// Every wait here is bounded in time and polls; no test waits for the network without a limit.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "include/except/fatal.h"
#include "include/net/tcp.h"
#include "platform/descriptor.h"

namespace NetTest {

/// The channel the tests' text messages travel on.
constexpr std::uint32_t textChannel = 5;

/// Polls pred until it holds or ms pass; true when it held.
inline bool WaitFor(const std::function<bool()>& pred, int ms = 3000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/// One thing a handler saw.
struct Seen {
    std::string what;          ///< "event", "signal", "unhandled", "failed", "object", "disconnect"
    std::uint32_t code = 0;    ///< event code or channel
    std::uint32_t size = 0;    ///< unhandled package size
    TCP::Peer* peer = nullptr; ///< the peer passed
    std::string text;          ///< object content
};

/// A connection end that records everything its handlers and OnDisconnect see.
class RecordingConnection : public TCP::Connection {
public:
    RecordingConnection()
    {
        eventHandler = [this](std::uint32_t e, TCP::Peer* p) { Add({"event", e, 0, p, {}}); };
        signalHandler = [this](std::uint32_t c, TCP::Peer* p) { Add({"signal", c, 0, p, {}}); };
        unhandledPackageHandler = [this](std::uint32_t c, std::uint32_t n, TCP::Peer* p) { Add({"unhandled", c, n, p, {}}); };
        deserializationFailedHandler = [this](std::uint32_t c, TCP::Peer* p) { Add({"failed", c, 0, p, {}}); };
    }
    ~RecordingConnection() override { FlushWaste(); }

    void Terminate() override { ++terminations; }
    void OnDisconnect(TCP::Peer* p, std::uint32_t e) override { Add({"disconnect", e, 0, p, {}}); }

    void Add(const Seen& s)
    {
        std::lock_guard<std::mutex> g(lock);
        seen.push_back(s);
    }
    std::vector<Seen> Snapshot()
    {
        std::lock_guard<std::mutex> g(lock);
        return seen;
    }
    /// Number of records of a kind (and code, when given).
    std::size_t Count(const std::string& what, std::int64_t code = -1)
    {
        std::lock_guard<std::mutex> g(lock);
        std::size_t n = 0;
        for (const Seen& s : seen)
            if (s.what == what && (code < 0 || s.code == static_cast<std::uint32_t>(code)))
                ++n;
        return n;
    }
    /// Waits (resolving in queued mode) until pred holds; bounded.
    bool Await(const std::function<bool()>& pred, int ms = 3000)
    {
        return WaitFor([&] {
            if (!immediate.load())
                Resolve();
            return pred();
        }, ms);
    }
    using Dispatcher::DiscardPeer;

    std::atomic<int> terminations{0};
    std::mutex lock;
    std::vector<Seen> seen;
};

/// Starts a peer on an open socket, as a server or a client does after accept or connect.
inline void StartPeer(TCP::Peer& peer, int socket)
{
    peer.GetSocketAccess()->Set(socket);
    peer.writer.Restart(peer.GetSocketAccess());
    peer.Start();
}

/// Two peers over a local socket pair, each with its own recording end.
struct PeerPair {
    RecordingConnection leftEnd, rightEnd;
    std::shared_ptr<TCP::Peer> left, right;

    explicit PeerPair(bool start = true)
    {
        left = std::make_shared<TCP::Peer>(&leftEnd);
        right = std::make_shared<TCP::Peer>(&rightEnd);
        left->SetSelf(left);
        right->SetSelf(right);
        if (start)
            Start();
    }
    void Start()
    {
        int a = -1, b = -1;
        EXPECT_TRUE(Platform::CreateLocalSocketPair(a, b));
        StartPeer(*left, a);
        StartPeer(*right, b);
    }
    /// Ends both connections and waits for both readers (before the channels they use go).
    void Stop()
    {
        left->Disconnect();
        right->Disconnect();
        left->Join();
        right->Join();
    }
    ~PeerPair() { Stop(); }
};

/// A payload type whose reader takes only its first four bytes, whatever the package size.
struct FirstWord : SerializableObject {
    std::uint32_t value = 0;
    serial_size_t GetSerialSize(bool) const override { return 4; }
    bool Serialize(IWriteStream& out, bool) const override { return out.Write(&value, 4); }
    bool Deserialize(IReadStream& in, serial_size_t) override { return in.Read(&value, 4); }
};

/// Collects what the TCP exception hooks receive, and puts the previous hooks back.
class HookRecorder {
public:
    HookRecorder()
        : savedException(TCP::onException), savedUnknown(TCP::onUnknownException)
    {
        TCP::onException = [this](const TCodeLocation& where, const std::exception& e) {
            std::lock_guard<std::mutex> g(lock);
            texts.push_back(std::string(where.c_str()) + " | " + e.what());
        };
        TCP::onUnknownException = [this](const TCodeLocation& where) {
            std::lock_guard<std::mutex> g(lock);
            texts.push_back(std::string(where.c_str()) + " | unknown");
        };
    }
    ~HookRecorder()
    {
        TCP::onException = savedException;
        TCP::onUnknownException = savedUnknown;
    }
    std::vector<std::string> Texts()
    {
        std::lock_guard<std::mutex> g(lock);
        return texts;
    }

private:
    std::function<void(const TCodeLocation&, const std::exception&)> savedException;
    std::function<void(const TCodeLocation&)> savedUnknown;
    std::mutex lock;
    std::vector<std::string> texts;
};

} // namespace NetTest
