// Time of one sensory sphere pass over the fine grid at radius 1, 5 and 20, with the families
// and cells it visited. The baseline, measured in the same run, is the same pass without the
// family pruning (every one of the 43562 columns through the per-cell body on the parallel-for);
// "vs_unpruned" is the pruned pass's time over it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/quiet.h"
#include "include/general/parallel_for.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/sensory_sphere.h"

namespace {

constexpr std::uint32_t fineCells = GridSetup<6>::CellCount;

void CreateOnce()
{
    static const bool created = [] {
        Bench::Quietly([] {
            Grid::Setup<5>::Create();
            Grid::Setup<6>::Create();
        });
        return true;
    }();
    (void)created;
}

/// A centre on layer 0 of a fine cell in the middle of a face (family 23).
Math::TVec3<float> Centre()
{
    return Grid::high.cells[Grid::Setup<6>::FamilyFirstCell(23) + 500].direction.xyz() * 40.0f;
}

double UnprunedSeconds(float radius, std::vector<Grid::TVisibilityRecord>& records)
{
    std::atomic<std::uint8_t> changed{0};
    const Grid::TSensoryPass pass{Centre(), radius, 0, records.data(), &changed};
    const int reps = 20;
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < reps; ++r)
        System::ParallelFor(0, fineCells, [&](std::uint64_t c) { Grid::ApplySensorySphereToCell(pass, static_cast<std::uint32_t>(c)); });
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / reps;
}

void BM_SensorySphere(benchmark::State& state)
{
    CreateOnce();
    const float radius = static_cast<float>(state.range(0));
    const Math::TVec3<float> centre = Centre();
    std::vector<Grid::TVisibilityRecord> records(static_cast<std::size_t>(fineCells) * Grid::layersPerColumn);
    const double baseline = UnprunedSeconds(radius, records);

    std::uint8_t flags[BaseGrid::NumFamilies] = {};
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        Grid::ApplySensorySphere(centre, radius, 0, records.data(), flags);
        benchmark::DoNotOptimize(records.data());
    }
    const double perPass = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                           static_cast<double>(state.iterations());

    int families = 0;
    std::uint32_t cells = 0;
    for (std::uint32_t f = 0; f < BaseGrid::NumFamilies; ++f)
        if (Grid::SphereReachesFamily(centre, radius, f)) {
            ++families;
            cells += Grid::Setup<6>::FamilyCellCount(f);
        }
    state.counters["families"] = families;
    state.counters["cells_tested"] = cells;
    state.counters["vs_unpruned"] = perPass / baseline;
}
BENCHMARK(BM_SensorySphere)->Arg(1)->Arg(5)->Arg(20)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
