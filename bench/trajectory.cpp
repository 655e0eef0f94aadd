// Shot traces and hit tests on a generated planet: random shooter-target pairs standing on the
// surface, 5 to 17 apart, range 17. "traces per second" (items_per_second) of each trajectory
// kind and "CanHit calls per second" of each kind, both with and without the elevation. Artillery
// is traced only over the pairs its hit test accepts, as its callers do. The baseline, measured
// in the same run, is the missile trace over all pairs (the straight path, the simplest one);
// "vs_missile_trace" is each benchmark's time per call over the baseline's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/quiet.h"
#include "bench/surface.h"
#include "include/math/vector.h"
#include "shared/objects/components.h"
#include "shared/objects/trajectory.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/startup.h"
#include "shared/sphereGrid/terrain.h"
#include "shared/sphereGrid/world_data.h"
#include "tests/support/fixed_planet.h"

namespace {

using Objects::TraceResult;
using Objects::TrajectoryEndpoint;
using Objects::TrajectoryType;
using Objects::Component::Turret;

constexpr float range = 17.0f;
constexpr float mountHeight = 0.2f; // about a chassis' tool height
constexpr std::size_t pairCount = 2048;

struct Pair {
    TrajectoryEndpoint source;
    TrajectoryEndpoint target;
};

/// The generated world, the shooter's known world (a copy of it) and the pairs, built once.
struct Scene {
    std::unique_ptr<Grid::WorldData> known;
    std::vector<Pair> pairs;     ///< every pair
    std::vector<Pair> artillery; ///< the pairs the artillery hit test accepts
};

Scene BuildScene()
{
    Bench::Quietly([] { Grid::Create0(); });

    // The default planet with fixed noise offsets and terrain seed (as bench_generate_planet).
    const Grid::TPlanetSettings settings = Testing::FixedPlanet(20261215);
    Grid::SetTerrainSeed(4242);
    Grid::GeneratePlanet(settings, Grid::WorldDiscovery::FullTerrain);

    Scene scene;
    scene.known = std::make_unique<Grid::WorldData>();
    scene.known->CopyFrom(Grid::world);

    const std::uint32_t cells = GridSetup<5>::CellCount;
    std::uint32_t random = 777;
    auto next = [&random] {
        random = random * 1103515245u + 12345u;
        return random >> 8;
    };
    while (scene.pairs.size() < pairCount) {
        std::int32_t sourceLayer, targetLayer;
        const std::uint32_t s = next() % cells;
        if (!Bench::SurfaceLayer(s, sourceLayer))
            continue;
        const TrajectoryEndpoint source = TrajectoryEndpoint::ForCell({s, sourceLayer}, mountHeight);
        for (int attempt = 0; attempt < 400; ++attempt) {
            const std::uint32_t t = next() % cells;
            if (!Bench::SurfaceLayer(t, targetLayer))
                continue;
            const TrajectoryEndpoint target = TrajectoryEndpoint::ForCell({t, targetLayer}, 0.0f);
            const float d = Math::Length(target.position - source.position);
            if (d >= 5.0f && d <= 17.0f) {
                scene.pairs.push_back({source, target});
                if (Turret::CanHit(TrajectoryType::Artillery, range, source, target))
                    scene.artillery.push_back({source, target});
                break;
            }
        }
    }
    return scene;
}

Scene& TheScene()
{
    static Scene scene = BuildScene();
    return scene;
}

/// Seconds per missile trace over all pairs, measured once.
double BaselineSeconds()
{
    static const double seconds = [] {
        Scene& scene = TheScene();
        Objects::TrajectoryPoints points;
        Math::TVec3<float> impact;
        GridSetup<6>::CellIdI cell;
        float elevation;
        const int reps = 20;
        const auto start = std::chrono::steady_clock::now();
        for (int r = 0; r < reps; ++r)
            for (const Pair& p : scene.pairs)
                benchmark::DoNotOptimize(Turret::TraceTrajectory(TrajectoryType::Missile, range, *scene.known, p.source,
                                                                 p.target, points, impact, cell, elevation));
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
               static_cast<double>(reps * scene.pairs.size());
    }();
    return seconds;
}

const std::vector<Pair>& PairsFor(TrajectoryType type)
{
    return type == TrajectoryType::Artillery ? TheScene().artillery : TheScene().pairs;
}

void Report(benchmark::State& state, std::size_t pairs, double seconds)
{
    const double calls = static_cast<double>(state.iterations()) * static_cast<double>(pairs);
    state.SetItemsProcessed(static_cast<std::int64_t>(calls));
    state.counters["pairs"] = static_cast<double>(pairs);
    state.counters["vs_missile_trace"] = seconds / calls / BaselineSeconds();
}

void BM_Trace(benchmark::State& state)
{
    const auto type = static_cast<TrajectoryType>(state.range(0));
    const std::vector<Pair>& pairs = PairsFor(type);
    const Grid::WorldData& known = *TheScene().known;
    BaselineSeconds();
    Objects::TrajectoryPoints points;
    Math::TVec3<float> impact;
    GridSetup<6>::CellIdI cell;
    float elevation;
    std::int64_t reached = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        for (const Pair& p : pairs)
            reached += Turret::TraceTrajectory(type, range, known, p.source, p.target, points, impact, cell, elevation) ==
                       Objects::TraceReached;
    Report(state, pairs.size(), std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    state.counters["reached"] = static_cast<double>(reached) / static_cast<double>(state.iterations());
    state.SetLabel(Objects::TrajectoryTypeName(type));
}
BENCHMARK(BM_Trace)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

/// range(1): 0 the plain hit test, 1 the one that also delivers the elevation.
void BM_CanHit(benchmark::State& state)
{
    const auto type = static_cast<TrajectoryType>(state.range(0));
    const bool withElevation = state.range(1) != 0;
    const std::vector<Pair>& pairs = TheScene().pairs;
    BaselineSeconds();
    float elevation;
    std::int64_t hits = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        for (const Pair& p : pairs)
            hits += withElevation ? Turret::CanHit(type, range, p.source, p.target, elevation)
                                  : Turret::CanHit(type, range, p.source, p.target);
    Report(state, pairs.size(), std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    state.counters["hits"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
    state.SetLabel(Objects::TrajectoryTypeName(type));
}
BENCHMARK(BM_CanHit)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);

} // namespace
