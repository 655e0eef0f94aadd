// One placement step of a vehicle on flat ground: PlaceExactlyAt onto the neighbouring cell with
// signal and grid update, so each step runs the whole motion that follows a placement (frame,
// time, the sight sphere moved under the server's sight rules, the motion event, every
// faction's sight check). "steps per second" is items_per_second. The baseline, measured in the
// same run, is the grid move alone (RemoveFromGrid and InsertIntoGrid of the same two cells),
// which every step contains; "vs_grid_move" is a step's time over the baseline's. This is the
// base line for the benchmark of the full motion, which adds the sentries' and towers' reactions.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "shared/objects/components.h"
#include "shared/objects/faction.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/sightRules.h"
#include "shared/objects/vehicle.h"
#include "shared/rules/sight.h"
#include "shared/sphereGrid/grid_access.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/world_data.h"

namespace {

using Objects::Cell;

constexpr std::uint32_t home = 5000; ///< the stack the vehicle starts on

/// The grids, flat ground around two neighbouring stacks, the server's sight rules and one
/// vehicle of a faction with sight, standing in vehicleGrid; built once.
struct Scene {
    Rules::ServerSight rules;
    std::unique_ptr<Objects::ScopedSightRules> installed;
    std::shared_ptr<Objects::Faction> owner;
    std::shared_ptr<Objects::Vehicle> vehicle;
    Cell cells[2];
};

void Flat(std::uint32_t stack)
{
    const Grid::TLowColumns c = Grid::LowColumns(Cell{stack, 0});
    for (std::uint32_t k = 0; k < c.count; ++k)
        for (int layer = 0; layer < 32; ++layer)
            Grid::world[c.cell[k]][layer] = {
                0, std::uint8_t(layer < 16 ? Grid::CellStack::CompactCell::Granite : Grid::CellStack::CompactCell::Clear),
                0};
}

Scene& TheScene()
{
    static Scene scene;
    static const bool ready = [] {
        Grid::Setup<5>::Create();
        Grid::Setup<6>::Create();
        Grid::PrepareStores();
        Objects::InitComponentCatalogue();
        scene.cells[0] = Cell{home, 0};
        scene.cells[1] = Cell{Grid::Setup<5>::grid.cells[home].neighbors.cell[0], 0};
        Flat(scene.cells[0].stackID);
        Flat(scene.cells[1].stackID);
        scene.installed = std::make_unique<Objects::ScopedSightRules>(scene.rules);
        scene.owner = Objects::Faction::CreateServerFaction(TUniqueID{}, "bench");
        const Objects::Component::Catalogue& parts = Objects::Component::GetCatalogue();
        scene.vehicle = std::make_shared<Objects::Vehicle>(scene.owner, scene.cells[0], &parts.hoverbase, &parts.cannon);
        scene.vehicle->health = scene.vehicle->GetMaxHealth();
        Objects::InsertIntoGrid(Objects::vehicleGrid, scene.cells[0], std::shared_ptr<Objects::WorldEntity>(scene.vehicle));
        float t = 0.0f;
        scene.vehicle->RegisterSensory(scene.cells[0], t, true, nullptr);
        return true;
    }();
    (void)ready;
    return scene;
}

/// Seconds per grid move of the vehicle between the two cells, measured once.
double BaselineSeconds()
{
    static const double seconds = [] {
        Scene& s = TheScene();
        const std::shared_ptr<Objects::WorldEntity> v = s.vehicle;
        const int reps = 20000;
        const auto start = std::chrono::steady_clock::now();
        for (int r = 0; r < reps; ++r) {
            Objects::RemoveFromGrid(Objects::vehicleGrid, s.cells[r & 1], v);
            Objects::InsertIntoGrid(Objects::vehicleGrid, s.cells[(r + 1) & 1], v);
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / reps;
    }();
    return seconds;
}

void BM_PlacementStep(benchmark::State& state)
{
    Scene& s = TheScene();
    BaselineSeconds(); // an even number of moves: the vehicle is back on its first cell
    Objects::Vehicle& v = *s.vehicle;
    std::int64_t steps = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const Cell& to = s.cells[v.location == s.cells[0] ? 1 : 0];
        v.time = 0.0f; // every step starts at the round's beginning, as the first step of a unit does
        Objects::MobilePlacementResult r = Objects::MobilePlacementResult::PlacementFailedHarmfulOrBlocked;
        v.PlaceExactlyAt(r, to, 0.25f, 0.0f, true, true, false);
        benchmark::DoNotOptimize(r);
        ++steps;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetItemsProcessed(steps);
    state.counters["vs_grid_move"] = seconds / static_cast<double>(steps) / BaselineSeconds();
}
BENCHMARK(BM_PlacementStep)->Unit(benchmark::kMicrosecond);

} // namespace
