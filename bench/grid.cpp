// Build time of both sphere grids (face map, tables and every cell record). The coarse grid's
// build, measured first in the same run, is the baseline: "vs_coarse" is the fine grid's time
// over it (about 4 when the cost per cell is the same, the fine grid having 4 times the cells).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "bench/quiet.h"
#include "shared/grid/grid_setup.h"

namespace {

/// Create's progress lines go to a sink so they do not mix with the report.
template <unsigned N> void CreateQuietly(GridSetup<N>& grid)
{
    Bench::Quietly([&] { grid.Create(); });
}

template <unsigned N> double SecondsPerBuild(int reps)
{
    auto grid = std::make_unique<GridSetup<N>>();
    CreateQuietly(*grid); // warm-up: first touch of the storage and the code
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < reps; ++r)
        CreateQuietly(*grid);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / reps;
}

double CoarseBaseline()
{
    static const double seconds = SecondsPerBuild<5>(5);
    return seconds;
}

template <unsigned N> void BM_GridCreate(benchmark::State& state)
{
    const double baseline = CoarseBaseline();
    auto grid = std::make_unique<GridSetup<N>>();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        CreateQuietly(*grid);
        benchmark::DoNotOptimize(grid->cells[GridSetup<N>::CellCount - 1]);
    }
    const double perBuild = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                            static_cast<double>(state.iterations());
    state.counters["cells"] = GridSetup<N>::CellCount;
    state.counters["ns_per_cell"] = perBuild * 1e9 / GridSetup<N>::CellCount;
    state.counters["vs_coarse"] = perBuild / baseline;
}
BENCHMARK(BM_GridCreate<5>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GridCreate<6>)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
