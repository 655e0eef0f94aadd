// Vehicle routes on a generated planet. BM_BestPath runs AppendBestPath (two searches each) over
// 1000 pairs of surface cells whose routes are 10 to 40 cells long; "calls per second" is
// items_per_second. The baseline, measured in the same run, is the tests' plain Dijkstra
// (ObjectsTest::ReferenceRouteCost: a binary heap and hash maps, no limit) over the same pairs,
// one search per pair; "vs_reference" is a call's time over the baseline's. The reset of the
// node table is measured apart: BM_TableReset with the generation counter the searches use and
// with a plain loop over all 348544 records ("vs_reference" there too). BM_Unreachable is the
// worst case, a standable goal too far away, which ends on the 2001st pop; its baseline is the
// plain Dijkstra over the same pair, stopped on the same pop. BM_ConstructionPath runs
// construction paths of 5 to 20 cells.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/quiet.h"
#include "bench/planetMirror.h"
#include "bench/surface.h"
#include "shared/objects/components.h"
#include "shared/objects/faction.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/paths.h"
#include "shared/objects/routeNodes.h"
#include "shared/objects/routeSearch.h"
#include "shared/objects/vehicle.h"
#include "shared/sphereGrid/grid_access.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/startup.h"
#include "shared/sphereGrid/terrain.h"
#include "shared/sphereGrid/world_data.h"
#include "tests/support/fixed_planet.h"
#include "tests/support/objects/referenceRoute.h"

namespace {

using Cell = GridSetup<5>::CellIdI;

constexpr std::size_t pairCount = 1000;

struct Pair {
    Cell from;
    Cell to;
};

struct Scene {
    std::shared_ptr<Objects::Faction> owner;
    std::shared_ptr<Objects::Vehicle> vehicle;
    std::vector<Pair> routes;       ///< AppendBestPath finds 10 to 40 cells
    std::vector<Pair> construction; ///< construction paths of 5 to 20 cells
    Pair unreachable{};             ///< a standable goal beyond 2000 pops
};

std::uint32_t random = 4711;
std::uint32_t Next()
{
    random = random * 1103515245u + 12345u;
    return random >> 8;
}

/// A standable surface cell of the stack, or false.
bool Standable(const Scene& scene, std::uint32_t stack, Cell& cell)
{
    std::int32_t layer;
    if (!Bench::SurfaceLayer(stack, layer))
        return false;
    cell = Cell{stack, layer};
    return Objects::CanVehicleStandAt(Grid::world, scene.vehicle, cell, true);
}

/// The stack k random neighbour steps from stack.
std::uint32_t Walk(std::uint32_t stack, int k)
{
    for (int i = 0; i < k; ++i) {
        const BaseGrid::TNeighbors& n = Grid::CoarseNeighbors(stack);
        stack = n.cell[Next() % n.count];
    }
    return stack;
}

Scene BuildScene()
{
    Scene scene;
    Bench::MakePlanet();
    scene.owner = std::make_shared<Objects::Faction>(TUniqueID{}, "bench");
    const Objects::Component::Catalogue& parts = Objects::Component::GetCatalogue();
    scene.vehicle = std::make_shared<Objects::Vehicle>(scene.owner, Cell{0, 0}, &parts.heavyBase, &parts.terraformer);
    scene.vehicle->health = scene.vehicle->GetMaxHealth();

    const std::uint32_t stacks = GridSetup<5>::CellCount;
    Objects::RoutePath path;
    Objects::CellPath cells;
    for (int attempts = 0; attempts < 200000 && (scene.routes.size() < pairCount || scene.construction.size() < pairCount);
         ++attempts) {
        Cell from{0, 0};
        Cell to{0, 0};
        if (!Standable(scene, Next() % stacks, from) || !Standable(scene, Walk(from.stackID, 8 + static_cast<int>(Next() % 40)), to))
            continue;
        path.Clear();
        if (scene.routes.size() < pairCount && Objects::AppendBestPath(scene.vehicle, from, to, path) &&
            path.Count() >= 10 && path.Count() <= 40)
            scene.routes.push_back({from, to});
        cells.Clear();
        if (scene.construction.size() < pairCount &&
            Objects::AppendShortestConstructionPath(scene.vehicle, false, false, from, to, cells) &&
            cells.Count() >= 5 && cells.Count() <= 20)
            scene.construction.push_back({from, to});
    }
    // The worst case: a standable goal on the far side of the planet.
    for (;;) {
        Cell from{0, 0};
        Cell to{0, 0};
        const std::uint32_t s = Next() % stacks;
        if (!Standable(scene, s, from) || !Standable(scene, (s + stacks / 2) % stacks, to))
            continue;
        path.Clear();
        if (!Objects::AppendShortestPath(scene.vehicle, from, to, path, true) && Objects::LastSearchPops() == 2001) {
            scene.unreachable = {from, to};
            break;
        }
    }
    return scene;
}

Scene& TheScene()
{
    static Scene scene = BuildScene();
    return scene;
}

/// Seconds per reference Dijkstra over the route pairs, measured once.
double BaselineSeconds()
{
    static const double seconds = [] {
        Scene& scene = TheScene();
        std::uint32_t cost = 0;
        const auto start = std::chrono::steady_clock::now();
        for (const Pair& p : scene.routes)
            benchmark::DoNotOptimize(ObjectsTest::ReferenceRouteCost(scene.vehicle, p.from, p.to, true, cost));
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
               static_cast<double>(scene.routes.size());
    }();
    return seconds;
}

void Report(benchmark::State& state, std::size_t calls, double seconds)
{
    const double n = static_cast<double>(state.iterations()) * static_cast<double>(calls);
    state.SetItemsProcessed(static_cast<std::int64_t>(n));
    state.counters["vs_reference"] = seconds / n / BaselineSeconds();
}

void BM_BestPath(benchmark::State& state)
{
    Scene& scene = TheScene();
    BaselineSeconds();
    Objects::RoutePath path;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        for (const Pair& p : scene.routes) {
            path.Clear();
            benchmark::DoNotOptimize(Objects::AppendBestPath(scene.vehicle, p.from, p.to, path));
        }
    Report(state, scene.routes.size(), std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    state.counters["pairs"] = static_cast<double>(scene.routes.size());
}
BENCHMARK(BM_BestPath)->Unit(benchmark::kMillisecond);

void BM_ReferenceDijkstra(benchmark::State& state)
{
    Scene& scene = TheScene();
    BaselineSeconds();
    std::uint32_t cost = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        for (const Pair& p : scene.routes)
            benchmark::DoNotOptimize(ObjectsTest::ReferenceRouteCost(scene.vehicle, p.from, p.to, true, cost));
    Report(state, scene.routes.size(), std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}
BENCHMARK(BM_ReferenceDijkstra)->Unit(benchmark::kMillisecond);

/// The vehicle search's record layout: parent, cost, cell cost.
struct Record {
    std::uint32_t parent = Objects::noNode;
    std::uint32_t cost = Objects::unreachedCost;
    std::int32_t cellCost = 0;
};

/// range(0): 0 the generation counter of the searches, 1 a plain loop over every record.
void BM_TableReset(benchmark::State& state)
{
    BaselineSeconds();
    const bool plain = state.range(0) != 0;
    static Objects::NodeTable<Record> table;
    static std::vector<Record> records(Objects::nodeCount);
    table.Reset();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (plain) {
            for (Record& r : records)
                r = Record{};
            benchmark::ClobberMemory();
        } else {
            table.Reset();
            benchmark::DoNotOptimize(table[Objects::nodeCount / 2].cost);
        }
    }
    Report(state, 1, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    state.SetLabel(plain ? "plain loop" : "generation");
}
BENCHMARK(BM_TableReset)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

/// Seconds per reference Dijkstra over the unreachable pair, stopped on the same pop as the
/// search, measured once after one untimed run (as the search's first iteration warms it).
double UnreachableBaselineSeconds()
{
    static const double seconds = [] {
        Scene& scene = TheScene();
        std::uint32_t cost = 0;
        const auto run = [&] {
            benchmark::DoNotOptimize(ObjectsTest::ReferenceRouteCost(scene.vehicle, scene.unreachable.from,
                                                                     scene.unreachable.to, true, cost,
                                                                     Objects::expansionLimit));
        };
        run();
        constexpr int runs = 50;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < runs; ++i)
            run();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
    }();
    return seconds;
}

void BM_Unreachable(benchmark::State& state)
{
    Scene& scene = TheScene();
    UnreachableBaselineSeconds();
    Objects::RoutePath path;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            Objects::AppendShortestPath(scene.vehicle, scene.unreachable.from, scene.unreachable.to, path, true));
    const double n = static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<std::int64_t>(n));
    state.counters["vs_reference"] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / n /
        UnreachableBaselineSeconds();
    state.counters["pops"] = static_cast<double>(Objects::LastSearchPops());
}

BENCHMARK(BM_Unreachable)->Unit(benchmark::kMicrosecond);

void BM_ConstructionPath(benchmark::State& state)
{
    Scene& scene = TheScene();
    BaselineSeconds();
    Objects::CellPath cells;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        for (const Pair& p : scene.construction) {
            cells.Clear();
            benchmark::DoNotOptimize(
                Objects::AppendShortestConstructionPath(scene.vehicle, false, false, p.from, p.to, cells));
        }
    Report(state, scene.construction.size(),
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    state.counters["pairs"] = static_cast<double>(scene.construction.size());
}
BENCHMARK(BM_ConstructionPath)->Unit(benchmark::kMillisecond);

} // namespace
