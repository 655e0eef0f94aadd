// Writing and reading game messages: a world delta of the most runs a family can have (62784)
// and of two runs, and a mobile state with 16 tasks of 256-cell paths. Each reports MB/s of
// message bytes, heap allocations per message, and its speed against a plain copy of the same
// bytes measured in the same run (vs_memcpy: the message's time over the copy's, 1 = as fast).
// A read either builds a new message for every package, as the channels do, or reads into one
// message it keeps (the steady state of a receiver that does: its lists keep their blocks while
// the counts stay). A write goes into one scratch that has held the message once (the steady
// state of a sender).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "bench/allocationCount.h"
#include "bench/elapsed.h"
#include "include/interface/byte_stream.h"
#include "include/interface/mem_stream.h"
#include "shared/protocol/entity_state.h"
#include "shared/protocol/world_delta.h"

namespace {

using Clock = std::chrono::steady_clock;

using Bench::Seconds;

/// Seconds of one plain copy of n bytes, the best of many.
double CopySeconds(std::uint64_t n)
{
    std::vector<std::uint8_t> from(n, 0x5A), to(n);
    double best = 1e9;
    for (int r = 0; r < 200; ++r) {
        const auto start = Clock::now();
        std::memcpy(to.data(), from.data(), n);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        best = std::min(best, Seconds(start));
    }
    return best;
}

Protocol::WorldDelta DeltaOfRuns(std::uint32_t runs)
{
    Protocol::WorldDelta delta;
    delta.family = 0;
    delta.types.SetSize(runs);
    delta.factions.SetSize(runs);
    const std::uint32_t positions = 62784;
    for (std::uint32_t i = 0; i < runs; ++i) {
        const std::uint32_t count = positions / runs + (i < positions % runs ? 1 : 0);
        delta.types[i] = Grid::TypeDeltaBlock{count, {static_cast<std::uint8_t>(1 + i % 12)}};
        delta.factions[i] = Grid::FactionDeltaBlock{count, {static_cast<std::uint8_t>(i % 2)}};
    }
    return delta;
}

Protocol::MobileState StateWithTasks()
{
    Protocol::MobileState s;
    s.state.id = TUniqueID{};
    s.state.location = Grid::LCellIdI{5000, 2};
    s.state.health = 250u;
    Protocol::MyMobileEntity& own = s.ownerPart.Select<1>();
    own.tasks.SetSize(16);
    for (std::uint32_t t = 0; t < 16; ++t) {
        Protocol::MobileTask& task = own.tasks[t];
        task.type = 2;
        task.name = "Move along path";
        task.roundsToJobCompletion = 3;
        task.cells.SetSize(256);
        for (std::uint32_t c = 0; c < 256; ++c)
            task.cells[c] = Grid::LCellIdI{t * 300 + c, static_cast<std::int32_t>(c % 32) - 16};
    }
    return s;
}

template <class M> void WriteMessage(benchmark::State& state, const M& message)
{
    const std::uint64_t bytes = message.GetSerialSize(false);
    const double copy = CopySeconds(bytes);
    ByteStream out(static_cast<ISerializable::serial_size_t>(bytes));
    // The scratch's first message, outside the steady state: it grows once to the bound a
    // message's window asks for.
    if (!message.Serialize(out, false))
        state.SkipWithError("Serialize failed");
    const std::uint64_t before = Bench::allocations.load();
    const auto start = Clock::now();
    for (auto _ : state) {
        out.Rewind();
        if (!message.Serialize(out, false))
            state.SkipWithError("Serialize failed");
        benchmark::DoNotOptimize(out.Cursor());
    }
    const double each = Seconds(start) / static_cast<double>(state.iterations());
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["MB/s"] = static_cast<double>(bytes) / each / 1e6;
    state.counters["allocs/msg"] = static_cast<double>(Bench::allocations.load() - before) / static_cast<double>(state.iterations());
    state.counters["vs_memcpy"] = each / copy;
}

enum class Receiver { freshMessage, keptMessage };

template <class M> void ReadMessage(benchmark::State& state, const M& message, Receiver receiver = Receiver::freshMessage)
{
    std::vector<std::uint8_t> bytes(message.GetSerialSize(false));
    SerializeToMemory(message, bytes.data(), static_cast<ISerializable::serial_size_t>(bytes.size()), false, nullptr);
    const double copy = CopySeconds(bytes.size());
    M kept;
    const auto readOnce = [&](M& back) {
        MemReadStream in(bytes.data(), bytes.data() + bytes.size());
        if (!back.Deserialize(in, static_cast<ISerializable::serial_size_t>(bytes.size())))
            state.SkipWithError("Deserialize failed");
        benchmark::DoNotOptimize(&back);
    };
    readOnce(kept); // the kept message's first package, outside the steady state
    const std::uint64_t before = Bench::allocations.load();
    const auto start = Clock::now();
    for (auto _ : state) {
        if (receiver == Receiver::keptMessage) {
            readOnce(kept);
        } else {
            M back;
            readOnce(back);
        }
    }
    const double each = Seconds(start) / static_cast<double>(state.iterations());
    state.counters["bytes"] = static_cast<double>(bytes.size());
    state.counters["MB/s"] = static_cast<double>(bytes.size()) / each / 1e6;
    state.counters["allocs/msg"] = static_cast<double>(Bench::allocations.load() - before) / static_cast<double>(state.iterations());
    state.counters["vs_memcpy"] = each / copy;
}

void BM_WriteWorldDeltaMostRuns(benchmark::State& state) { WriteMessage(state, DeltaOfRuns(62784)); }
void BM_ReadWorldDeltaMostRuns(benchmark::State& state) { ReadMessage(state, DeltaOfRuns(62784)); }
void BM_WriteWorldDeltaTwoRuns(benchmark::State& state) { WriteMessage(state, DeltaOfRuns(2)); }
void BM_ReadWorldDeltaTwoRuns(benchmark::State& state) { ReadMessage(state, DeltaOfRuns(2)); }
void BM_WriteMobileState16Paths(benchmark::State& state) { WriteMessage(state, StateWithTasks()); }
void BM_ReadMobileState16Paths(benchmark::State& state)
{
    ReadMessage(state, StateWithTasks(), Receiver::keptMessage);
}
void BM_ReadMobileState16PathsFresh(benchmark::State& state) { ReadMessage(state, StateWithTasks()); }

} // namespace

BENCHMARK(BM_WriteWorldDeltaMostRuns)->UseRealTime();
BENCHMARK(BM_ReadWorldDeltaMostRuns)->UseRealTime();
BENCHMARK(BM_WriteWorldDeltaTwoRuns)->UseRealTime();
BENCHMARK(BM_ReadWorldDeltaTwoRuns)->UseRealTime();
BENCHMARK(BM_WriteMobileState16Paths)->UseRealTime();
BENCHMARK(BM_ReadMobileState16Paths)->UseRealTime();
BENCHMARK(BM_ReadMobileState16PathsFresh)->UseRealTime();
