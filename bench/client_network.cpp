// The session link's main-loop step (Network::GameLink::Update) while contact attempts run: 8
// and 64 attempts (the most the client starts), a quarter of them informed by a local stand-in
// information service and the rest retrying refused loopback ports, the session not connected,
// so every pass resolves the connection, reads the LAN socket and rebuilds the server list when
// its half second has passed (the fake clock moves 0.1 s a pass, so one pass in five rebuilds).
// Reports the time per pass and "vs_rebuild": the pass's time over one server-list rebuild of
// the same attempts, measured in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <memory>
#include <thread>

#include "bench/elapsed.h"
#include "client/components/network/clock.h"
#include "client/components/network/discovery.h"
#include "client/components/network/gameLink.h"
#include "include/net/server.h"
#include "shared/protocol/channels.h"

namespace {

/// Moves 0.1 s on every read after a pass.
class StepClock : public Network::Clock {
public:
    std::uint64_t Now() override { return ticks; }
    void Step() { ticks += System::Timer::Global().frequency / 10; }
    std::uint64_t ticks = Timer::GetTicks();
};

/// An information service that sends its description on every connection.
struct InfoService {
    InfoService()
    {
        server.eventHandler = [this](std::uint32_t event, TCP::Peer* peer) {
            if (event != TCP::ConnectionEstablished)
                return;
            Protocol::ServerInfo info;
            std::strcpy(info.host.value.version, Network::compatibleVersion);
            info.host.value.port = port;
            peer->SendObject(0, info, 0);
        };
        server.StartService(0, 0, true, &port);
    }
    ~InfoService() { server.EndService(); }
    TCP::Server server;
    std::uint16_t port = 0;
};

void BM_UpdateWithAttempts(benchmark::State& state)
{
    const int attempts = static_cast<int>(state.range(0));
    InfoService info;
    std::atomic<bool> quit{false};
    StepClock clock;
    Network::Discovery discovery(quit);
    Network::GameLink link(clock, discovery, quit);
    link.Setup(true, {0x7F000001, 0});
    link.defaultServer = {"localhost", 1}; // never listed: no session attempt
    const char* hosts[] = {"localhost", "127.0.0.1", "127.0.0.2", "127.0.0.3"};
    for (int i = 0; i < attempts; ++i) {
        if (i % 4 == 0)
            discovery.AddServer({hosts[(i / 4) % 4], info.port});
        else
            discovery.AddServer({"127.0.0.1", static_cast<std::uint16_t>(1 + i)});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the informed ones connect

    const auto rebuildStart = std::chrono::steady_clock::now();
    constexpr int rebuilds = 200;
    for (int i = 0; i < rebuilds; ++i)
        discovery.RebuildServerList();
    const double rebuild = Bench::Seconds(rebuildStart) / rebuilds;

    double total = 0.0;
    std::int64_t passes = 0;
    for (auto _ : state) {
        clock.Step();
        const auto start = std::chrono::steady_clock::now();
        link.Update();
        const double pass = Bench::Seconds(start);
        total += pass;
        ++passes;
        state.SetIterationTime(pass);
    }
    state.counters["vs_rebuild"] = rebuild > 0.0 ? (total / static_cast<double>(passes)) / rebuild : 0.0;
    state.counters["listed"] = static_cast<double>(discovery.ServerList().size());
    quit.store(true);
}

} // namespace

BENCHMARK(BM_UpdateWithAttempts)->Arg(8)->Arg(64)->UseManualTime()->Unit(benchmark::kMicrosecond);
