// Motion speed: one step of a unit (there and back) under the server's sight rules with 1, 4 and
// 8 hostile factions in sight, each with 10 Missile Launcher towers in range that fire at the
// mover at once ("vs_silent_step": the same placements made silently, without sight, events or
// reactions); and one movement phase of 500 units, each with a three-step move and a five-step
// job after it ("vs_one_route_each": one route search per unit from its start to its
// destination, the search every move turn repeats). Explosions change nothing here (the default
// combat rules), so every iteration replays the same work.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "bench/elapsed.h"
#include "bench/flatWorld.h"
#include "include/math/vector.h"
#include "shared/objects/components.h"
#include "shared/objects/compound.h"
#include "shared/objects/faction.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/routeSearch.h"
#include "shared/objects/sightRules.h"
#include "shared/objects/structures.h"
#include "shared/objects/trajectory.h"
#include "shared/objects/vehicle.h"
#include "shared/objects/vehicleJob.h"
#include "shared/rules/sight.h"
#include "shared/rules/world.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/world_data.h"

namespace {

using Clock = std::chrono::steady_clock;
using Cell = GridSetup<5>::CellIdI;
using Result = Objects::MobilePlacementResult;

using Bench::Seconds;

/// The grids, the statics, flat ground and the server's world and sight rules, made once.
void Prepare()
{
    // The initialiser runs once, on the first call, so both benchmarks and every repeat share a
    // single setup. The world and sight rules are function statics because only their addresses
    // are installed, and they have to stay alive after this function returns.
    static const bool done = [] {
        Bench::MakeFlatWorld();
        static Rules::ServerWorld world;
        static Rules::ServerSight sight;
        Objects::InstallWorld(&world);
        Objects::InstallSightRules(&sight);
        return true;
    }();
    (void)done;
}

// Straight-line length between the two cells' trajectory endpoints, not a count of steps from
// neighbour to neighbour.
float Distance(const Cell& a, const Cell& b)
{
    return Math::Length(Objects::TrajectoryEndpoint::ForCell(a, 0.0f).position -
                        Objects::TrajectoryEndpoint::ForCell(b, 0.0f).position);
}

/// A world of server factions, emptied again at the end.
struct Scene {
    // The scene's own references to its factions. Objects::factions is read through lock(), so an
    // entry there does not by itself keep a faction alive; these members do, until the
    // destructor's body has finished.
    std::shared_ptr<Objects::Faction> mover;
    std::vector<std::shared_ptr<Objects::Faction>> hostile;

    // Builds the factions from an empty list, the nexus and its sight first. Only the mover's
    // faction is given a copy of the whole world as known; the hostile ones start without it.
    explicit Scene(int hostileFactions)
    {
        Objects::factions.clear();
        Objects::Faction::CreateNexus();
        Objects::Faction::nexus->CreateSight();
        mover = Objects::Faction::CreateServerFaction(TUniqueID{}, "mover");
        Objects::factions.push_back(mover);
        for (int i = 0; i < hostileFactions; ++i) {
            hostile.push_back(Objects::Faction::CreateServerFaction(TUniqueID{}, "hostile"));
            Objects::factions.push_back(hostile.back());
        }
        mover->sight->knownWorld.CopyFrom(Grid::world);
        Objects::compoundsOutdated = false;
    }
    // Sight data is cleared before FlushScene, while the factions can still be locked. The nexus
    // is handled separately because this scene does not add it to Objects::factions, and it is
    // dropped only after the flush. The next scene therefore starts from an empty list and no
    // nexus.
    ~Scene()
    {
        for (const auto& f : Objects::factions)
            if (auto faction = f.lock(); faction && faction->sight) {
                faction->sight->seeingReferences.Clear();
                faction->sight->gainedVisualAt.Clear();
                faction->sight->lostVisualAt.Clear();
            }
        if (Objects::Faction::nexus && Objects::Faction::nexus->sight)
            Objects::Faction::nexus->sight->seeingReferences.Clear();
        Objects::FlushScene();
        Objects::factions.clear();
        Objects::Faction::nexus.reset();
        Objects::compoundsOutdated = false;
    }
    // The explicit conversion to MobileEntity makes this the insertion of a mobile unit, as
    // AddTower converts to Structure for its own. The time variable is a local that is thrown away
    // afterwards.
    std::shared_ptr<Objects::Vehicle> AddUnit(const Cell& at)
    {
        const auto& parts = Objects::Component::GetCatalogue();
        auto v = std::make_shared<Objects::Vehicle>(mover, at, &parts.heavyBase, &parts.artillery);
        float t = 0.0f;
        Objects::InsertConstructed(std::shared_ptr<Objects::MobileEntity>(v), t, false, true);
        return v;
    }
    std::shared_ptr<Objects::Tower> AddTower(const std::shared_ptr<Objects::Faction>& by,
                                             const Objects::Component::Turret& tool, const Cell& at)
    {
        auto t = std::make_shared<Objects::Tower>(by, at, tool);
        float time = 0.0f;
        Objects::InsertConstructed(std::shared_ptr<Objects::Structure>(t), time, false, true);
        return t;
    }
};

/// A job of a few steps that costs nothing and does nothing when done.
class BenchJob : public Objects::VehicleJob::BaseJob {
public:
    // Sets the base class's count of remaining rounds directly: 5 for the jobs of the movement
    // phase, 0 for a blank one.
    explicit BenchJob(std::int32_t steps) { roundsToJobCompletion = steps; }
    // A size of zero matches Serialize, which writes nothing, and Deserialize, which reads
    // nothing; the three have to change together.
    serial_size_t GetSerialSize(bool) const override { return 0; }
    bool Serialize(IWriteStream&, bool) const override { return true; }
    bool Deserialize(IReadStream&, serial_size_t) override { return true; }
    void Prepare(const Objects::MobileEntity&) override {}
    std::uint32_t GetWorkKind() const override { return Objects::VehicleJob::WorkKind::Building; }
    Objects::VehicleJob::JobResult Finish(Objects::MobileEntity&, const Cell&) override
    {
        return Objects::VehicleJob::JobResult::JobDone;
    }
    StringTemplate<char> GetName() const override { return "bench job"; }
    Objects::ConstName GetTypeCode() const override { return Objects::MakeConstName("BNCH"); }
    std::shared_ptr<BaseJob> CreateBlank() const override { return std::make_shared<BenchJob>(0); }
    std::uint8_t GetKind() const override { return 21; }
};

void BM_HandleMotionStep(benchmark::State& state)
{
    Prepare();
    const auto& parts = Objects::Component::GetCatalogue();
    double ours = 0;
    double baseline = 0;
    Bench::Quietly([&] {
        Scene scene(static_cast<int>(state.range(0)));
        // The mover shuttles between stack 5000 and its first neighbour, so each placement is a
        // single step.
        const Cell a{5000, 0};
        const Cell b{Grid::Setup<5>::grid.cells[a.stackID].neighbors.cell[0], 0};
        // Each hostile faction: a Radar tower that sees the mover, 10 launchers in range of it.
        std::vector<Cell> free;
        for (std::uint32_t c = 0; c < GridSetup<5>::CellCount; ++c) {
            const Cell cell{c, 0};
            // The nearer of the two ends decides. A cell 1.5 from a and 2.5 from b is rejected,
            // while one 8.5 from a and 9.4 from b is accepted. The lower bound also keeps a and b
            // themselves free, as their distance is 0.
            const float d = std::min(Distance(cell, a), Distance(cell, b));
            if (d >= 2.0f && d <= 9.0f)
                free.push_back(cell);
        }
        // Eleven cells for each faction, one radar and ten launchers, so 8 factions need 88. This
        // check is what keeps next inside the list below.
        if (free.size() < scene.hostile.size() * 11) {
            state.SkipWithError("not enough free cells around the mover");
            return;
        }
        std::vector<std::shared_ptr<Objects::Tower>> launchers;
        // Runs on across factions, so no two towers are given the same cell.
        std::size_t next = 0;
        for (const auto& f : scene.hostile) {
            scene.AddTower(f, parts.radar, free[next++]);
            for (int i = 0; i < 10; ++i)
                launchers.push_back(scene.AddTower(f, parts.missileLauncher, free[next++]));
        }
        float rebuild = 0.0f;
        // Done once all towers stand and before any timing, so the rebuild is not charged to a
        // step.
        Objects::RebuildCompounds(rebuild);
        auto unit = scene.AddUnit(a);
        unit->health = 1 << 30; // it takes every shot and keeps moving

        // Gives every launcher its attack action back and empties its queue, so that each run
        // meets the same ready towers. It is called before the clock starts, in the timed loop and
        // in the baseline alike.
        const auto reset = [&] {
            for (const auto& t : launchers) {
                t->attackActions = 1.0f;
                t->time = 0.0f;
                t->ClearAttackQueue();
            }
            unit->time = 0.0f;
        };
        for (auto _ : state) {
            reset();
            Result r = Result::PlacementOkay;
            const auto start = Clock::now();
            // The second placement brings the unit back to a, so the next iteration starts from
            // the same cell. The fifth argument is the only one that differs from the baseline's
            // calls below, where false makes the placement silent.
            unit->PlaceExactlyAt(r, b, 0.1f, 0.0f, true, true, false);
            unit->PlaceExactlyAt(r, a, 0.1f, 0.0f, true, true, false);
            const double seconds = Seconds(start);
            // Two placements were timed, so half is reported: 10 microseconds for the pair counts
            // as 5 for a step.
            state.SetIterationTime(seconds / 2);
            ours += seconds / 2;
        }
        ours /= static_cast<double>(state.iterations());

        constexpr int baselineRuns = 200;
        for (int run = 0; run < baselineRuns; ++run) {
            reset();
            Result r = Result::PlacementOkay;
            const auto start = Clock::now();
            unit->PlaceExactlyAt(r, b, 0.1f, 0.0f, false, true, false);
            unit->PlaceExactlyAt(r, a, 0.1f, 0.0f, false, true, false);
            baseline += Seconds(start) / 2;
        }
        baseline /= baselineRuns;
    });
    state.counters["vs_silent_step"] = ours / baseline;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_MovementPhase(benchmark::State& state)
{
    Prepare();
    constexpr std::size_t unitCount = 500;
    double ours = 0;
    double baseline = 0;
    Bench::Quietly([&] {
        // No hostile factions here, so the phase measures moving and working without any towers.
        Scene scene(0);
        std::vector<std::shared_ptr<Objects::Vehicle>> units;
        std::vector<Cell> homes;
        std::vector<Cell> goals;
        // Units 4 stacks apart, each driving three stacks on along the stack numbering's grain.
        for (std::uint32_t i = 0; i < unitCount; ++i) {
            // The last home is stack 499 * 20 = 9980, so the grid must have more stacks than that
            // if unitCount or the spacing is raised.
            const Cell home{i * 20, 0};
            Cell goal = home;
            for (int step = 0; step < 3; ++step)
                goal = Cell{Grid::Setup<5>::grid.cells[goal.stackID].neighbors.cell[0], 0};
            units.push_back(scene.AddUnit(home));
            homes.push_back(home);
            goals.push_back(goal);
        }

        const auto reset = [&] {
            for (std::size_t i = 0; i < units.size(); ++i) {
                auto& u = *units[i];
                // Old tasks go first, then the unit is put back home silently and its action
                // budgets are refilled. The course is plotted only after that, from the home cell,
                // and the job is registered last so that it follows the move.
                u.ClearAllTasks(false, "bench");
                Result r = Result::PlacementOkay;
                u.PlaceExactlyAt(r, homes[i], 0.0f, 0.0f, false, true, false);
                u.time = 0.0f;
                u.movementActionLeft = 1.0f;
                u.attackActionLeft = 1.0f;
                u.workActionLeft = 128;
                u.hasMoved = false;
                // The course is a view of one cell, the destination alone; the steps between are
                // left to the unit's own route search.
                u.PlotCourse(ArrayRef<Cell>(&goals[i], 1), false);
                // A new job each time, since the count of remaining rounds is kept in the job
                // object itself.
                u.RegisterNewJob(std::make_shared<BenchJob>(5), std::nullopt);
            }
        };
        std::int64_t turns = 0;
        for (auto _ : state) {
            reset();
            const auto start = Clock::now();
            // Passes over the units until none asks for another turn, as the round engine does.
            std::vector<Objects::Vehicle*> pass;
            for (const auto& u : units)
                pass.push_back(u.get());
            std::vector<Objects::Vehicle*> later;
            while (!pass.empty()) {
                // A non-zero answer puts the unit into the next pass, in the same order. If 3 of
                // the 500 ask again, the next pass holds just those 3. The loop ends only when
                // every unit has answered 0.
                for (Objects::Vehicle* u : pass) {
                    ++turns;
                    if (u->PerformNonAttack() != 0)
                        later.push_back(u);
                }
                pass.clear();
                // pass was emptied just before, so after the swap later is empty again and both
                // vectors keep their storage for reuse.
                pass.swap(later);
            }
            const double seconds = Seconds(start);
            state.SetIterationTime(seconds);
            ours += seconds;
        }
        ours /= static_cast<double>(state.iterations());

        constexpr int baselineRuns = 5;
        for (int run = 0; run < baselineRuns; ++run) {
            // Puts the units back on their home cells, so the searches run over the same occupied
            // cells as the start of a timed phase.
            reset();
            Objects::RoutePath route;
            const auto start = Clock::now();
            for (std::size_t i = 0; i < units.size(); ++i) {
                // AppendBestPath adds to the route it is given, so without this each search would
                // extend the previous unit's path.
                route.Clear();
                Objects::AppendBestPath(units[i], homes[i], goals[i], route);
            }
            baseline += Seconds(start);
            benchmark::DoNotOptimize(route);
        }
        baseline /= baselineRuns;
        // Mean turns in one phase over all units: 2000 would be 4 for each of the 500.
        state.counters["turns"] = static_cast<double>(turns) / static_cast<double>(state.iterations());
    });
    state.counters["vs_one_route_each"] = ours / baseline;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * unitCount));
}

} // namespace

// Manual time makes the report use the values given to SetIterationTime, which leaves the resets
// out. The arguments are the numbers of hostile factions.
BENCHMARK(BM_HandleMotionStep)->Arg(1)->Arg(4)->Arg(8)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MovementPhase)->UseManualTime()->Unit(benchmark::kMillisecond);
