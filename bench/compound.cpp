// Compound refresh speed: RefreshState of one stable compound of 200 and of 2000 members
// (generators fed by Fuel Containers, munition factories fed by Mineral Containers), beside
// a plain pass that only reads every member's flow, measured in the same run. Every benchmark
// reports "vs_flow_pass", its mean time per refresh divided by the plain pass's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "bench/elapsed.h"
#include "shared/objects/compound.h"
#include "shared/objects/structures.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/world_data.h"

namespace {

using Clock = std::chrono::steady_clock;

using Bench::Seconds;

/// A stable compound of n members and the structures it refers to.
struct World {
    std::vector<std::shared_ptr<Objects::WorkingStructure>> members;
    Objects::Compound compound;
};

World MakeWorld(std::size_t n)
{
    static const bool grids = [] {
        Grid::Setup<5>::Create();
        Grid::Setup<6>::Create();
        Grid::PrepareStores();
        return true;
    }();
    (void)grids;
    World w;
    for (std::size_t i = 0; i < n; ++i) {
        const GridSetup<5>::CellIdI at{static_cast<std::uint32_t>(100 + i), 0};
        std::shared_ptr<Objects::WorkingStructure> s;
        switch (i % 4) {
        case 0: {
            auto store = std::make_shared<Objects::FuelContainer>(nullptr, at);
            store->storage[Objects::Fuel] = 400;
            s = store;
            break;
        }
        case 1:
            s = std::make_shared<Objects::Generator>(nullptr, at);
            break;
        case 2: {
            auto store = std::make_shared<Objects::MineralContainer>(nullptr, at);
            store->storage[Objects::Minerals] = 400;
            s = store;
            break;
        }
        default:
            s = std::make_shared<Objects::MunitionFactory>(nullptr, at);
            break;
        }
        s->health = s->GetMaxHealth();
        s->isEnabled = true;
        w.members.push_back(s);
        w.compound.Add(s);
    }
    return w;
}

/// The plain pass: every member's flow read and summed.
double FlowPass(World& w)
{
    const auto start = Clock::now();
    Objects::ResourceVector sum;
    for (const auto& s : w.members) {
        Objects::ResourceVector flow, store, capacity;
        s->GetResourceFlow(flow, store, capacity);
        sum += flow + store;
    }
    const double seconds = Seconds(start);
    benchmark::DoNotOptimize(sum);
    return seconds;
}

double RefreshPass(World& w)
{
    float t = 0.0f;
    const auto start = Clock::now();
    w.compound.RefreshState(t);
    const double seconds = Seconds(start);
    benchmark::DoNotOptimize(w.compound.stable);
    return seconds;
}

void BM_RefreshState(benchmark::State& state)
{
    World w = MakeWorld(static_cast<std::size_t>(state.range(0)));
    double ours = 0;
    for (auto _ : state) {
        const double seconds = RefreshPass(w);
        state.SetIterationTime(seconds);
        ours += seconds;
    }
    ours /= static_cast<double>(state.iterations());
    double baseline = 0;
    constexpr int baselineRuns = 50;
    for (int i = 0; i < baselineRuns; ++i)
        baseline += FlowPass(w);
    baseline /= baselineRuns;
    state.counters["vs_flow_pass"] = ours / baseline;
    state.counters["stable"] = w.compound.stable ? 1 : 0;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0)));
}

BENCHMARK(BM_RefreshState)->Name("Compound/RefreshState")->Arg(200)->Arg(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
