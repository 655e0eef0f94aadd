// State broadcast speed: one main-loop flush over 10^4 idle structures against the bare walk
// that tests each one's change flags (the least a flush can do), and the world's 41 changed
// families sent into the mirrors of 8 and of 64 factions against building the 41 deltas once
// without any faction's view.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "bench/elapsed.h"
#include "bench/flatWorld.h"
#include "server/rules/stateBroadcast.h"
#include "shared/objects/faction.h"
#include "shared/objects/structures.h"
#include "shared/protocol/family_delta.h"

namespace {

using Clock = std::chrono::steady_clock;

using Bench::Seconds;

void Prepare()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    Bench::MakeFlatWorld();
    Bench::Quietly([] {
        Objects::Faction::CreateNexus();
        Objects::Faction::nexus->CreateSight();
    });
}

void MarkEveryFamily()
{
    for (auto& f : Grid::Setup<6>::families)
        f.deltaPending = 1;
}

void CleanEveryFamily()
{
    for (auto& f : Grid::Setup<6>::families)
        f.deltaPending = 0;
}

/// The least a flush can do: one flag test per entity.
double BareWalkSeconds()
{
    const int reps = 2000;
    std::uint32_t seen = 0;
    const auto start = Clock::now();
    for (int r = 0; r < reps; ++r) {
        for (const auto& s : Objects::structures)
            seen |= s->changeFlags;
        benchmark::DoNotOptimize(seen);
    }
    return Seconds(start) / reps;
}

void BM_IdleFlush(benchmark::State& state)
{
    Prepare();
    CleanEveryFamily();
    const auto owner = Objects::Faction::CreateServerFaction(TUniqueID{}, "idle");
    Objects::structures.clear();
    for (std::uint32_t i = 0; i < 10000; ++i)
        Objects::structures.push_back(std::make_shared<Objects::Connector>(owner, GridSetup<5>::CellIdI{i % 10892, 0}));
    const double baseline = BareWalkSeconds();
    for (auto _ : state)
        Game::SendStateChanges(false);
    const auto start = Clock::now();
    const int reps = 2000;
    for (int r = 0; r < reps; ++r)
        Game::SendStateChanges(false);
    state.counters["vs_bare_walk"] = Seconds(start) / reps / baseline;
    Objects::structures.clear();
}
BENCHMARK(BM_IdleFlush)->Unit(benchmark::kMicrosecond);

/// The 41 deltas of the world built once, without a view, into one mirror.
double ViewlessSeconds()
{
    static Grid::WorldData mirror;
    Protocol::WorldDelta delta;
    const int reps = 3;
    const auto start = Clock::now();
    for (int r = 0; r < reps; ++r)
        for (std::uint8_t f = 0; f < 41; ++f)
            Protocol::BuildFamilyDelta(nullptr, mirror, delta, f, true, f == 40, Protocol::DeltaMode::Difference);
    return Seconds(start) / reps;
}

void BM_DirtyFamiliesToFactions(benchmark::State& state)
{
    Prepare();
    std::vector<std::shared_ptr<Objects::Faction>> made;
    Bench::Quietly([&] {
        for (std::int64_t i = 0; i < state.range(0); ++i) {
            made.push_back(Objects::Faction::CreateServerFaction(TUniqueID{}, "player"));
            Objects::factions.push_back(made.back());
        }
    });
    const double baseline = ViewlessSeconds();
    double total = 0.0;
    for (auto _ : state) {
        MarkEveryFamily();
        const auto start = Clock::now();
        Game::BroadcastDirtyFamilies();
        const double seconds = Seconds(start);
        total += seconds;
        state.SetIterationTime(seconds);
    }
    // Nexus and the factions: each gets the 41 families.
    const double perFaction = total / static_cast<double>(state.iterations()) / static_cast<double>(state.range(0) + 1);
    state.counters["per_faction_vs_viewless"] = perFaction / baseline;
    Objects::factions.clear();
}
BENCHMARK(BM_DirtyFamiliesToFactions)->Arg(8)->Arg(64)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
