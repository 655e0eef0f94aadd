// Time of a whole new world (GeneratePlanet with the default planet settings and drawn noise
// offsets) on one worker and on all workers, with "speedup" against the one-worker run measured
// in the same program, and the voxel count of every content code of the generated world, so a
// degenerate world shows at a glance.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

#include "bench/pools.h"
#include "include/general/parallel_loop.h"
#include "shared/sphereGrid/startup.h"
#include "shared/sphereGrid/terrain.h"
#include "shared/sphereGrid/world_data.h"
#include "tests/support/fixed_planet.h"

namespace {

using Bench::PoolOf;

/// The default planet with its 60 noise offsets drawn as the new-world code draws them.
Grid::TPlanetSettings DefaultPlanet()
{
    static const bool started = [] {
        Grid::Create0();
        return true;
    }();
    (void)started;
    return Testing::FixedPlanet(20261215);
}

/// One generation on the given pool, from a fixed terrain seed.
double GenerateOnce(System::ParallelLoop& pool, const Grid::TPlanetSettings& s)
{
    Grid::Terrain::pool = &pool;
    Grid::SetTerrainSeed(4242);
    const auto start = std::chrono::steady_clock::now();
    Grid::GeneratePlanet(s, Grid::WorldDiscovery::FullTerrain);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Grid::Terrain::pool = nullptr;
    return seconds;
}

void BM_GeneratePlanet(benchmark::State& state)
{
    const std::uint64_t all = System::ParallelLoop::DefaultWorkerCount();
    const std::uint64_t workers = state.range(0) == 0 ? all : static_cast<std::uint64_t>(state.range(0));
    const Grid::TPlanetSettings s = DefaultPlanet();
    static double oneWorkerSeconds = 0;
    if (oneWorkerSeconds == 0) {
        const int reps = 3;
        for (int r = 0; r < reps; ++r)
            oneWorkerSeconds += GenerateOnce(PoolOf(1), s) / reps;
    }
    System::ParallelLoop& pool = PoolOf(workers);
    double seconds = 0;
    for (auto _ : state) {
        const double t = GenerateOnce(pool, s);
        seconds += t;
        state.SetIterationTime(t);
    }
    state.counters["workers"] = static_cast<double>(workers);
    state.counters["speedup"] = oneWorkerSeconds / (seconds / static_cast<double>(state.iterations()));

    // Voxel count per content code of the last world generated.
    std::uint64_t count[13] = {};
    for (std::uint64_t c = 0; c < Grid::world.Count(); ++c)
        for (int l = 0; l < Grid::CellStack::Range; ++l) {
            const std::uint8_t code = Grid::world[c][l].content;
            if (code < 13)
                ++count[code];
        }
    for (unsigned code = 0; code < 13; ++code)
        state.counters[Grid::CellStack::CompactCell::ContentName(code)] = static_cast<double>(count[code]);
}
BENCHMARK(BM_GeneratePlanet)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
