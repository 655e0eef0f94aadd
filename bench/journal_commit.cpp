// Round-commit journal work for 10^4 entities: every entity's state check captured and filed in
// its strand, then the journal cleared, as the commit's steps 5 and 6 do. Reports the time per
// commit, the heap allocations per commit ("allocs/commit") and "vs_plain_capture": the commit's
// time over the same captures written into one reserved array, measured in the same run (the
// price of the strands and shared events).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "bench/allocationCount.h"
#include "bench/elapsed.h"
#include "bench/flatWorld.h"
#include "server/journal/round.h"
#include "server/program/mainLoop.h"
#include "shared/objects/components.h"
#include "shared/objects/faction.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/structures.h"
#include "shared/objects/vehicle.h"

namespace {

using Clock = std::chrono::steady_clock;
using Cell = GridSetup<5>::CellIdI;

constexpr std::uint32_t entityCount = 10000;
constexpr std::uint32_t factionCount = 4;
constexpr std::uint32_t structureEvery = 5; ///< one entity in five is a structure

using Bench::Seconds;

/// 10^4 entities of four factions in the world lists (8000 units, 1000 plants with a queue and
/// 1000 stores), made once; the captures only read them, so nothing is inserted into the grid.
void Prepare()
{
    static const bool done = [] {
        Bench::MakeFlatWorld();
        Objects::factions.clear();
        Objects::Faction::CreateNexus();
        static std::vector<std::shared_ptr<Objects::Faction>> owners;
        for (std::uint32_t f = 0; f < factionCount; ++f) {
            owners.push_back(Objects::Faction::CreateServerFaction(TUniqueID{}, "bench"));
            Objects::factions.push_back(owners.back());
        }
        const auto& parts = Objects::Component::GetCatalogue();
        for (std::uint32_t i = 0; i < entityCount; ++i) {
            const std::shared_ptr<Objects::Faction>& owner = owners[i % factionCount];
            const Cell at{i % GridSetup<5>::CellCount, 0};
            if (i % structureEvery != 0) {
                auto v = std::make_shared<Objects::Vehicle>(owner, at, &parts.hoverbase, &parts.cannon);
                v->health = v->GetMaxHealth();
                Objects::vehicles.push_back(v);
            } else if (i % (2 * structureEvery) == 0) {
                auto plant = std::make_shared<Objects::VehiclePlant>(owner, at);
                plant->EnqueueProductionOf(std::make_shared<Objects::Vehicle>(owner, at, &parts.hoverbase, &parts.radar),
                                           UINT64_MAX);
                Objects::structures.push_back(plant);
            } else {
                Objects::structures.push_back(std::make_shared<Objects::VehicleStore>(owner, at));
            }
        }
        return true;
    }();
    (void)done;
}

/// The journal's part of one commit: the captures, then the clear.
double CommitPass(Server::LoopServices& services)
{
    const auto start = Clock::now();
    services.RecordEntityStateChecks();
    services.ClearJournal();
    return Seconds(start);
}

/// The same captures into one reserved array.
double PlainPass()
{
    std::vector<Journal::Round::EntityStateCheck> captures;
    captures.reserve(entityCount);
    const auto start = Clock::now();
    Objects::ForEachEntity([&](const std::shared_ptr<Objects::WorldEntity>& e) { captures.emplace_back(*e); });
    const double seconds = Seconds(start);
    benchmark::DoNotOptimize(captures.data());
    return seconds;
}

void BM_CommitCaptureAndClear(benchmark::State& state)
{
    Prepare();
    Server::LoopServices services;
    double ours = 0;
    std::uint64_t allocated = 0;
    for (auto _ : state) {
        const std::uint64_t before = Bench::allocations.load();
        const double seconds = CommitPass(services);
        allocated += Bench::allocations.load() - before;
        state.SetIterationTime(seconds);
        ours += seconds;
    }
    ours /= static_cast<double>(state.iterations());
    double baseline = 0;
    constexpr int baselineRuns = 5;
    for (int i = 0; i < baselineRuns; ++i)
        baseline += PlainPass();
    baseline /= baselineRuns;
    state.counters["allocs/commit"] = static_cast<double>(allocated) / static_cast<double>(state.iterations());
    state.counters["vs_plain_capture"] = ours / baseline;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * entityCount);
}

BENCHMARK(BM_CommitCaptureAndClear)->Name("Journal/Commit10000")->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
