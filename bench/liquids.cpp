// The liquids pass on a watery planet: oceans on one fine cell in eight at the surface layer, on
// flat ground. "Changing" starts every pass from the same world, so water spreads into the cells
// beside the oceans; "Steady" runs on a world the spreading has already filled, where nothing
// changes. Each reports "vs_store_copy": the pass over one plain copy of the world store
// (43562 columns), measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/elapsed.h"
#include "bench/flatWorld.h"
#include "server/rules/liquids.h"
#include "shared/runtimeConfig/logging.h"

namespace {

using Clock = std::chrono::steady_clock;

using Bench::Seconds;

Grid::WorldData& Watery()
{
    static Grid::WorldData saved;
    static const bool once = [] {
        Bench::MakeFlatWorld();
        for (std::uint32_t c = 0; c < Grid::fineCellCount; c += 8)
            Grid::world[c][Grid::CellStack::HalfRange].content = Grid::Content::Water;
        saved.CopyFrom(Grid::world);
        return true;
    }();
    (void)once;
    return saved;
}

double StoreCopy()
{
    static Grid::WorldData copy;
    constexpr int runs = 10;
    const auto start = Clock::now();
    for (int i = 0; i < runs; ++i) {
        copy.CopyFrom(Grid::world);
        benchmark::ClobberMemory();
    }
    return Seconds(start) / runs;
}

void Report(benchmark::State& state, double total)
{
    state.counters["vs_store_copy"] = (total / static_cast<double>(state.iterations())) / StoreCopy();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * Grid::fineCellCount);
}

void BM_LiquidsChanging(benchmark::State& state)
{
    Grid::WorldData& start = Watery();
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Grid::world.CopyFrom(start);
        state.ResumeTiming();
        const auto t = Clock::now();
        World::SimulateLiquids(World::LiquidsWorkers::All);
        total += Seconds(t);
    }
    Report(state, total);
}

void BM_LiquidsSteady(benchmark::State& state)
{
    Grid::world.CopyFrom(Watery());
    for (int i = 0; i < 200; ++i) // every open surface voxel within reach is water by now
        World::SimulateLiquids(World::LiquidsWorkers::All);
    double total = 0;
    for (auto _ : state) {
        const auto t = Clock::now();
        World::SimulateLiquids(World::LiquidsWorkers::All);
        total += Seconds(t);
    }
    Report(state, total);
}

BENCHMARK(BM_LiquidsChanging)->Name("Liquids/Changing")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiquidsSteady)->Name("Liquids/Steady")->Unit(benchmark::kMillisecond);

} // namespace
