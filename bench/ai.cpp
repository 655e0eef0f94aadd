// The AI player and survey automation on a generated planet mirror. Each prints its ratio to a
// baseline measured in the same run:
//   BM_AIRound (6, 30, 100 own vehicles against 50, 200, 1000 foreign entities): one whole round,
//   Start and then Process with an unbounded budget until done. Counters: seconds per vehicle,
//   the slowest vehicle and whether it exceeds the main loop's 0.5 s pass ("over_budget" 1), how
//   many vehicles of that speed fit one 0.5 s pass, floods and CanHitCell calls per vehicle, and
//   the time per vehicle against one flood of the same budget ("vs_one_flood").
//   BM_UpdateAutomation (one automated surveyor, 100 and 1000 foreign entities): one step, against
//   its flood alone ("vs_flood").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/elapsed.h"
#include "bench/planetMirror.h"
#include "client/components/ai/aiPlayer.h"
#include "client/components/ai/reachabilityMapper.h"
#include "client/components/ai/surveyAutomation.h"
#include "client/components/ai/threat.h"
#include "client/mirror/markers.h"
#include "shared/objects/components.h"
#include "shared/objects/faction.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/routeSearch.h"
#include "shared/objects/vehicle.h"
#include "shared/runtimeConfig/logging.h"

namespace {

using Cell = GridSetup<5>::CellIdI;
using VehicleList = std::vector<std::shared_ptr<Objects::Vehicle>>;

constexpr double passBudget = 0.5; ///< the main loop's budget per pass

struct Scene {
    Bench::PlayerNet net;
    std::shared_ptr<Objects::Faction> enemy;
    Cell start{0, 0};
    VehicleList own;                                           ///< 100 own vehicles near the start
    std::vector<std::shared_ptr<Objects::WorldEntity>> foreign; ///< 1000 foreign vehicles farther out
    std::shared_ptr<Objects::Vehicle> surveyor;                ///< automated, at the start
};

Bench::Walker walker{20261216};

/// The coarse stacks from ring first to ring last around from.
std::vector<std::uint32_t> Band(std::uint32_t from, int first, int last)
{
    std::vector<std::uint32_t> ring{from};
    std::vector<std::uint32_t> band;
    std::vector<bool> seen(GridSetup<5>::CellCount, false);
    seen[from] = true;
    for (int r = 0; r <= last; ++r) {
        if (r >= first)
            band.insert(band.end(), ring.begin(), ring.end());
        std::vector<std::uint32_t> next;
        for (std::uint32_t s : ring)
            for (std::uint8_t k = 0; k < Grid::CoarseNeighbors(s).count; ++k) {
                const std::uint32_t n = Grid::CoarseNeighbors(s).cell[k];
                if (!seen[n]) {
                    seen[n] = true;
                    next.push_back(n);
                }
            }
        ring = std::move(next);
    }
    return band;
}

/// A live vehicle of the tool for by on a standable stack of the band.
std::shared_ptr<Objects::Vehicle> Put(const std::shared_ptr<Objects::Faction>& by, const Objects::Component::Turret& tool,
                                      const std::vector<std::uint32_t>& band)
{
    const Objects::Component::Catalogue& parts = Objects::Component::GetCatalogue();
    auto v = std::make_shared<Objects::Vehicle>(by, Cell{0, 0}, &parts.hoverbase, &tool);
    Cell at{0, 0};
    while (!Bench::Standable(v, band[walker.Next() % band.size()], at)) {
    }
    v->SetLocation(at);
    v->health = v->GetMaxHealth();
    TUniqueID::Generate(v->id);
    v->UpdateSystem();
    return v;
}

Scene& TheScene()
{
    static Scene scene = [] {
        Scene s;
        Bench::MakePlanet();
        s.net.me = std::make_shared<Objects::Faction>(TUniqueID{}, "me");
        s.enemy = std::make_shared<Objects::Faction>(TUniqueID{}, "enemy");
        const Objects::Component::Catalogue& parts = Objects::Component::GetCatalogue();
        // A start on open ground: a surveyor stands there.
        auto probe = std::make_shared<Objects::Vehicle>(s.net.me, Cell{0, 0}, &parts.hoverbase, &parts.surveyor);
        while (!Bench::Standable(probe, walker.Next() % GridSetup<5>::CellCount, s.start)) {
        }
        // Own vehicles of every planned kind within 8 rings of the start (about 11 units); foreign
        // ones, armed and unarmed, 12 to 40 rings out, so that the first reach the own ones.
        const std::vector<std::uint32_t> near = Band(s.start.stackID, 0, 8);
        const std::vector<std::uint32_t> far = Band(s.start.stackID, 12, 40);
        const Objects::Component::Turret* ownTools[] = {&parts.cannon, &parts.artillery, &parts.radar, &parts.emp,
                                                        &parts.mechanic};
        for (int i = 0; i < 100; ++i)
            s.own.push_back(Put(s.net.me, *ownTools[i % 5], near));
        const Objects::Component::Turret* foreignTools[] = {&parts.artillery, &parts.cannon, &parts.radar,
                                                            &parts.mechanic};
        for (int i = 0; i < 1000; ++i)
            s.foreign.push_back(Put(s.enemy, *foreignTools[walker.Next() % 4], far));
        s.surveyor = Put(s.net.me, parts.surveyor, std::vector<std::uint32_t>{s.start.stackID});
        s.surveyor->automated = true;
        return s;
    }();
    static const bool installed = [] {
        Client::InstallNet(&scene.net);
        Logging::SetForwardHook(nullptr);
        return true;
    }();
    (void)installed;
    return scene;
}

/// The mirror's vehicle list: the first ownCount own vehicles, then foreignCount foreign ones.
void UseMirror(std::size_t ownCount, std::size_t foreignCount, bool withSurveyor = false)
{
    Scene& s = TheScene();
    Objects::vehicles.clear();
    if (withSurveyor)
        Objects::vehicles.push_back(s.surveyor);
    Objects::vehicles.insert(Objects::vehicles.end(), s.own.begin(), s.own.begin() + static_cast<std::ptrdiff_t>(ownCount));
    Objects::vehicles.insert(Objects::vehicles.end(), s.foreign.begin(),
                             s.foreign.begin() + static_cast<std::ptrdiff_t>(foreignCount));
}

/// One flood of the AI's budget for the vehicle alone in the mirror: the planning's base cost.
double OneFloodSeconds(const std::shared_ptr<Objects::Vehicle>& v, std::uint32_t budget)
{
    const std::vector<std::shared_ptr<Objects::WorldEntity>> listed = Objects::vehicles;
    Objects::vehicles = {v};
    AI::referenceThreat = AI::TThreat{};
    Objects::assumeUnknownPassable = false;
    Objects::ReachabilityMapper mapper;
    mapper.Map(v, v->location, budget, true); // allocates the table
    const int calls = 3;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) {
        mapper.Map(v, v->location, budget, true);
        benchmark::DoNotOptimize(mapper.Results().size());
    }
    Objects::assumeUnknownPassable = true;
    Objects::vehicles = listed;
    return Bench::Seconds(start) / calls;
}

/// range(0) own vehicles against range(1) foreign ones.
void BM_AIRound(benchmark::State& state)
{
    Scene& s = TheScene();
    const std::size_t ownCount = static_cast<std::size_t>(state.range(0));
    const std::size_t foreignCount = static_cast<std::size_t>(state.range(1));
    UseMirror(ownCount, foreignCount);
    const double flood = OneFloodSeconds(s.own[0], static_cast<std::uint32_t>(3 * s.own[0]->GetSpeed()));
    const VehicleList queue(s.own.begin(), s.own.begin() + static_cast<std::ptrdiff_t>(ownCount));
    double total = 0.0;
    double slowest = 0.0;
    std::uint64_t planned = 0;
    AI::Counts() = AI::PlanningCounts{};
    AI::CanHitCellCalls() = 0;
    for (auto _ : state) {
        Client::Markers().Clear();
        AI::SeedRandom(7);
        AI::VehicleQueue() = queue;
        AI::Start("benchmark", QV_HERE);
        // A budget of 0 plans one vehicle per call, so each vehicle is timed alone.
        while (!AI::Done()) {
            const auto start = std::chrono::steady_clock::now();
            AI::Process(0.0);
            const double seconds = Bench::Seconds(start);
            total += seconds;
            slowest = std::max(slowest, seconds);
        }
        planned += ownCount;
    }
    const double perVehicle = total / static_cast<double>(planned);
    const double vehicles = static_cast<double>(AI::Counts().vehicles);
    state.counters["s_per_vehicle"] = perVehicle;
    state.counters["slowest_vehicle_s"] = slowest;
    state.counters["over_budget"] = slowest > passBudget ? 1.0 : 0.0;
    state.counters["fit_in_pass"] = passBudget / perVehicle;
    state.counters["floods_per_vehicle"] = static_cast<double>(AI::Counts().floods) / vehicles;
    state.counters["canhit_per_vehicle"] = static_cast<double>(AI::CanHitCellCalls()) / vehicles;
    state.counters["vs_one_flood"] = perVehicle / flood;
    Objects::vehicles.clear();
    Client::Markers().Clear();
}
BENCHMARK(BM_AIRound)
    ->Args({6, 50})
    ->Args({30, 200})
    ->Args({100, 1000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

/// One automated surveyor among range(0) foreign entities.
void BM_UpdateAutomation(benchmark::State& state)
{
    Scene& s = TheScene();
    UseMirror(0, static_cast<std::size_t>(state.range(0)), true);
    AI::referenceThreat = AI::TThreat{};
    AI::outnumbering = AI::avoidPinned = AI::seenOnly = false;
    Objects::assumeUnknownPassable = false;
    Objects::ReachabilityMapper mapper;
    const std::uint32_t budget = static_cast<std::uint32_t>(5 * (s.surveyor->GetSpeed() - 1));
    mapper.Map(s.surveyor, s.surveyor->location, budget, true);
    const int calls = 5;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i)
        mapper.Map(s.surveyor, s.surveyor->location, budget, true);
    const double flood = Bench::Seconds(start) / calls;
    Objects::assumeUnknownPassable = true;
    AI::CanHitCellCalls() = 0;
    start = std::chrono::steady_clock::now();
    for (auto _ : state)
        Animation::UpdateAutomation(s.surveyor);
    const double seconds = Bench::Seconds(start) / static_cast<double>(state.iterations());
    state.counters["reached"] = static_cast<double>(mapper.Results().size());
    state.counters["canhit_per_call"] =
        static_cast<double>(AI::CanHitCellCalls()) / static_cast<double>(state.iterations());
    state.counters["vs_flood"] = seconds / flood;
    Objects::vehicles.clear();
}
BENCHMARK(BM_UpdateAutomation)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace
