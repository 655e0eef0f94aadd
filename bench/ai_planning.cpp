// The AI's planning steps on a generated planet mirror: the reachability flood, the threat at a
// point, and MoveVehicleTo's route search. Each prints its ratio to a baseline measured in the
// same run:
//   BM_Map (budget 10, 100, 1000; the node table's reset counted in every call) against the same
//   flood with the full rewrite of all 348544 nodes per call ("vs_full_reset");
//   BM_AccumulateThreat (50, 200, 1000 foreign entities) against a plain scan of the same
//   entities' squared distances ("vs_distance_scan");
//   BM_MoveVehicleTo (a short, a long and an unreachable target, the last inside the ground so
//   that the layer raising repeats the search) against one limited AppendBestPath over the short
//   pair ("vs_short_search").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "bench/elapsed.h"
#include "bench/quiet.h"
#include "bench/planetMirror.h"
#include "client/components/ai/reachabilityMapper.h"
#include "client/components/ai/threat.h"
#include "client/components/control/playerControl.h"
#include "client/net.h"
#include "shared/objects/components.h"
#include "shared/objects/faction.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/paths.h"
#include "shared/objects/routeSearch.h"
#include "shared/objects/vehicle.h"
#include "shared/sphereGrid/grid_access.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/startup.h"
#include "shared/sphereGrid/terrain.h"
#include "shared/sphereGrid/world_data.h"
#include "tests/support/fixed_planet.h"

namespace {

using Cell = GridSetup<5>::CellIdI;

struct Scene {
    Bench::PlayerNet net;
    std::shared_ptr<Objects::Faction> enemy;
    std::shared_ptr<Objects::Vehicle> vehicle;
    std::vector<std::shared_ptr<Objects::WorldEntity>> foreign; ///< 1000 armed foreign vehicles
    std::vector<Cell> points;                                   ///< where the threat is asked
    Cell shortGoal{0, 0};
    Cell longGoal{0, 0};
    Cell buriedGoal{0, 0};
};

Bench::Walker walker{4711};

Scene& TheScene()
{
    static Scene scene = [] {
        Scene s;
        Bench::MakePlanet();
        s.net.me = std::make_shared<Objects::Faction>(TUniqueID{}, "me");
        s.enemy = std::make_shared<Objects::Faction>(TUniqueID{}, "enemy");
        const Objects::Component::Catalogue& parts = Objects::Component::GetCatalogue();
        s.vehicle = std::make_shared<Objects::Vehicle>(s.net.me, Cell{0, 0}, &parts.heavyBase, &parts.cannon);
        s.vehicle->health = s.vehicle->GetMaxHealth();
        // A start whose limited search reaches a goal 30 steps away: a wide open region.
        Objects::RoutePath path;
        for (;;) {
            Cell from{0, 0};
            Cell to{0, 0};
            if (!Bench::Standable(s.vehicle, walker.Next() % GridSetup<5>::CellCount, from) ||
                !Bench::Standable(s.vehicle, walker.Walk(from.stackID, 6), to))
                continue;
            path.Clear();
            bool longRoute = false;
            if (!Objects::AppendBestPath(s.vehicle, from, to, path, true, longRoute) || path.Count() < 4)
                continue;
            s.vehicle->SetLocation(from);
            s.shortGoal = to;
            break;
        }
        s.vehicle->UpdateSystem();
        // A goal whose search goes past 2000 pops, and a buried one that no route reaches.
        bool haveLong = false;
        bool haveBuried = false;
        for (int attempt = 0; attempt < 400 && !(haveLong && haveBuried); ++attempt) {
            Cell to{0, 0};
            if (!Bench::Standable(s.vehicle, walker.Walk(s.vehicle->location.stackID, 20 + static_cast<int>(walker.Next() % 60)), to))
                continue;
            path.Clear();
            bool longRoute = false;
            const bool found = Objects::AppendBestPath(s.vehicle, s.vehicle->location, to, path, false, longRoute);
            if (found && longRoute && path.Count() <= 300 && !haveLong) {
                s.longGoal = to;
                haveLong = true;
            } else if (!found && !haveBuried && to.height - 3 >= -16) {
                s.buriedGoal = Cell{to.stackID, to.height - 3};
                haveBuried = true;
            }
        }
        if (!haveBuried) {
            // Walls round a far surface cell: the centre columns of its second ring solid to the
            // top, so no cell of that ring is clear at any layer.
            Cell to{0, 0};
            while (!Bench::Standable(s.vehicle, walker.Walk(s.vehicle->location.stackID, 40), to)) {
            }
            std::vector<std::uint32_t> ring1;
            const BaseGrid::TNeighbors& around = Grid::CoarseNeighbors(to.stackID);
            for (std::uint8_t k = 0; k < around.count; ++k)
                ring1.push_back(around.cell[k]);
            for (std::uint32_t r : ring1) {
                const BaseGrid::TNeighbors& next = Grid::CoarseNeighbors(r);
                for (std::uint8_t k = 0; k < next.count; ++k) {
                    const std::uint32_t w = next.cell[k];
                    if (w == to.stackID || std::find(ring1.begin(), ring1.end(), w) != ring1.end())
                        continue;
                    Grid::CellStack& column = Grid::world[Grid::Setup<5>::grid.GetCell(w).higherEquivalent];
                    for (int layer = 0; layer < Grid::CellStack::Range; ++layer)
                        column[layer].content = Grid::CellStack::CompactCell::Granite;
                }
            }
            s.buriedGoal = Cell{to.stackID, std::max(-16, to.height - 3)};
        }
        // Foreign armed vehicles on surface cells around the start; the threat is asked at
        // surface cells of the same area.
        const Objects::Component::Turret* tools[] = {&parts.artillery, &parts.cannon, &parts.emp};
        while (s.foreign.size() < 1000) {
            Cell at{0, 0};
            if (!Bench::Standable(s.vehicle, walker.Walk(s.vehicle->location.stackID, 2 + static_cast<int>(walker.Next() % 30)), at))
                continue;
            auto e = std::make_shared<Objects::Vehicle>(s.enemy, at, &parts.heavyBase, tools[walker.Next() % 3]);
            e->health = e->GetMaxHealth();
            e->UpdateSystem();
            s.foreign.push_back(e);
        }
        while (s.points.size() < 256) {
            Cell at{0, 0};
            if (Bench::Standable(s.vehicle, walker.Walk(s.vehicle->location.stackID, static_cast<int>(walker.Next() % 30)), at))
                s.points.push_back(at);
        }
        return s;
    }();
    static const bool installed = [] {
        Client::InstallNet(&scene.net); // the scene's own copy, where it stays
        return true;
    }();
    (void)installed;
    return scene;
}

/// The world's vehicle list holds count foreign vehicles.
void UseForeign(std::size_t count)
{
    Scene& s = TheScene();
    Objects::vehicles.assign(s.foreign.begin(), s.foreign.begin() + static_cast<std::ptrdiff_t>(count));
}

// ---- the flood ----

double MapSeconds(std::uint32_t budget, Objects::ReachabilityMapper::Reset reset, int calls)
{
    Scene& s = TheScene();
    UseForeign(50);
    // As the AI's second flood: the threat where the vehicle stands is the reference, so only
    // cells hotter than the start are blocked.
    AI::referenceThreat = AI::AccumulateThreat(s.vehicle->location, AI::PositionOf(*s.vehicle), false, false);
    Objects::ReachabilityMapper mapper;
    mapper.reset = reset;
    mapper.Map(s.vehicle, s.vehicle->location, budget, true); // the first call allocates the table
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) {
        mapper.Map(s.vehicle, s.vehicle->location, budget, true);
        benchmark::DoNotOptimize(mapper.Results().size());
    }
    return Bench::Seconds(start) / calls;
}

double FullResetSeconds(std::uint32_t budget)
{
    static std::map<std::uint32_t, double> measured;
    auto found = measured.find(budget);
    if (found == measured.end())
        found = measured.emplace(budget, MapSeconds(budget, Objects::ReachabilityMapper::Reset::FullRewrite, 20)).first;
    return found->second;
}

void BM_Map(benchmark::State& state)
{
    Scene& s = TheScene();
    const std::uint32_t budget = static_cast<std::uint32_t>(state.range(0));
    const double baseline = FullResetSeconds(budget);
    UseForeign(50);
    AI::referenceThreat = AI::AccumulateThreat(s.vehicle->location, AI::PositionOf(*s.vehicle), false, false);
    Objects::assumeUnknownPassable = false;
    Objects::ReachabilityMapper mapper;
    mapper.Map(s.vehicle, s.vehicle->location, budget, true);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        mapper.Map(s.vehicle, s.vehicle->location, budget, true);
        benchmark::DoNotOptimize(mapper.Results().size());
    }
    const double seconds = Bench::Seconds(start) / static_cast<double>(state.iterations());
    Objects::assumeUnknownPassable = true;
    state.counters["reached"] = static_cast<double>(mapper.Results().size());
    state.counters["expanded"] = static_cast<double>(mapper.Visited().size());
    state.counters["vs_full_reset"] = seconds / baseline;
}
BENCHMARK(BM_Map)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// ---- the threat ----

double ScanSeconds(std::size_t count)
{
    Scene& s = TheScene();
    UseForeign(count);
    const int rounds = 200;
    float sum = 0.0f;
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r)
        for (const Cell& c : s.points) {
            const AI::Point p = AI::CellPoint(c);
            for (const auto& e : Objects::vehicles)
                sum += Math::LengthSquared(AI::PositionOf(*e) - p);
        }
    benchmark::DoNotOptimize(sum);
    return Bench::Seconds(start) / (rounds * static_cast<double>(s.points.size()));
}

void BM_AccumulateThreat(benchmark::State& state)
{
    Scene& s = TheScene();
    const std::size_t count = static_cast<std::size_t>(state.range(0));
    const double baseline = ScanSeconds(count);
    UseForeign(count);
    std::size_t i = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const Cell& c = s.points[i++ % s.points.size()];
        benchmark::DoNotOptimize(AI::AccumulateThreat(c, AI::CellPoint(c), false, false));
    }
    const double seconds = Bench::Seconds(start) / static_cast<double>(state.iterations());
    state.counters["vs_distance_scan"] = seconds / baseline;
}
BENCHMARK(BM_AccumulateThreat)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);

// ---- the orders ----

double ShortSearchSeconds()
{
    static const double seconds = [] {
        Scene& s = TheScene();
        Objects::RoutePath path;
        const int calls = 200;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i) {
            path.Clear();
            benchmark::DoNotOptimize(Objects::AppendBestPath(s.vehicle, s.vehicle->location, s.shortGoal, path));
        }
        return Bench::Seconds(start) / calls;
    }();
    return seconds;
}

/// range(0): 0 the short goal, 1 the long goal, 2 the buried unreachable goal.
void BM_MoveVehicleTo(benchmark::State& state)
{
    Scene& s = TheScene();
    Objects::vehicles.clear();
    const double baseline = ShortSearchSeconds();
    const Cell goals[] = {s.shortGoal, s.longGoal, s.buriedGoal};
    const char* labels[] = {"short", "long", "unreachable"};
    const Cell goal = goals[state.range(0)];
    AI::referenceThreat = AI::TThreat{};
    bool sent = false;
    Bench::Quietly([&] {
        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state)
            sent = Control::MoveVehicleTo(s.vehicle, s.vehicle->location, goal);
        state.counters["vs_short_search"] = Bench::Seconds(start) / static_cast<double>(state.iterations()) / baseline;
    });
    state.counters["sent"] = sent ? 1.0 : 0.0;
    state.SetLabel(labels[state.range(0)]);
}
BENCHMARK(BM_MoveVehicleTo)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace
