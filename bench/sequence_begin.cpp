// The start of a road sequence: BM_RoadSequenceBegin runs one Sequence Begin of a vehicle whose
// waypoint lies 30 cells away along a corridor in rock (the route is planned anew, the step at the
// vehicle's cell is tested, and a road job is issued as a front job, which is dropped again).
// The baseline, measured in the same run, is the construction path search alone between the
// same two cells (BM_ConstructionPathAlone); "vs_path_search" is a Begin's time over it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "bench/quiet.h"
#include "shared/objects/components.h"
#include "shared/objects/faction.h"
#include "shared/objects/jobRules.h"
#include "shared/objects/jobs.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/paths.h"
#include "shared/objects/vehicle.h"
#include "shared/rules/jobs.h"
#include "shared/sphereGrid/grid_access.h"
#include "shared/sphereGrid/startup.h"
#include "shared/sphereGrid/world_data.h"

namespace {

using Cell = GridSetup<5>::CellIdI;
constexpr std::uint64_t routeCells = 30;

struct Scene {
    std::shared_ptr<Objects::Faction> owner;
    std::shared_ptr<Objects::Vehicle> vehicle;
    Cell goal{0, 0};
    Rules::ServerJobs jobs;
};

Scene& TheScene()
{
    static Scene* scene = [] {
        auto* s = new Scene;
        Bench::Quietly([] {
            Grid::Create0();
            Objects::InitStatics();
        });
        // A corridor of 30 stacks leading away from the start, open from layer 0 up, in solid
        // rock: the construction search finds a route that long only where little branches off.
        Grid::PrepareStores();
        for (std::uint32_t c = 0; c < Grid::fineCellCount; ++c)
            for (int k = 0; k < Grid::CellStack::Range; ++k)
                Grid::world[c][k] = Grid::CellStack::CompactCell{0, Grid::Content::Granite, 0};
        Objects::InstallJobRules(&s->jobs);
        s->owner = std::make_shared<Objects::Faction>(TUniqueID{}, "bench");
        const auto& parts = Objects::Component::GetCatalogue();
        const Cell start{5000, 0};
        const Math::TVec3<float> origin = Grid::CoarseDirection(start.stackID);
        std::uint32_t stack = start.stackID;
        for (std::uint64_t k = 0; k < routeCells; ++k) {
            const Grid::TLowColumns columns = Grid::LowColumns(Cell{stack, 0});
            for (std::uint32_t j = 0; j < columns.count; ++j)
                for (int layer = Grid::CellStack::HalfRange; layer < Grid::CellStack::Range; ++layer)
                    Grid::world[columns.cell[j]][layer].content = Grid::Content::Clear;
            s->goal = Cell{stack, 0};
            // One step further away from the start.
            const BaseGrid::TNeighbors& n = Grid::CoarseNeighbors(stack);
            std::uint32_t further = n.cell[0];
            for (std::uint32_t j = 1; j < n.count; ++j)
                if (Math::Dot(Grid::CoarseDirection(n.cell[j]), origin) <
                    Math::Dot(Grid::CoarseDirection(further), origin))
                    further = n.cell[j];
            stack = further;
        }
        s->vehicle = std::make_shared<Objects::Vehicle>(s->owner, start, &parts.heavyBase, &parts.terraformer);
        s->vehicle->health = s->vehicle->GetMaxHealth();
        return s;
    }();
    return *scene;
}

/// Seconds of one construction path search between the two cells, measured once.
double BaselineSeconds()
{
    static const double seconds = [] {
        Scene& scene = TheScene();
        Objects::CellPath path;
        constexpr int runs = 2000;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < runs; ++i) {
            path.Clear();
            benchmark::DoNotOptimize(Objects::AppendShortestConstructionPath(
                scene.vehicle, true, false, scene.vehicle->location, scene.goal, path));
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
    }();
    return seconds;
}

void Report(benchmark::State& state, double seconds)
{
    const double n = static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
    state.counters["vs_path_search"] = seconds / n / BaselineSeconds();
}

/// The route cells a search finds from the start to the goal (29 with the start left out).
std::uint64_t RouteCells()
{
    Scene& scene = TheScene();
    Objects::CellPath path;
    Objects::AppendShortestConstructionPath(scene.vehicle, true, false, scene.vehicle->location, scene.goal, path);
    return path.Count();
}

void BM_RoadSequenceBegin(benchmark::State& state)
{
    Scene& scene = TheScene();
    BaselineSeconds();
    auto sequence = std::make_shared<Objects::VehicleJob::Sequence>(*scene.vehicle);
    sequence->mode = 10;
    std::uint64_t cells = 0;
    double seconds = 0.0;
    Bench::Quietly([&] {
        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state) {
            sequence->previousCell = Cell::Invalid;
            benchmark::DoNotOptimize(sequence->Begin(*scene.vehicle, scene.goal, false));
            cells = sequence->path.Count();
            scene.vehicle->ClearAllTasks(false, "bench");
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
    Report(state, seconds);
    state.counters["route_cells"] = static_cast<double>(cells);
}
BENCHMARK(BM_RoadSequenceBegin)->Unit(benchmark::kMicrosecond);

void BM_ConstructionPathAlone(benchmark::State& state)
{
    Scene& scene = TheScene();
    BaselineSeconds();
    Objects::CellPath path;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        path.Clear();
        benchmark::DoNotOptimize(Objects::AppendShortestConstructionPath(scene.vehicle, true, false,
                                                                         scene.vehicle->location, scene.goal, path));
    }
    Report(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    state.counters["route_cells"] = static_cast<double>(RouteCells());
}
BENCHMARK(BM_ConstructionPathAlone)->Unit(benchmark::kMicrosecond);

} // namespace
