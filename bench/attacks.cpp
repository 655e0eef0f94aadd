// Attack speed: one attack phase of 200 Cannon towers and 1000 Cannon units, each firing one
// shot at an empty cell near it (trace, hooks, ammunition, explosion over every placed entity);
// 100 explosions in the open air over 5000 placed vehicles; and CanAttackCell from a tower at
// targets 2 to 9 away among units of its own side. The baselines, measured in the same run, are
// the bare traces of the same shots ("vs_traces"), one plain walk over the placed entities per
// explosion ("vs_plain_sweep") and the hit test of the same shot pairs ("vs_can_hit"); the
// attack-cell benchmark also reports its calls per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "bench/elapsed.h"
#include "bench/flatWorld.h"
#include "include/math/vector.h"
#include "shared/objects/attackTrajectory.h"
#include "shared/objects/combatRules.h"
#include "shared/objects/components.h"
#include "shared/objects/faction.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/structures.h"
#include "shared/objects/vehicle.h"
#include "shared/rules/combat.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/world_data.h"

namespace {

using Clock = std::chrono::steady_clock;
using Cell = GridSetup<5>::CellIdI;

using Bench::Seconds;

// The result is used as a direction from the world's centre: callers scale it by 40 for positions
// on the ground and by 47 for the blast centres. The index isn't checked, and the grids must
// already exist, so Prepare comes first.
Math::TVec3<float> Direction(std::uint32_t stack)
{
    return Grid::Setup<5>::grid.cells[stack].position;
}

/// The grids, the statics, flat ground and the server's combat rules, made once.
void Prepare()
{
    // The initialiser of a static local runs on the first call only, so each benchmark can call
    // Prepare without rebuilding the world.
    static const bool done = [] {
        Bench::MakeFlatWorld();
        // Static, so the address handed to InstallCombatRules stays valid after the lambda
        // returns.
        static Rules::ServerCombat combat;
        Objects::InstallCombatRules(&combat);
        return true;
    }();
    (void)done;
}

/// An empty cell of layer 0 between 2.5 and 3.5 from the cell, found among its neighbours'
/// neighbours; the cell itself when there is none.
Cell TargetNear(const Cell& at)
{
    const BaseGrid::TNeighbors& n = Grid::Setup<5>::grid.cells[at.stackID].neighbors;
    // Walks two steps out and returns the first match in neighbour order, not the nearest. Coming
    // back to the start cell gives distance 0, which the lower limit rejects.
    for (std::uint8_t i = 0; i < n.count; ++i) {
        const BaseGrid::TNeighbors& m = Grid::Setup<5>::grid.cells[n.cell[i]].neighbors;
        for (std::uint8_t j = 0; j < m.count; ++j) {
            const Cell c{m.cell[j], 0};
            // Straight-line distance between the two ground points, not along the surface:
            // directions 0.07 apart give 0.07 * 40 = 2.8, which is accepted.
            const float d = Math::Length(Direction(c.stackID) - Direction(at.stackID)) * 40.0f;
            if (d >= 2.5f && d <= 3.5f && Objects::IsCellEmpty(c))
                return c;
        }
    }
    // Returning a cell even without a match keeps the target lists index for index with the
    // shooters.
    return at;
}

/// Placed entities of one faction, entered in the grid and the lists without the server's road.
struct Scene {
    std::shared_ptr<Objects::Faction> owner = std::make_shared<Objects::Faction>(TUniqueID{}, "bench");
    std::vector<std::shared_ptr<Objects::Tower>> towers;
    std::vector<std::shared_ptr<Objects::Vehicle>> units;

    // The grids and lists are global, so whatever stayed in them would be swept by the explosions
    // of the next scene. The scene's own vectors still hold the entities while this body runs and
    // release them afterwards.
    ~Scene()
    {
        Objects::vehicleGrid.Clear();
        Objects::structureGrid.Clear();
        Objects::vehicles.clear();
        Objects::structures.clear();
    }
    // The tower goes into the structure grid, the global list and the scene's own list, all
    // sharing one object. Nothing here checks that the cell is free, so callers must pass cells
    // that don't collide.
    void AddTower(const Cell& at)
    {
        auto t = std::make_shared<Objects::Tower>(owner, at, Objects::Component::GetCatalogue().cannon);
        t->health = t->GetMaxHealth();
        Objects::InsertIntoGrid(Objects::structureGrid, at, std::shared_ptr<Objects::Structure>(t));
        Objects::structures.push_back(t);
        towers.push_back(t);
    }
    // Same steps as AddTower, but through the vehicle grid and vehicle list.
    void AddUnit(const Cell& at)
    {
        const auto& parts = Objects::Component::GetCatalogue();
        auto v = std::make_shared<Objects::Vehicle>(owner, at, &parts.heavyBase, &parts.cannon);
        v->health = v->GetMaxHealth();
        Objects::InsertIntoGrid(Objects::vehicleGrid, at, std::shared_ptr<Objects::WorldEntity>(v));
        Objects::vehicles.push_back(v);
        units.push_back(v);
    }
};

void BM_AttackPhase(benchmark::State& state)
{
    Prepare();
    Scene scene;
    // Towers take cells 0, 20, ... 3980 and units 5000, 5005, ... 9995, so the two groups can't
    // share a cell.
    for (std::uint32_t i = 0; i < 200; ++i)
        scene.AddTower(Cell{i * 20, 0});
    for (std::uint32_t i = 0; i < 1000; ++i)
        scene.AddUnit(Cell{5000 + i * 5, 0});
    // Targets are chosen once everything is placed, because TargetNear tests for empty cells
    // against the grid as it stands. Choosing them earlier could put a target on a cell that a
    // later unit occupies.
    std::vector<Cell> towerTargets, unitTargets;
    for (const auto& t : scene.towers)
        towerTargets.push_back(TargetNear(t->location));
    for (const auto& v : scene.units)
        unitTargets.push_back(TargetNear(v->location));

    double ours = 0;
    for (auto _ : state) {
        Bench::Quietly([&] {
            for (std::size_t i = 0; i < scene.towers.size(); ++i) {
                // The action allowance is refilled and the order queued anew each round, before
                // the clock starts, so neither is part of the measured time.
                scene.towers[i]->attackActions = 1.0f;
                scene.towers[i]->QueueAttack(towerTargets[i], false);
            }
            for (std::size_t i = 0; i < scene.units.size(); ++i) {
                scene.units[i]->attackActionLeft = 1.0f;
                scene.units[i]->EnqueueAttack(unitTargets[i]);
            }
            float t = 0.0f;
            // Only the Attack calls lie between here and the reading of the clock.
            const auto start = Clock::now();
            for (const auto& tower : scene.towers)
                if (tower->HasPendingAttack())
                    tower->Attack(t);
            for (const auto& unit : scene.units)
                unit->Attack(t);
            const double seconds = Seconds(start);
            state.SetIterationTime(seconds);
            ours += seconds;
        });
        // What a stray blast took is given back, so every round fires the same shots.
        for (const auto& tower : scene.towers) {
            // Orders left over from this round would otherwise add to those of the next. This runs
            // after the time has been recorded.
            tower->ClearAttackQueue();
            tower->health = tower->GetMaxHealth();
        }
        for (const auto& unit : scene.units) {
            unit->ClearAllTasks(true, "bench");
            unit->health = unit->GetMaxHealth();
        }
    }
    ours /= static_cast<double>(state.iterations());

    double baseline = 0;
    constexpr int baselineRuns = 5;
    for (int run = 0; run < baselineRuns; ++run) {
        // One set of outputs is reused and overwritten by all 1200 traces of a run. The traces
        // take the same shooters and targets as the timed rounds.
        Objects::TrajectoryPoints points;
        Objects::TraceResult result = Objects::TraceNoPath;
        Math::TVec3<float> impact;
        GridSetup<6>::CellIdI impactCell;
        float elevation = 0.0f;
        const auto start = Clock::now();
        for (std::size_t i = 0; i < scene.towers.size(); ++i)
            Objects::TraceAttackTrajectory(*scene.towers[i], result,
                                           Objects::TrajectoryEndpoint::ForCell(towerTargets[i], 0.0f), points,
                                           impact, impactCell, elevation);
        for (std::size_t i = 0; i < scene.units.size(); ++i)
            Objects::TraceAttackTrajectory(*scene.units[i], result,
                                           Objects::TrajectoryEndpoint::ForCell(unitTargets[i], 0.0f), points,
                                           impact, impactCell, elevation);
        baseline += Seconds(start);
        benchmark::DoNotOptimize(impact);
    }
    baseline /= baselineRuns;
    // Mean round over mean trace run: 6 ms against 2 ms would report 3, meaning that tracing
    // accounts for about a third of the cost.
    state.counters["vs_traces"] = ours / baseline;
    // 1200 is 200 towers plus 1000 units, so it must follow the loop counts above.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 1200));
}

void BM_Explosions(benchmark::State& state)
{
    Prepare();
    Scene scene;
    // Units stand on the even cells 0 to 9998.
    for (std::uint32_t i = 0; i < 5000; ++i)
        scene.AddUnit(Cell{i * 2, 0});
    // Centres in the air, layer 10, where nothing stands and the crater meets no ground.
    std::vector<std::uint32_t> centres;
    // Centres run 13, 110, 207, ... 9616, spread over the same index range as the units.
    for (std::uint32_t i = 0; i < 100; ++i)
        centres.push_back(i * 97 + 13);

    double ours = 0;
    for (auto _ : state) {
        float t = 0.0f;
        const auto start = Clock::now();
        // The blast is given both as a cell of the finer grid, through higherEquivalent, and as a
        // position at radius 40 + 7 = 47. The two must describe the same column. One iteration
        // covers all 100 blasts.
        for (std::uint32_t c : centres)
            Objects::Explode(Objects::AttackDescription{},
                             GridSetup<6>::CellIdI{Grid::Setup<5>::grid.cells[c].higherEquivalent, 10},
                             Direction(c) * (40.0f + 7.0f), 2, 3, false, t);
        const double seconds = Seconds(start);
        state.SetIterationTime(seconds);
        ours += seconds;
    }
    ours /= static_cast<double>(state.iterations());

    double baseline = 0;
    constexpr int baselineRuns = 5;
    for (int run = 0; run < baselineRuns; ++run) {
        float sum = 0.0f;
        const auto start = Clock::now();
        for (std::uint32_t c : centres) {
            const Math::TVec3<float> centre = Direction(c) * 47.0f;
            Objects::ForEachPlacedEntity([&](const std::shared_ptr<Objects::WorldEntity>& e) {
                // Squared length spares the square root, and the sum gives the walk a result that
                // the compiler can't discard. With 5000 entities placed, a run adds 100 * 5000 =
                // 500,000 terms.
                sum += Math::LengthSquared(centre - Direction(e->location.stackID) * 40.0f);
            });
        }
        baseline += Seconds(start);
        benchmark::DoNotOptimize(sum);
    }
    baseline /= baselineRuns;
    state.counters["vs_plain_sweep"] = ours / baseline;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * centres.size()));
}

void BM_CanAttackCell(benchmark::State& state)
{
    Prepare();
    Scene scene;
    const Cell home{5000, 0};
    scene.AddTower(home);
    const Objects::Tower& tower = *scene.towers[0];
    // The origin is raised to the mount height while targets lie at height 0, so the distances
    // below include that difference.
    const Objects::TrajectoryEndpoint origin = Objects::TrajectoryEndpoint::ForCell(home, Objects::Tower::MountHeight());
    // Targets 2 to 9 away; every third one has a unit of the tower's side beside it.
    std::vector<Objects::TrajectoryEndpoint> targets;
    // Scans in index order and stops at 256 targets, so the set is the lowest-numbered cells in
    // range and may be smaller.
    for (std::uint32_t c = 0; c < GridSetup<5>::CellCount && targets.size() < 256; ++c) {
        const Objects::TrajectoryEndpoint e = Objects::TrajectoryEndpoint::ForCell(Cell{c, 0}, 0.0f);
        const float d = Math::Length(e.position - origin.position);
        if (d < 2.0f || d > 9.0f)
            continue;
        // Tested before the push, so targets 0, 3, 6, ... are the ones chosen. If the first
        // neighbour is taken, no unit is added, and an added unit may itself stand on another
        // target's cell.
        if (targets.size() % 3 == 0) {
            const Cell beside{Grid::Setup<5>::grid.cells[c].neighbors.cell[0], 0};
            if (Objects::IsCellEmpty(beside))
                scene.AddUnit(beside);
        }
        targets.push_back(e);
    }

    std::int64_t calls = 0;
    std::int64_t accepted = 0;
    double ours = 0;
    for (auto _ : state) {
        Cell aim{0, 0};
        const auto start = Clock::now();
        // Counting the accepted calls uses each result, so the calls can't be optimised away; aim
        // is not read here.
        for (const auto& target : targets)
            accepted += tower.CanAttackCell(scene.owner.get(), origin, target, aim) ? 1 : 0;
        const double seconds = Seconds(start);
        state.SetIterationTime(seconds);
        ours += seconds;
        calls += static_cast<std::int64_t>(targets.size());
    }
    ours /= static_cast<double>(state.iterations());

    double baseline = 0;
    constexpr int baselineRuns = 50;
    for (int run = 0; run < baselineRuns; ++run) {
        int hits = 0;
        const auto start = Clock::now();
        // Uses the tower's own trajectory and range with the same origin and targets, so the ratio
        // shows what CanAttackCell costs beyond the bare hit test.
        for (const auto& target : targets)
            hits += Objects::Component::Turret::CanHit(tower.GetTool().trajectory, tower.GetAttackRange(), origin,
                                                       target)
                        ? 1
                        : 0;
        baseline += Seconds(start);
        benchmark::DoNotOptimize(hits);
    }
    baseline /= baselineRuns;
    state.counters["vs_can_hit"] = ours / baseline;
    // kIsRate divides by the measured time, so it needs the total calls of all iterations, not a
    // mean.
    state.counters["calls_per_second"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
    // A fraction from 0 to 1: 192 accepted out of 256 gives 0.75.
    state.counters["accepted"] = static_cast<double>(accepted) / static_cast<double>(calls);
    state.SetItemsProcessed(calls);
}

// UseManualTime makes the library take the times passed to SetIterationTime, which leaves queuing
// and restoring out of the result. Each iteration must therefore set its time.
BENCHMARK(BM_AttackPhase)->Name("Attacks/Phase200Towers1000Units")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Explosions)->Name("Attacks/100ExplosionsOver5000Entities")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CanAttackCell)->Name("Attacks/CanAttackCell")->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
