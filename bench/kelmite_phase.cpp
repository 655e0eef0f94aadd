// Kelmite phase speed, each beside a baseline measured in the same run:
//   - one phase of one faction with 10^5 units (a third consuming Granite, a third replicating into
//     the free voxel above, a third transferring energy to itself) on 1 and on 8 workers; the
//     8-worker run reports its speed-up over the 1-worker run ("speedup"); the turn runs the five
//     passes the transfers need, then the 33334 new units are made and given their sight;
//     the server's own round services run, so each turn brings the faction's known terrain up to
//     date as the server does (a benchmark's do-nothing services would leave every unit to report
//     the mismatch between the world and what its faction knows, and measure that report);
//     what is timed is BeginPhase and the ProcessNextFaction calls, the end of the phase with its
//     round services and integrity check included. "1 worker" is one worker throughout: the
//     phase's pool has one, and every parallel-for on the process's shared pool that the phase
//     and the services start runs on the calling thread (a range started from inside a range
//     does, parallel_for.h promise 3); the 8-worker run has the phase's pool of 8 and the shared
//     pool. The faction is made anew for every phase, its unit buffer one that the phases
//     before used (room for the turn's new units, its memory touched), as a faction that has
//     played before has it: a buffer made to the count would be reallocated inside every timed
//     turn, and a fresh block's pages taken on first touch, a page fault each; for the same
//     reason each run starts with three phases that are not timed (the room that the phase's
//     scratch lists, the workers' records and the pool threads' stacks keep is taken then, as
//     by a server's earlier phases: the first phase of a process takes hundreds of page faults
//     and a few more follow while the workers' lists grow to what their share of a turn needs);
//   - LoadAtomicGrid and StoreAtomicGrid (every family touched) against one plain copy of the
//     world store ("vs_store_copy").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/elapsed.h"
#include "bench/pools.h"
#include "bench/quiet.h"
#include "include/general/parallel_for.h"
#include "server/engine/roundServices.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/roundServices.h"
#include "shared/rules/kelmiteAtomicGrid.h"
#include "shared/rules/kelmitePhase.h"
#include "shared/sphereGrid/startup.h"
#include "shared/sphereGrid/world_data.h"

namespace {

using Clock = std::chrono::steady_clock;
using Kelmites::Kelmite;
using Content = Grid::Content;

constexpr std::uint32_t stacks = 33334; ///< three units on each: 100002 units

using Bench::Seconds;

void CreateOnce()
{
    static const bool created = [] {
        Bench::Quietly([] { Grid::Create0(); });
        Objects::vehicleGrid.Create();
        Objects::structureGrid.Create();
        return true;
    }();
    (void)created;
}

/// Granite up to layer 15, Clear above.
void FlatWorld()
{
    for (std::uint32_t s = 0; s < Grid::fineCellCount; ++s)
        for (int l = 0; l < Grid::CellStack::Range; ++l)
            Grid::world[s][l] = Grid::CellStack::CompactCell{0, static_cast<std::uint8_t>(l < 16 ? Content::Granite : Content::Clear), 0};
}

/// The unit buffer the benchmark's factions use one after the other (see the file comment):
/// room for the units and the turn's new ones, every byte of it written once.
Kelmites::Faction::UnitBuffer& KeptUnits()
{
    static Kelmites::Faction::UnitBuffer kept = [] {
        Kelmites::Faction::UnitBuffer units;
        units.Reserve(4 * stacks);
        const Kelmite blank{};
        while (units.Count() < 4 * stacks)
            units.Append(blank);
        units.Clear(); // the block stays
        return units;
    }();
    return kept;
}

void ClearRegistry()
{
    // The last faction hands its unit buffer on before it goes.
    for (const std::shared_ptr<Kelmites::Faction>& f : Kelmites::factions)
        if (f->kelmites.Capacity() >= KeptUnits().Capacity())
            std::swap(f->kelmites, KeptUnits());
    for (auto& slot : Kelmites::factionSlots)
        slot.reset();
    Kelmites::factions.clear();
    Objects::factions.clear();
}

/// A fresh world and one faction of 100002 units with their orders.
std::shared_ptr<Kelmites::Faction> Populate()
{
    FlatWorld();
    ClearRegistry();
    auto f = Kelmites::Faction::CreateFromFile("bench", 1);
    struct Row {
        std::uint32_t layer;
        Kelmites::TaskType task;
        std::uint8_t parameter;
    };
    const Row rows[] = {{16, Kelmites::TaskType::Replicate, 0x2F},      // into (s, 17)
                        {14, Kelmites::TaskType::Consume, 0x0F},        // (s, 13), Granite
                        {11, Kelmites::TaskType::TransferEnergy, 0x1F}}; // to itself
    std::vector<Kelmite> units;
    units.reserve(3 * stacks);
    for (std::uint32_t s = 0; s < stacks; ++s)
        for (const Row& r : rows) {
            Kelmite k{};
            k.energy = 20;
            k.matter = 20;
            k.task = static_cast<std::uint8_t>(r.task);
            k.state = static_cast<std::uint8_t>(Kelmites::TaskResult::Pending);
            k.location = (s << 8) | r.layer;
            k.flags = 64;
            k.parameter = r.parameter;
            k.amount = 3;
            units.push_back(k);
        }
    // As a world load does: the voxels become the faction's in the world and in what it knows,
    // and the units' sight is added.
    std::swap(f->kelmites, KeptUnits()); // the buffer the phases before used (see the file comment)
    f->RestoreUnits(units.data(), units.size());
    return f;
}

double oneWorkerSeconds = 0.0; ///< the 1-worker run's time per phase

void BM_Phase(benchmark::State& state)
{
    CreateOnce();
    const auto workers = static_cast<std::uint64_t>(state.range(0));
    System::ParallelLoop* before = Kelmites::SetPhasePool(&Bench::PoolOf(workers));
    Game::ServerRoundServices services;
    Objects::ScopedRoundServices servicesScope{services};
    double s = 0.0;
    const auto phase = [&s] {
        const Clock::time_point start = Clock::now();
        Kelmites::BeginPhase(1.0f);
        while (Kelmites::ProcessNextFaction()) {
        }
        s = Seconds(start);
    };
    const auto run = [&phase, workers] {
        if (workers == 1)
            System::ParallelTasks(1, [&phase](std::uint64_t) { phase(); }); // one task: its ranges on the caller
        else
            phase();
    };
    for (int warm = 0; warm < 3; ++warm) { // the phases before (see the file comment)
        Populate();
        run();
    }
    double total = 0.0;
    for (auto _ : state) {
        std::shared_ptr<Kelmites::Faction> f = Populate();
        run();
        state.SetIterationTime(s);
        total += s;
        benchmark::DoNotOptimize(f->kelmites.Count());
    }
    const double perPhase = total / static_cast<double>(state.iterations());
    if (workers == 1)
        oneWorkerSeconds = perPhase;
    state.counters["ms"] = perPhase * 1e3;
    state.counters["units"] = 3.0 * stacks;
    state.counters["passes"] = Kelmites::lastTurnPasses;
    if (oneWorkerSeconds > 0.0)
        state.counters["speedup"] = oneWorkerSeconds / perPhase;
    Kelmites::SetPhasePool(before);
    ClearRegistry();
}
BENCHMARK(BM_Phase)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

double storeCopySeconds = 0.0; ///< one plain copy of the world store

void BM_StoreCopy(benchmark::State& state)
{
    CreateOnce();
    static Grid::WorldData copy;
    double total = 0.0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        copy.CopyFrom(Grid::world);
        const double s = Seconds(start);
        state.SetIterationTime(s);
        total += s;
        benchmark::ClobberMemory();
    }
    storeCopySeconds = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StoreCopy)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_LoadAtomicGrid(benchmark::State& state)
{
    CreateOnce();
    double total = 0.0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        Kelmites::LoadAtomicGrid();
        const double s = Seconds(start);
        state.SetIterationTime(s);
        total += s;
    }
    if (storeCopySeconds > 0.0)
        state.counters["vs_store_copy"] = total / static_cast<double>(state.iterations()) / storeCopySeconds;
}
BENCHMARK(BM_LoadAtomicGrid)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_StoreAtomicGrid(benchmark::State& state)
{
    CreateOnce();
    Kelmites::LoadAtomicGrid();
    double total = 0.0;
    for (auto _ : state) {
        for (std::uint8_t& touched : Kelmites::familyTouched)
            touched = 1;
        const Clock::time_point start = Clock::now();
        Kelmites::StoreAtomicGrid();
        const double s = Seconds(start);
        state.SetIterationTime(s);
        total += s;
    }
    if (storeCopySeconds > 0.0)
        state.counters["vs_store_copy"] = total / static_cast<double>(state.iterations()) / storeCopySeconds;
}
BENCHMARK(BM_StoreAtomicGrid)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
