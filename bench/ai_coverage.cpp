// The Nexus defence's weighing pass over a world of 10^4 entities (8000 hostile units, 2000
// hostile plants) with a Nexus port on each flagged pole and no shortfall, so nothing is built:
// what every round commit pays. Reports the time per pass and "vs_one_weight_pass": the pass's
// time over one walk of the same lists that weighs each entity for a single pole, measured in
// the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "bench/elapsed.h"
#include "bench/flatWorld.h"
#include "server/rules/aiCoverage.h"
#include "server/settings/settings.h"
#include "shared/grid/base_grid.h"
#include "shared/objects/components.h"
#include "shared/objects/faction.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/structures.h"
#include "shared/objects/vehicle.h"
#include "shared/sphereGrid/grid_setups.h"

namespace {

using Clock = std::chrono::steady_clock;
using Cell = GridSetup<5>::CellIdI;

constexpr std::uint32_t entityCount = 10000;
constexpr std::uint32_t structureEvery = 5; ///< one entity in five is a plant

using Bench::Seconds;

/// The world, made once; the pass only reads it, so nothing is inserted into the grid.
void Prepare()
{
    static const bool done = [] {
        Bench::MakeFlatWorld();
        Objects::factions.clear();
        Objects::Faction::CreateNexus();
        static const std::shared_ptr<Objects::Faction> owner = Objects::Faction::CreateServerFaction(TUniqueID{}, "bench");
        Objects::factions.push_back(owner);
        for (std::uint32_t p = 0; p < 12; ++p)
            if (BaseGrid::isolatedCorner[p])
                Objects::structures.push_back(std::make_shared<Objects::NexusPort>(Objects::Faction::nexus, Cell{p, 0}));
        const auto& parts = Objects::Component::GetCatalogue();
        for (std::uint32_t i = 0; i < entityCount; ++i) {
            const Cell at{12 + i % (GridSetup<5>::CellCount - 12), 0};
            if (i % structureEvery != 0)
                Objects::vehicles.push_back(std::make_shared<Objects::Vehicle>(owner, at, &parts.hoverbase, &parts.cannon));
            else
                Objects::structures.push_back(std::make_shared<Objects::VehiclePlant>(owner, at));
        }
        Settings::Values& v = Settings::GetValues();
        v.enableAI = true;
        v.threatEstimationFactor = 1.0e-12f; // no shortfall anywhere
        return true;
    }();
    (void)done;
}

/// One walk of the lists weighing every entity for pole 0.
double OneWeightPass()
{
    const auto start = Clock::now();
    const auto& pole = Grid::Setup<5>::grid.GetCell(0).position;
    float sum = 0.0f;
    const auto weigh = [&](const Objects::WorldEntity& e) {
        const auto& at = Grid::Setup<5>::grid.GetCell(e.location.stackID).position;
        sum += std::max(0.0f, pole.x * at.x + pole.y * at.y + pole.z * at.z) * static_cast<float>(e.GetCost());
    };
    for (const auto& v : Objects::vehicles)
        weigh(*v);
    for (const auto& s : Objects::structures)
        weigh(*s);
    const double seconds = Seconds(start);
    benchmark::DoNotOptimize(sum);
    return seconds;
}

void BM_CoveragePass(benchmark::State& state)
{
    Prepare();
    double ours = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        Game::ProcessAICoverage();
        const double seconds = Seconds(start);
        state.SetIterationTime(seconds);
        ours += seconds;
    }
    ours /= static_cast<double>(state.iterations());
    double baseline = 0;
    constexpr int baselineRuns = 5;
    for (int i = 0; i < baselineRuns; ++i)
        baseline += OneWeightPass();
    baseline /= baselineRuns;
    state.counters["vs_one_weight_pass"] = ours / baseline;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * entityCount);
}

BENCHMARK(BM_CoveragePass)->Name("Nexus/CoveragePass10000")->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
