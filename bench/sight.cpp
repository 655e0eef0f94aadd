// Sight and placement speed, each beside a baseline measured in the same run:
//   - the fine sphere walk at radius 1, 5 and 10 (cells visited) against testing every one of the
//     43562 cells' segments ("vs_every_cell");
//   - one motion step of four factions' units (each leaves its grid slot, enters the next,
//     MoveSensory, then CheckGridVisibility of it for all four factions) against the two bare
//     sphere walks per unit that the step cannot avoid ("vs_bare_walks"); much of the step is the
//     changed families' check on the worker pool;
//   - 10^6 GetEntityAt and 10^6 IsCellFreeForVehicle calls over random cells, a tenth of them
//     occupied, against 10^6 reads of a plain vector at the same precomputed slots ("vs_flat_read").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "bench/elapsed.h"
#include "bench/quiet.h"
#include "include/math/vector.h"
#include "shared/objects/faction.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/sightRules.h"
#include "shared/objects/worldEntity.h"
#include "shared/rules/sight.h"
#include "shared/rules/sphereVolume.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/world_data.h"

namespace {

using Clock = std::chrono::steady_clock;
using Objects::Cell;

using Bench::Seconds;

void CreateOnce()
{
    static const bool created = [] {
        Bench::Quietly([] {
            Grid::Setup<5>::Create();
            Grid::Setup<6>::Create();
            Grid::PrepareStores();
        });
        return true;
    }();
    (void)created;
}

/// The server's sight rules, installed for the whole program run.
void InstallSightOnce()
{
    static Rules::ServerSight rules;
    static const bool installed = [] {
        Objects::InstallSightRules(&rules);
        return true;
    }();
    (void)installed;
}

/// A unit with a sight range of 3.
class BenchUnit : public Objects::WorldEntity {
public:
    using WorldEntity::WorldEntity;
    StringTemplate<char> GetTypeName() const override { return "Bench"; }
    std::uint8_t GetTypeCode() const override { return Objects::TypeCode::Generator; }
    void UpdateSystem() override {}
    std::int32_t GetCost() const override { return 0; }
    float GetSightRange() const override { return 3.0f; }
    std::shared_ptr<Objects::WorldEntity> Instantiate(const std::shared_ptr<Objects::Faction>& o, const Cell& at,
                                                      float) const override
    {
        return std::make_shared<BenchUnit>(o, at);
    }
    bool DirectTo(std::int32_t, ArrayRef<Cell>, bool, bool) override { return false; }
};

/// A centre on layer 0 of a fine cell in the middle of a face (family 23).
Objects::Sphere SphereOf(float radius)
{
    const Math::TVec3<float> c = Grid::high.cells[Grid::Setup<6>::FamilyFirstCell(23) + 500].direction.xyz() * 40.0f;
    return Objects::Sphere{c.x, c.y, c.z, radius};
}

/// The segment test of every fine cell, without the walk: what the walk is measured against.
std::uint32_t EveryCellHits(const Objects::Sphere& s)
{
    const BaseGrid::NetCells& cells = Grid::Setup<6>::NetCells().cells;
    const Math::TVec3<float> c{s.x, s.y, s.z};
    std::uint32_t hits = 0;
    for (std::uint32_t i = 0; i < GridSetup<6>::CellCount; ++i) {
        const Math::TVec3<float> d = cells[i].centroid;
        const Math::TVec3<float> p0 = d * 28.8f;
        const Math::TVec3<float> dir = d * 50.5f - p0;
        const Math::TVec3<float> m = p0 - c;
        float roots[2];
        const unsigned n =
            Math::SolveQuadratic(Math::Dot(dir, dir), 2.0f * Math::Dot(dir, m), Math::Dot(m, m) - s.r * s.r, roots);
        hits += (n == 2 && roots[0] <= 1.0f && roots[1] >= 0.0f) || (n == 1 && roots[0] >= 0.0f && roots[0] <= 1.0f);
    }
    return hits;
}

void BM_SphereVolume(benchmark::State& state)
{
    CreateOnce();
    const Objects::Sphere sphere = SphereOf(static_cast<float>(state.range(0)));
    const int reps = 20;
    auto start = Clock::now();
    for (int r = 0; r < reps; ++r)
        benchmark::DoNotOptimize(EveryCellHits(sphere));
    const double baseline = Seconds(start) / reps;

    std::vector<Objects::FineVolumeStack> list;
    start = Clock::now();
    for (auto _ : state) {
        Objects::GetSphereVolume(sphere, list);
        benchmark::DoNotOptimize(list.data());
    }
    const double perWalk = Seconds(start) / static_cast<double>(state.iterations());
    state.counters["cells_visited"] = static_cast<double>(list.size());
    state.counters["vs_every_cell"] = perWalk / baseline;
}
BENCHMARK(BM_SphereVolume)->Arg(1)->Arg(5)->Arg(10)->Unit(benchmark::kMicrosecond)->UseRealTime();

/// The sight sphere of an undamaged unit on its stack at height.
Objects::Sphere SightSphere(const Objects::WorldEntity& unit, std::int32_t height)
{
    const Math::TVec4<float>& d = Grid::low.cells[unit.location.stackID].direction;
    const float radius = static_cast<float>(height) * 0.7f + 40.0f;
    return Objects::Sphere{d.x * radius, d.y * radius, d.z * radius, unit.GetSightRange()};
}

constexpr int factionCount = 4;
constexpr std::uint32_t centreStack = 5000;

/// Four factions, one unit each on the neighbours of one stack, all within sight of each other;
/// every unit is in the vehicle grid and has registered its sight. Built once: the factions'
/// sight stores are large, and the benchmark function runs several times.
struct FourFactions {
    std::vector<std::shared_ptr<Objects::Faction>> factions;
    std::vector<std::shared_ptr<Objects::WorldEntity>> units;

    FourFactions()
    {
        const BaseGrid::TNeighbors& n = Grid::Setup<5>::grid.cells[centreStack].neighbors;
        for (int f = 0; f < factionCount; ++f) {
            factions.push_back(Objects::Faction::CreateServerFaction(TUniqueID{}, "bench"));
            const Cell at{n.cell[f], 0};
            auto unit = std::make_shared<BenchUnit>(factions.back(), at);
            Objects::InsertIntoGrid(Objects::vehicleGrid, at, std::shared_ptr<Objects::WorldEntity>(unit));
            units.push_back(unit);
        }
        for (auto& u : units) {
            u->RegisterSensory(u->location, u->time, true, nullptr);
            for (auto& f : factions)
                f->CheckGridVisibility(u, u->time);
        }
    }
    /// Every unit goes one layer up or back down, as motion does it.
    void Step()
    {
        for (auto& u : units) {
            const Cell previous = u->location;
            Objects::RemoveFromGrid(Objects::vehicleGrid, previous, u);
            u->SetLocation(Cell{previous.stackID, previous.height == 0 ? 1 : 0});
            Objects::InsertIntoGrid(Objects::vehicleGrid, u->location, u);
            u->MoveSensory(previous, true, nullptr);
            for (auto& f : factions)
                f->CheckGridVisibility(u, u->time);
        }
    }
};

void BM_MotionStepFourFactions(benchmark::State& state)
{
    CreateOnce();
    InstallSightOnce();
    static FourFactions world;
    // The baseline: the two fine walks per unit (its new and its old sphere).
    std::vector<Objects::FineVolumeStack> list;
    const int reps = 200;
    auto start = Clock::now();
    for (int r = 0; r < reps; ++r)
        for (const auto& u : world.units) {
            Objects::GetSphereVolume(SightSphere(*u, 1), list);
            Objects::GetSphereVolume(SightSphere(*u, 0), list);
            benchmark::DoNotOptimize(list.data());
        }
    const double baseline = Seconds(start) / reps;

    start = Clock::now();
    for (auto _ : state)
        world.Step();
    const double perStep = Seconds(start) / static_cast<double>(state.iterations());
    std::size_t seen = 0;
    for (const auto& f : world.factions)
        seen += f->sight->seeingReferences.Count();
    state.counters["entities_seen"] = static_cast<double>(seen);
    state.counters["vs_bare_walks"] = perStep / baseline;
}
BENCHMARK(BM_MotionStepFourFactions)->Unit(benchmark::kMicrosecond)->UseRealTime();

constexpr std::size_t lookupCount = 1000000;

/// 10^6 random cells within the column, and units of a foreign faction on a tenth of the
/// 348544 slots, half of them seen by the asking faction.
struct Lookups {
    std::shared_ptr<Objects::Faction> asker = Objects::Faction::CreateServerFaction(TUniqueID{}, "asker");
    std::shared_ptr<Objects::Faction> other = Objects::Faction::CreateServerFaction(TUniqueID{}, "other");
    std::shared_ptr<Objects::WorldEntity> self = std::make_shared<BenchUnit>(asker, Cell{0, 15});
    std::vector<Cell> cells;
    std::vector<std::uint64_t> slots;
    std::vector<std::shared_ptr<Objects::WorldEntity>> flat; ///< the baseline's table

    Lookups() : flat(Objects::gridSlotCount)
    {
        std::mt19937 random(42);
        std::uniform_int_distribution<std::uint32_t> stack(0, GridSetup<5>::CellCount - 1);
        std::uniform_int_distribution<std::int32_t> height(-16, 15);
        float t = 0.0f;
        for (std::uint64_t slot = 0; slot < Objects::gridSlotCount; slot += 10) {
            const Cell at{static_cast<std::uint32_t>(slot % GridSetup<5>::CellCount),
                          static_cast<std::int32_t>(slot / GridSetup<5>::CellCount) - 16};
            auto unit = std::make_shared<BenchUnit>(other, at);
            Objects::InsertIntoGrid(Objects::vehicleGrid, at, std::shared_ptr<Objects::WorldEntity>(unit));
            if (slot % 20 == 0)
                asker->SignalAppearance(unit, t, false, 1);
            flat[slot] = unit;
        }
        self->changeTime = t;
        for (std::size_t i = 0; i < lookupCount; ++i) {
            cells.push_back(Cell{stack(random), height(random)});
            slots.push_back(Objects::CellToGridIndex(cells.back()));
        }
    }
    double FlatSeconds()
    {
        const auto start = Clock::now();
        std::size_t found = 0;
        for (std::uint64_t slot : slots) {
            const std::shared_ptr<Objects::WorldEntity> e = flat[slot];
            found += e != nullptr;
        }
        benchmark::DoNotOptimize(found);
        return Seconds(start);
    }
};

Lookups& TheLookups()
{
    CreateOnce();
    InstallSightOnce();
    static Lookups lookups;
    return lookups;
}

void BM_GetEntityAt(benchmark::State& state)
{
    Lookups& l = TheLookups();
    const double baseline = l.FlatSeconds();
    std::size_t found = 0;
    const auto start = Clock::now();
    for (auto _ : state)
        for (const Cell& c : l.cells)
            found += Objects::GetEntityAt(c) != nullptr;
    benchmark::DoNotOptimize(found);
    const double perPass = Seconds(start) / static_cast<double>(state.iterations());
    state.counters["occupied_share"] = static_cast<double>(found) / static_cast<double>(state.iterations() * lookupCount);
    state.counters["vs_flat_read"] = perPass / baseline;
}
BENCHMARK(BM_GetEntityAt)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IsCellFreeForVehicle(benchmark::State& state)
{
    Lookups& l = TheLookups();
    const double baseline = l.FlatSeconds();
    std::size_t free = 0;
    const auto start = Clock::now();
    for (auto _ : state)
        for (const Cell& c : l.cells)
            free += Objects::IsCellFreeForVehicle(c, *l.self);
    benchmark::DoNotOptimize(free);
    const double perPass = Seconds(start) / static_cast<double>(state.iterations());
    state.counters["free_share"] = static_cast<double>(free) / static_cast<double>(state.iterations() * lookupCount);
    state.counters["vs_flat_read"] = perPass / baseline;
}
BENCHMARK(BM_IsCellFreeForVehicle)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
