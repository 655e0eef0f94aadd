// Log forwarding cost per record, each beside a baseline measured in the same run (counter
// "vs_baseline" = forwarding time / baseline time), at two text lengths:
//   - no console and the session offline: the record goes nowhere and must cost less than
//     copying its text once (the baseline), since nothing is built;
//   - 4 consoles on loopback, a kind-6 record: against sending the same console text to the
//     remote-control server's peers directly;
//   - 64 joined clients on loopback, a kind-0 record with the remote control offline: against
//     sending the same control message to the session's players directly.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/elapsed.h"
#include "include/net/client.h"
#include "include/net/server.h"
#include "server/sessionState/networkState.h"
#include "server/services/logForward.h"
#include "server/services/remoteControl.h"
#include "shared/protocol/channels.h"
#include "shared/runtimeConfig/logging.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bench::Seconds;
using Logging::Severity;

// The temporary std::string lives until the end of the full expression, so the pointer from
// c_str() stays valid while the StringTemplate constructor reads it.
StringTemplate<char> TextOf(std::int64_t length)
{
    return StringTemplate<char>(std::string(static_cast<std::size_t>(length), 'r').c_str());
}

/// Clients connected to server at level, kept until the end of the benchmark.
struct Listeners {
    // Held by pointer, so a client keeps its address when the vector grows.
    std::vector<std::unique_ptr<TCP::Client>> clients;

    // Connects count clients, waits until the server counts them, then gives level to every client
    // in the server's list, including any that were there before.
    Listeners(TCP::Server& server, std::uint16_t port, int count, std::uint32_t level)
    {
        // Read before the first connect, so the wait below counts new arrivals only: with 0 before
        // and 4 asked for, it ends at 4.
        const std::uint64_t before = server.CountClients();
        for (int i = 0; i < count; ++i) {
            clients.push_back(std::make_unique<TCP::Client>());
            clients.back()->Connect(StringTemplate<char>(("localhost:" + std::to_string(port)).c_str()));
        }
        // The wait is bounded: after five seconds the benchmark goes on with the clients that have
        // arrived by then.
        const auto end = Clock::now() + std::chrono::seconds(5);
        // The benchmark has no server loop of its own, so this thread calls Resolve between the
        // counts.
        while (server.CountClients() < before + static_cast<std::uint64_t>(count) && Clock::now() < end)
            server.Resolve();
        // The read lock covers the whole walk, because the indices hold only while the client list
        // doesn't change. The list itself is only read; the level is stored in the peer.
        server.clientMutex.BeginRead();
        for (std::uint64_t i = 0; i < server.clients.Count(); ++i)
            server.clients[i]->userLevel.store(level);
        server.clientMutex.EndRead();
    }
    ~Listeners()
    {
        for (auto& c : clients)
            c->Disconnect();
    }
};

// Every benchmark here calls this first; the flag lets the work happen once per process.
void Setup()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    Logging::RedirectConsole([](const char*) {});
    Logging::Stop();
    Server::SetLogBridgeOwner();
}

// Starts neither server. The baseline is the mean of 100000 text copies, the forwarding time the
// mean over all records, so a counter below 1 means that a record costs less than one copy of its
// text.
void NobodyListens(benchmark::State& state)
{
    Setup();
    const StringTemplate<char> text = TextOf(state.range(0));
    const Logging::MessageType type{Severity::Uncommon, 0};
    const int rounds = 100000;
    const auto b = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        StringTemplate<char> copy(text);
        // Makes the copy count as used, so the optimizer can't drop it and leave an empty baseline
        // loop.
        benchmark::DoNotOptimize(copy);
    }
    const double baseline = Seconds(b) / rounds;
    double spent = 0;
    std::int64_t n = 0;
    for (auto _ : state) {
        const auto t = Clock::now();
        // A single call would be short beside the two clock reads, so 1000 calls share one pair.
        for (int i = 0; i < 1000; ++i)
            Server::ForwardLogLine(nullptr, type, nullptr, text);
        spent += Seconds(t);
        n += 1000;
    }
    state.counters["vs_baseline"] = spent / static_cast<double>(n) / baseline;
    state.SetItemsProcessed(n);
}
BENCHMARK(NobodyListens)->Arg(32)->Arg(1000);

void FourConsoles(benchmark::State& state)
{
    Setup();
    RemoteControl::Listen();
    TCP::Server& consoles = RemoteControl::server();
    std::uint16_t port = 0;
    // Port 0 asks the system for a free port; the one it picks comes back in port, which the
    // listeners need to connect.
    if (!consoles.StartService(0, 1, true, &port)) {
        state.SkipWithError("no loopback port");
        return;
    }
    {
        // Level 0 matches the level passed to SendObject below. The inner block makes the
        // listeners disconnect before the service ends.
        Listeners four(consoles, port, 4, 0);
        const StringTemplate<char> text = TextOf(state.range(0));
        const Logging::MessageType type{Severity::Uncommon, 6};
        double spent = 0, baseline = 0;
        std::int64_t n = 0;
        for (auto _ : state) {
            const auto b = Clock::now();
            // ConsoleText runs inside the loop, so the baseline pays for making the console text
            // for each record.
            for (int i = 0; i < 100; ++i)
                consoles.SendObject(RemoteControl::outputChannel, RemoteControl::ConsoleText(text), 0);
            baseline += Seconds(b);
            const auto t = Clock::now();
            for (int i = 0; i < 100; ++i)
                Server::ForwardLogLine(nullptr, type, nullptr, text);
            spent += Seconds(t);
            n += 100;
        }
        // Both sides ran the same number of records, so the plain ratio of the sums is already the
        // cost per record.
        state.counters["vs_baseline"] = spent / baseline;
        state.SetItemsProcessed(n);
    }
    consoles.EndService();
    consoles.Resolve();
}
BENCHMARK(FourConsoles)->Arg(64)->Arg(1024);

// Baseline and forwarding take turns within each iteration, so a slow spell of the machine tends
// to hit both.
void JoinedClients(benchmark::State& state)
{
    Setup();
    TCP::Server& session = Network::sessionServer();
    std::uint16_t port = 0;
    if (!session.StartService(0, 0, true, &port)) {
        state.SkipWithError("no loopback port");
        return;
    }
    {
        // The level is set directly, with no login; it is the one the baseline's control message
        // is sent to.
        Listeners players(session, port, 64, Protocol::Level::player);
        const StringTemplate<char> text = TextOf(state.range(0));
        const Logging::MessageType type{Severity::Uncommon, 0};
        // Built once, outside the timing: the baseline is the sending alone, while the forwarding
        // side starts from the raw text for each record.
        Protocol::ControlMessage message;
        message.severity = 3;
        message.kind = 0;
        message.text = Package::NetString<256>(Package::sanitise, text);
        double spent = 0, baseline = 0;
        std::int64_t n = 0;
        for (auto _ : state) {
            const auto b = Clock::now();
            for (int i = 0; i < 10; ++i)
                Protocol::Send::ControlMessage().Send(session, message, Protocol::Level::player);
            baseline += Seconds(b);
            const auto t = Clock::now();
            // Batches are smaller than for the consoles because each record has more receivers: 10
            // records for 64 clients make 640 deliveries, against 400 for 100 records and 4
            // consoles.
            for (int i = 0; i < 10; ++i)
                Server::ForwardLogLine(nullptr, type, nullptr, text);
            spent += Seconds(t);
            n += 10;
        }
        state.counters["vs_baseline"] = spent / baseline;
        state.SetItemsProcessed(n);
    }
    session.EndService();
    session.Resolve();
}
BENCHMARK(JoinedClients)->Arg(32)->Arg(256);

} // namespace
