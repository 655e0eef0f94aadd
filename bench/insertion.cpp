// Insertion and removal speed, the cost of loading a world and of emptying it: 10^4 vehicles and
// 10^3 structures enter the server's world (registry, lists, grid, books, sight, hooks, log
// lines) and leave it again. The baseline, measured in the same run, is the bare bookkeeping of
// the same entities (registry entry, list, grid slot, in and out), so "vs_bookkeeping" says what
// the whole road costs over its data structures; "us_per_entity" is the time per entity of one
// insertion and one removal.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "bench/elapsed.h"
#include "shared/objects/faction.h"
#include "shared/objects/idMap.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/sightRules.h"
#include "shared/objects/structures.h"
#include "shared/rules/sight.h"
#include "shared/rules/world.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/world_data.h"

namespace {

constexpr std::uint32_t vehicleCount = 10000;
constexpr std::uint32_t structureCount = 1000;

/// A vehicle as far as the world's road is concerned.
class BenchUnit : public Objects::WorldEntity {
public:
    using WorldEntity::WorldEntity;
    StringTemplate<char> GetTypeName() const override { return "Hovertank"; }
    std::uint8_t GetTypeCode() const override { return Objects::TypeCode::Vehicle; }
    void UpdateSystem() override {}
    std::int32_t GetCost() const override { return 30; }
    bool IsMobile() const override { return true; }
    bool IsVehicle() const override { return true; }
    std::shared_ptr<Objects::WorldEntity> Instantiate(const std::shared_ptr<Objects::Faction>& o,
                                                      const GridSetup<5>::CellIdI& at, float) const override
    {
        return std::make_shared<BenchUnit>(o, at);
    }
    bool DirectTo(std::int32_t, ArrayRef<GridSetup<5>::CellIdI>, bool, bool) override { return false; }
};

/// The grids, the server's rules and one faction with its entities, made once.
struct Scene {
    Rules::ServerWorld world;
    Rules::ServerSight sight;
    std::shared_ptr<Objects::Faction> owner;
    std::vector<std::shared_ptr<Objects::WorldEntity>> units;
    std::vector<std::shared_ptr<Objects::Structure>> buildings;

    Scene()
    {
        Grid::Setup<5>::Create();
        Grid::Setup<6>::Create();
        Grid::PrepareStores();
        Objects::InstallWorld(&world);
        Objects::InstallSightRules(&sight);
        Objects::Faction::CreateNexus();
        Objects::Faction::nexus->CreateSight();
        owner = Objects::Faction::CreateServerFaction(TUniqueID{}, "bench");
        Objects::factions.push_back(owner);
        for (std::uint32_t i = 0; i < vehicleCount; ++i)
            units.push_back(std::make_shared<BenchUnit>(owner, GridSetup<5>::CellIdI{i, 0}));
        for (std::uint32_t i = 0; i < structureCount; ++i)
            buildings.push_back(std::make_shared<Objects::Connector>(owner, GridSetup<5>::CellIdI{i * 10, 2}));
    }
};

Scene& TheScene()
{
    static Scene scene;
    return scene;
}

using Clock = std::chrono::steady_clock;
using Bench::Seconds;

/// Every entity in through the installed world, then out again, in insertion order.
double RoadPass()
{
    Scene& s = TheScene();
    const auto start = Clock::now();
    float t = 0.0f;
    for (const auto& u : s.units)
        Objects::InsertConstructedMobile(u, t, false, true);
    for (const auto& b : s.buildings)
        Objects::InsertConstructed(b, t, false, true);
    for (const auto& u : s.units)
        Objects::Remove(u, Objects::RemovalType::Vanished, t, false, false);
    for (const auto& b : s.buildings)
        Objects::Remove(b, Objects::RemovalType::Vanished, t, false, false);
    const double seconds = Seconds(start);
    benchmark::DoNotOptimize(t);
    return seconds;
}

template <class T> void EraseFirst(std::vector<std::shared_ptr<T>>& list, const Objects::WorldEntity* e)
{
    const auto it = std::find_if(list.begin(), list.end(), [e](const auto& x) { return x.get() == e; });
    if (it != list.end())
        list.erase(it);
}

/// The same entities through the data structures only.
double BookkeepingPass()
{
    Scene& s = TheScene();
    const auto start = Clock::now();
    for (const auto& u : s.units) {
        Objects::idMap.SetNew(u->id, u);
        Objects::vehicles.push_back(u);
        Objects::vehicleGrid.Set(Objects::CellToGridIndex(u->location), u);
    }
    for (const auto& b : s.buildings) {
        Objects::idMap.SetNew(b->id, b);
        Objects::structures.push_back(b);
        Objects::structureGrid.Set(Objects::CellToGridIndex(b->location), b);
    }
    for (const auto& u : s.units) {
        Objects::idMap.Unset(u->id);
        EraseFirst(Objects::vehicles, u.get());
        Objects::vehicleGrid.Set(Objects::CellToGridIndex(u->location), nullptr);
    }
    for (const auto& b : s.buildings) {
        Objects::idMap.Unset(b->id);
        EraseFirst(Objects::structures, b.get());
        Objects::structureGrid.Set(Objects::CellToGridIndex(b->location), nullptr);
    }
    return Seconds(start);
}

void BM_InsertThenRemove(benchmark::State& state)
{
    double ours = 0;
    for (auto _ : state) {
        const double seconds = RoadPass();
        state.SetIterationTime(seconds);
        ours += seconds;
    }
    ours /= static_cast<double>(state.iterations());
    double baseline = 0;
    constexpr int baselineRuns = 3;
    for (int i = 0; i < baselineRuns; ++i)
        baseline += BookkeepingPass();
    baseline /= baselineRuns;
    constexpr double entities = vehicleCount + structureCount;
    state.counters["vs_bookkeeping"] = ours / baseline;
    state.counters["us_per_entity"] = ours * 1e6 / entities;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * entities));
}

BENCHMARK(BM_InsertThenRemove)->Name("World/InsertThenRemove10kVehicles1kStructures")->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
