// endpoint_support.h - records what a server's or a client's handlers see, and test messages.
//
// Every socket here is on loopback; every wait is bounded and polls.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "include/net/tcp.h"
#include "tests/include/net/net_test_support.h"

namespace NetTest {

/// The handlers of one dispatcher, recording into a list.
class EventLog {
public:
    /// Installs the four handlers of d.
    void Attach(TCP::Dispatcher& d)
    {
        owner = &d;
        d.eventHandler = [this](std::uint32_t e, TCP::Peer* p) { Add({"event", e, 0, p, {}}); };
        d.signalHandler = [this](std::uint32_t c, TCP::Peer* p) { Add({"signal", c, 0, p, {}}); };
        d.unhandledPackageHandler = [this](std::uint32_t c, std::uint32_t n, TCP::Peer* p) { Add({"unhandled", c, n, p, {}}); };
        d.deserializationFailedHandler = [this](std::uint32_t c, TCP::Peer* p) { Add({"failed", c, 0, p, {}}); };
    }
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
    std::size_t Count(const std::string& what, std::int64_t code = -1, TCP::Peer* peer = nullptr)
    {
        std::lock_guard<std::mutex> g(lock);
        std::size_t n = 0;
        for (const Seen& s : seen)
            if (s.what == what && (code < 0 || s.code == static_cast<std::uint32_t>(code)) && (!peer || s.peer == peer))
                ++n;
        return n;
    }
    /// Waits (resolving a queued dispatcher) until pred holds; bounded.
    bool Await(const std::function<bool()>& pred, int ms = 5000)
    {
        return WaitFor([&] {
            if (owner && !owner->immediate.load())
                owner->Resolve();
            return pred();
        }, ms);
    }

private:
    TCP::Dispatcher* owner = nullptr;
    std::mutex lock;
    std::vector<Seen> seen;
};

/// "127.0.0.1:<port>"
inline StringA Loopback(std::uint16_t port)
{
    return StringA("127.0.0.1:") + StringA(static_cast<unsigned int>(port));
}

} // namespace NetTest
