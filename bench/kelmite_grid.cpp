// Kelmite grid check and loading speed, each beside a baseline measured in the same run:
//   - Kelmites::VerifyGrid over a world with 1 and with 10 factions of 10^5 units each, once on
//     a consistent world (known worlds synced as after the first world deltas) and once after a forced visibility error (one counter beside a unit of
//     the first faction zeroed, so every faction's sight is rebuilt and the check runs again),
//     against one plain single-threaded read of every world voxel ("vs_voxel_scan");
//   - restoring one stored faction of 10^5 units (the loader's check, CreateFromFile and
//     RestoreUnits) against copying the records and writing their world voxels without maps or
//     sight ("vs_raw_writes").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/elapsed.h"
#include "bench/quiet.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/objects/faction.h"
#include "shared/objects/sightRules.h"
#include "shared/rules/kelmiteIntegrity.h"
#include "shared/rules/sight.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/startup.h"
#include "shared/sphereGrid/world_data.h"

namespace {

using Clock = std::chrono::steady_clock;
using Kelmites::Kelmite;
using Voxel = Grid::CellStack::CompactCell;

constexpr std::uint32_t unitsPerFaction = 100000;

using Bench::Seconds;

void StartOnce()
{
    static Rules::ServerSight rules;
    static const bool started = [] {
        Bench::Quietly([] { Grid::Create0(); });
        Objects::InstallSightRules(&rules);
        return true;
    }();
    (void)started;
}

/// A world nobody knows yet (every content Unknown), so a freshly loaded faction's known world
/// agrees with it.
void ResetWorld()
{
    for (std::uint32_t s = 0; s < Grid::fineCellCount; ++s)
        for (Voxel& v : Grid::world[s].voxels)
            v = Voxel{0, Grid::Content::Unknown, 0};
}

void DropFactions()
{
    Kelmites::factions.clear();
    for (auto& slot : Kelmites::factionSlots)
        slot.reset();
    Objects::factions.clear();
}

/// The stored units of faction number f: distinct voxels, layer-major from f x 10^5 on.
std::vector<Kelmite> StoredUnits(std::uint32_t f)
{
    std::vector<Kelmite> units(unitsPerFaction);
    for (std::uint32_t j = 0; j < unitsPerFaction; ++j) {
        const std::uint32_t v = f * unitsPerFaction + j;
        units[j].location = Kelmite::Location({v % Grid::fineCellCount, v / Grid::fineCellCount});
        units[j].state = 9;
        units[j].flags = 64;
    }
    return units;
}

/// What the world deltas sent after a load do: the faction's known world takes the world's
/// bytes wherever it sees (here: other factions' units beside its own).
void SyncKnownWorld(Kelmites::Faction& f)
{
    for (std::uint32_t s = 0; s < Grid::fineCellCount; ++s)
        for (int k = 0; k < Grid::CellStack::Range; ++k)
            if (f.sight->visibility.stacks[s].entries[k].count > 0)
                f.sight->knownWorld[s][k] = Grid::world[s][k];
}

std::uint64_t VoxelScan()
{
    std::uint64_t kelmite = 0;
    for (std::uint32_t s = 0; s < Grid::fineCellCount; ++s)
        for (const Voxel& v : Grid::world[s].voxels)
            kelmite += v.content == Grid::Content::Kelmite;
    return kelmite;
}

void BM_VerifyGrid(benchmark::State& state)
{
    StartOnce();
    const auto factionCount = static_cast<std::uint32_t>(state.range(0));
    const bool forceError = state.range(1) != 0;
    ResetWorld();
    DropFactions();
    std::vector<std::shared_ptr<Kelmites::Faction>> made;
    for (std::uint32_t f = 0; f < factionCount; ++f) {
        const std::vector<Kelmite> units = StoredUnits(f);
        made.push_back(Kelmites::Faction::CreateFromFile("", static_cast<std::uint8_t>(f + 1)));
        made.back()->RestoreUnits(units.data(), units.size());
    }
    for (const auto& f : made)
        SyncKnownWorld(*f);
    const int reps = 5;
    auto start = Clock::now();
    for (int r = 0; r < reps; ++r)
        benchmark::DoNotOptimize(VoxelScan());
    const double baseline = Seconds(start) / reps;

    const Kelmites::CellIdU first = made[0]->kelmites[0].Cell();
    const std::uint32_t beside = Grid::Setup<6>::grid.GetCell(first.stackID).neighbors.cell[0];
    double total = 0.0;
    for (auto _ : state) {
        if (forceError)
            made[0]->sight->visibility.stacks[beside].entries[first.layer].count = 0;
        start = Clock::now();
        Kelmites::VerifyGrid();
        total += Seconds(start);
    }
    state.counters["units"] = static_cast<double>(factionCount) * unitsPerFaction;
    state.counters["vs_voxel_scan"] = total / static_cast<double>(state.iterations()) / baseline;
    made.clear();
    DropFactions();
    ResetWorld();
}
BENCHMARK(BM_VerifyGrid)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({10, 0})
    ->Args({10, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_LoadFaction(benchmark::State& state)
{
    StartOnce();
    ResetWorld();
    DropFactions();
    const std::vector<Kelmite> stored = StoredUnits(0);
    const int reps = 5;
    std::vector<Kelmite> copy;
    auto start = Clock::now();
    for (int r = 0; r < reps; ++r) {
        copy.assign(stored.begin(), stored.end());
        for (const Kelmite& k : copy) {
            Voxel& v = Grid::world[k.location >> 8][static_cast<int>(k.location & 0xFF)];
            v.content = Grid::Content::Kelmite;
            v.kelmiteFaction = 1;
        }
        benchmark::DoNotOptimize(copy.data());
    }
    const double baseline = Seconds(start) / reps;
    ResetWorld();

    double total = 0.0;
    for (auto _ : state) {
        start = Clock::now();
        StringTemplate<char> error;
        if (!Kelmites::Faction::CheckStoredFaction(1, stored.data(), stored.size(), error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        const auto f = Kelmites::Faction::CreateFromFile("", 1);
        f->RestoreUnits(stored.data(), stored.size());
        total += Seconds(start);
        benchmark::DoNotOptimize(f->kelmiteMap.Count());
        DropFactions();
        ResetWorld();
    }
    state.counters["units"] = unitsPerFaction;
    state.counters["vs_raw_writes"] = total / static_cast<double>(state.iterations()) / baseline;
}
BENCHMARK(BM_LoadFaction)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
