// A whole round through the main loop's pass, from the commit of the command phase to the next
// command phase, for 10^2, 10^3 and 10^4 armed units (each with a shot and a move queued) among
// as many mineral stores, in 8 factions, on flat ground. Units and stores go on free cells of the
// ground layer, so the largest case holds as many as the planet's cells take (the "units" and
// "structures" counters say how many). Reports the time per round and the share of the attack,
// movement, Kelmite and broadcast work in it ("ms": milliseconds a round), "vs_entity_walk": the
// round over one visit of every entity (ForEachEntity), measured in the same run, and at 10^4
// "vs_tenth_size": its time per entity over the one of the 10^3 run before it (1 = the round
// grows as the entities do). The phase shares leave out every state
// and terrain broadcast made inside their passes, the main loop's and the evolver's own, which
// have a share of their own. Round/DenseCombat plays one round in a fresh world per iteration at
// 2800 and 5600 entities packed on a cap of the planet (the same neighbourhood around every unit
// at both sizes) and reports the attack phase's main-thread time per shot, and at 5600 its ratio
// to the one at 2800 from the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "bench/elapsed.h"
#include "bench/flatWorld.h"
#include "server/engine/evolver.h"
#include "server/engine/roundOutput.h"
#include "server/program/mainLoop.h"
#include "include/net/peer.h"
#include "include/net/server.h"
#include "server/sessionState/client.h"
#include "shared/objects/components.h"
#include "shared/objects/faction.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/structures.h"
#include "shared/objects/vehicle.h"
#include "shared/rules/serverRules.h"

namespace {

using Clock = std::chrono::steady_clock;
using Cell = GridSetup<5>::CellIdI;
using RuntimeConfig::Phase;

constexpr std::uint32_t factionCount = 8;

using Bench::Seconds;

/// A clock on which every wait is already over: the animation phase ends at its first pass.
class InstantClock : public Server::LoopClock {
public:
    float SecondsSince(std::uint64_t) override { return 1.0e6f; }
    void Sleep(std::uint32_t) override {}
};

/// The program's services with the broadcast timed; while it lives it also times the
/// broadcasts the evolver makes itself (the round's closing flush inside a movement pass, the
/// Kelmite phase's terrain), so no phase share holds a broadcast.
class TimedServices : public Server::ProgramLoopServices {
public:
    void SendStateChanges(bool everyFaction) override
    {
        const auto start = Clock::now();
        ProgramLoopServices::SendStateChanges(everyFaction);
        broadcast += Seconds(start);
    }
    double broadcast = 0;

private:
    /// The evolver's output with its broadcasts added to the same sum.
    class TimedOutput : public Evolver::RoundOutput {
    public:
        explicit TimedOutput(double& sum) : sum(sum) {}
        void SendStateChanges(bool everyFaction) override
        {
            const auto start = Clock::now();
            RoundOutput::SendStateChanges(everyFaction);
            sum += Seconds(start);
        }
        void BroadcastDirtyFamilies() override
        {
            const auto start = Clock::now();
            RoundOutput::BroadcastDirtyFamilies();
            sum += Seconds(start);
        }

    private:
        double& sum;
    };
    TimedOutput output{broadcast};
    Evolver::ScopedRoundOutput installed{output};
};

struct Scene {
    std::uint32_t units = 0;
    std::uint32_t structures = 0;
};

/// The requesting player's connection: a closed peer, held here so that the main loop does not
/// drop the player as lost after its first pass.
TCP::Server peerOwner;
std::shared_ptr<TCP::Peer> playerPeer;

/// The grids, flat ground, the server's rules and the Kelmite evolver, once.
void Prepare()
{
    static const bool once = [] {
        Bench::MakeFlatWorld();
        Rules::InstallServerRules();
        Evolver::active = &Evolver::KelmiteInstance();
        return true;
    }();
    (void)once;
}

/// The cells a scene of n units and n stores fills, in pairs (unit, store): every stride-th cell
/// of the planet's numbering, spread to take the whole planet.
std::vector<std::uint32_t> SpreadCells(std::uint32_t n)
{
    const std::uint32_t cells = GridSetup<5>::CellCount;
    const std::uint32_t stride = std::max<std::uint32_t>(1, cells / (2 * n));
    std::vector<std::uint32_t> order;
    for (std::uint32_t c = 0; c + stride < cells; c += stride)
        order.push_back(c);
    return order;
}

/// Every cell of the planet, nearest its north pole first: a scene that fills a leading part of
/// them covers a cap, with each unit among the same neighbours whatever its size. (The
/// numbering spreads its first cells over the whole planet, so a spread scene of half the
/// entities would have other neighbours, and other work per shot.)
std::vector<std::uint32_t> CapCells()
{
    std::vector<std::uint32_t> order(GridSetup<5>::CellCount);
    for (std::uint32_t c = 0; c < order.size(); ++c)
        order[c] = c;
    std::stable_sort(order.begin(), order.end(), [](std::uint32_t a, std::uint32_t b) {
        const auto& grid = Grid::Setup<5>::grid;
        return grid.GetCell(a).position.z > grid.GetCell(b).position.z;
    });
    return order;
}

/// The server's rules, the factions and one requesting player, then n units and n stores on the
/// cells of order (a unit on each even place, a store after it).
Scene Build(std::uint32_t n, const std::vector<std::uint32_t>& order)
{
    Prepare();
    Objects::FlushScene();
    Objects::vehicleGrid.Create(); // the flush leaves the placement grids without slots
    Objects::structureGrid.Create();
    for (std::uint32_t c = 0; c < Grid::fineCellCount; ++c) // flat again: the last scene's craters go
        for (int k = 0; k < Grid::CellStack::Range; ++k)
            Grid::world[c][k] = Grid::CellStack::CompactCell{
                0, k < Grid::CellStack::HalfRange ? Grid::Content::Granite : Grid::Content::Clear, 0};
    Objects::factions.clear();
    Objects::Faction::CreateNexus();
    Objects::Faction::nexus->CreateSight();
    std::vector<std::shared_ptr<Objects::Faction>> owners;
    for (std::uint32_t f = 0; f < factionCount; ++f) {
        owners.push_back(Objects::Faction::CreateServerFaction(TUniqueID{}, "bench"));
        Objects::factions.push_back(owners.back());
    }
    Network::Clients().clear();
    auto player = std::make_shared<Network::Client>();
    player->faction = owners[0];
    player->roundRequested = true;
    playerPeer = std::make_shared<TCP::Peer>(&peerOwner);
    player->peer = playerPeer;
    Network::Clients().push_back(player);

    const auto& parts = Objects::Component::GetCatalogue();
    Scene scene;
    float time = 0.0f;
    Bench::Quietly([&] {
        for (std::size_t i = 0; i + 1 < order.size() && (scene.units < n || scene.structures < n); i += 2) {
            const auto& owner = owners[i % factionCount];
            const Cell unitAt{order[i], 0};
            const Cell storeAt{order[i + 1], 0};
            if (scene.structures < n) {
                auto store = std::make_shared<Objects::MineralContainer>(owner, storeAt);
                if (store->CheckPlacement(storeAt) == Objects::CanPlace) {
                    store->storage[Objects::Minerals] = 50;
                    Objects::InsertConstructed(std::shared_ptr<Objects::Structure>(store), time, false, true);
                    ++scene.structures;
                }
            }
            if (scene.units < n && Objects::NothingBlockingHere(unitAt) && Grid::world.IsClear(unitAt)) {
                auto v = std::make_shared<Objects::Vehicle>(owner, unitAt, &parts.hoverbase, &parts.cannon);
                Objects::InsertConstructed(std::shared_ptr<Objects::MobileEntity>(v), time, false, true);
                ++scene.units;
            }
        }
        float t = 0.0f;
        Objects::RebuildCompounds(t);
    });
    return scene;
}

/// Every unit gets a shot at the cell above a neighbour and a move one cell on.
void GiveOrders()
{
    for (const std::shared_ptr<Objects::WorldEntity>& e : Objects::vehicles) {
        auto* v = dynamic_cast<Objects::Vehicle*>(e.get());
        if (!v || v->health < 1)
            continue;
        const auto& n = Grid::Setup<5>::grid.GetCell(v->location.stackID).neighbors;
        v->EnqueueAttack(Cell{n.cell[0], 1});
        Cell to{n.cell[1], 0};
        v->PlotCourse(ArrayRef<Cell>(&to, 1), false);
    }
}

/// The time of one round's passes by phase, each without the state broadcast made inside it
/// (the broadcast runs at the end of passes of every phase and is counted on its own).
struct RoundTimes {
    double attack = 0, movement = 0, kelmite = 0, broadcast = 0, total = 0;
};

/// From the commit of the command phase to the next command phase, timed by phase.
void PlayRound(Server::MainLoop& loop, TimedServices& services, RoundTimes& times)
{
    RuntimeConfig::phase.store(Phase::CommandPhase);
    Server::roundTimerPaused = true;
    Network::Clients()[0]->roundRequested = true;
    services.broadcast = 0;
    const auto start = Clock::now();
    Bench::Quietly([&] {
        loop.Pass(); // the commit
        for (int guard = 0; guard < 10000000 && RuntimeConfig::phase.load() != Phase::CommandPhase; ++guard) {
            const Phase phase = RuntimeConfig::phase.load();
            const double broadcastBefore = services.broadcast;
            const auto passStart = Clock::now();
            loop.Pass();
            const double s = Seconds(passStart) - (services.broadcast - broadcastBefore);
            times.attack += phase == Phase::AttackPhase ? s : 0;
            times.movement += phase == Phase::MovementPhase ? s : 0;
            times.kelmite += phase == Phase::KelmitePhase ? s : 0;
        }
    });
    times.total += Seconds(start);
    times.broadcast += services.broadcast;
    Network::Clients()[0]->roundRequested = true;
}

/// The shares of a round's time (their sum is at most 1: the commit and the rest make up the rest).
void ReportShares(benchmark::State& state, const RoundTimes& times)
{
    state.counters["attack_share"] = times.attack / times.total;
    state.counters["movement_share"] = times.movement / times.total;
    state.counters["kelmite_share"] = times.kelmite / times.total;
    state.counters["broadcast_share"] = times.broadcast / times.total;
}

/// The time per entity of the last Round/MainLoopPass run, and its size.
struct RoundResult {
    std::uint32_t n = 0;
    double perEntity = 0;
};
RoundResult lastRound;

void BM_Round(benchmark::State& state)
{
    const auto n = static_cast<std::uint32_t>(state.range(0));
    Scene scene;
    Bench::Quietly([&] { scene = Build(n, SpreadCells(n)); });
    InstantClock clock;
    TimedServices services;
    Server::MainLoop loop(clock, services);
    RoundTimes times;
    for (auto _ : state) {
        state.PauseTiming();
        Bench::Quietly(GiveOrders);
        state.ResumeTiming();
        PlayRound(loop, services, times);
    }
    constexpr int walks = 20;
    const auto walkStart = Clock::now();
    std::uint64_t seen = 0;
    for (int i = 0; i < walks; ++i)
        Objects::ForEachEntity([&seen](const std::shared_ptr<Objects::WorldEntity>& e) { seen += e->health > 0; });
    benchmark::DoNotOptimize(seen);
    const double walk = Seconds(walkStart) / walks;
    const double rounds = static_cast<double>(state.iterations());
    state.counters["units"] = scene.units;
    state.counters["structures"] = scene.structures;
    ReportShares(state, times);
    state.counters["vs_entity_walk"] = (times.total / rounds) / walk;
    state.counters["ms"] = times.total / rounds * 1000.0;
    const double perEntity = times.total / rounds / static_cast<double>(scene.units + scene.structures);
    if (lastRound.n * 10 == n && lastRound.perEntity > 0)
        state.counters["vs_tenth_size"] = perEntity / lastRound.perEntity;
    lastRound = RoundResult{n, perEntity};
}

BENCHMARK(BM_Round)->Name("Round/MainLoopPass")->Arg(100)->Arg(1000)->Arg(10000)->Iterations(5)->Unit(
    benchmark::kMillisecond);

/// The main thread's attack-phase time per shot of the last Round/DenseCombat run, and its size.
struct DenseCombatResult {
    std::uint32_t entities = 0;
    double perShot = 0;
};
DenseCombatResult lastDenseCombat;

/// Dense combat: n entities (half armed units, half stores) packed on a cap of the planet, every
/// unit with a shot and a move, in a fresh world each iteration. "main_ms_per_shot" is the main
/// thread's time in the attack phase per shot; at twice the entities it should stay near the
/// same: "vs_half_size" is that time over the one of the run at half the entities before it.
void BM_DenseCombat(benchmark::State& state)
{
    const auto n = static_cast<std::uint32_t>(state.range(0));
    InstantClock clock;
    TimedServices services;
    RoundTimes times;
    double shots = 0;
    Scene scene;
    Prepare();
    const std::vector<std::uint32_t> cap = CapCells();
    for (auto _ : state) {
        state.PauseTiming();
        Bench::Quietly([&] { scene = Build(n / 2, cap); });
        Bench::Quietly(GiveOrders);
        shots += static_cast<double>(scene.units);
        state.ResumeTiming();
        Server::MainLoop loop(clock, services);
        PlayRound(loop, services, times);
    }
    state.counters["units"] = scene.units;
    state.counters["structures"] = scene.structures;
    ReportShares(state, times);
    const double perShot = shots > 0 ? times.attack * 1000.0 / shots : 0;
    state.counters["main_ms_per_shot"] = perShot;
    state.counters["pass_s"] = times.total / static_cast<double>(state.iterations());
    if (lastDenseCombat.entities * 2 == n && lastDenseCombat.perShot > 0)
        state.counters["vs_half_size"] = perShot / lastDenseCombat.perShot;
    lastDenseCombat = DenseCombatResult{n, perShot};
}

BENCHMARK(BM_DenseCombat)->Name("Round/DenseCombat")->Arg(2800)->Arg(5600)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace
