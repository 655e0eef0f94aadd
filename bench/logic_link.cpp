// The logic link's handshake: one peer's matching hello to its raise to level 1, that is the
// whole transfer built and queued to the peer's writer (41 node chunks, the constants, 41 grid
// deltas of a flat world's store, the Kelmite state chunks), with 0 and 25000
// Kelmite states held. The peer's socket counts and drops what the writer hands it; the writer
// drains between hellos, outside the measured time.
// Reports the time per hello, "bytes" (queued per hello) and "vs_copy": the hello's time over
// one plain copy of as many bytes, measured in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/elapsed.h"
#include "bench/flatWorld.h"
#include "client/components/kelmiteLogicLink/kelmiteLogicLink.h"
#include "include/net/socket_access.h"
#include "shared/runtimeConfig/logging.h"

namespace {

/// An open socket that takes everything it is sent and counts the bytes.
class CountingSocket : public TCP::SocketAccess {
public:
    explicit CountingSocket(std::shared_ptr<std::atomic<std::uint64_t>> counter) : bytes(std::move(counter)) {}
    void Set(int) override { closed.store(false); }
    int Close() override { return closed.exchange(true) ? -1 : 0; }
    bool IsClosed() override { return closed.load(); }
    SocketAccess* CreateClone() const override { return new CountingSocket(bytes); }
    int Receive(void*, int) override { return closed.load() ? -1 : 0; }
    int Send(const void*, std::uint64_t count) override
    {
        if (closed.load())
            return -1;
        const auto n = std::min<std::uint64_t>(count, 0x7FFFFFFF);
        bytes->fetch_add(n);
        return static_cast<int>(n);
    }

private:
    std::shared_ptr<std::atomic<std::uint64_t>> bytes;
    std::atomic<bool> closed{true};
};

void Quiet(const char*) {}

void EnsureWorld()
{
    static const bool made = [] {
        Logging::RedirectConsole(&Quiet);
        Bench::MakeFlatWorld();
        return true;
    }();
    (void)made;
}

void BM_HelloToReady(benchmark::State& state)
{
    EnsureWorld();
    KelmiteLogicLink link;
    link.kelmiteStates.resize(static_cast<std::size_t>(state.range(0)));
    link.BeginSession(TUniqueID{}, 1);

    auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto peer = std::make_shared<TCP::Peer>(&link.service);
    peer->SetSelf(peer);
    peer->SetCloneOfSocketAccess(CountingSocket(sent));
    peer->GetSocketAccess()->Set(0);
    peer->writer.Restart(peer->GetSocketAccess());
    const KelmiteProtocol::Hello hello(KelmiteProtocol::versionTag);
    const auto drain = [&] { peer->writer.Flush(10000); };
    // The first hello encodes the shared grid layout; it and the byte count stay out.
    link.OnHello(hello, *peer);
    drain();
    const std::uint64_t perHello = sent->load();

    double total = 0.0;
    std::int64_t hellos = 0;
    for (auto _ : state) {
        peer->userLevel.store(0);
        const auto start = std::chrono::steady_clock::now();
        link.OnHello(hello, *peer);
        const double took = Bench::Seconds(start);
        state.SetIterationTime(took);
        total += took;
        ++hellos;
        drain();
    }

    std::vector<unsigned char> from(perHello, 1), to(perHello);
    constexpr int copies = 20;
    const auto copyStart = std::chrono::steady_clock::now();
    for (int i = 0; i < copies; ++i) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
    }
    const double copy = Bench::Seconds(copyStart) / copies;
    state.counters["bytes"] = static_cast<double>(perHello);
    state.counters["vs_copy"] = copy > 0.0 && hellos > 0 ? (total / static_cast<double>(hellos)) / copy : 0.0;
}

} // namespace

BENCHMARK(BM_HelloToReady)->Arg(0)->Arg(25000)->UseManualTime()->Unit(benchmark::kMillisecond);
