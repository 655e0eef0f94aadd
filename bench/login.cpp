// Join speed: the whole join of an existing faction that owns 1000 structures and units, on
// loopback, against building the 41 terrain deltas of its view alone (the least a join sends);
// and the start-location search with 0, 10^3 and 10^4 entities in the world against the search
// in the empty world.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "bench/elapsed.h"
#include "bench/flatWorld.h"
#include "include/net/client.h"
#include "include/net/server.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "server/session/sessionService.h"
#include "server/sessionState/networkState.h"
#include "server/rules/nexus.h"
#include "server/session/login.h"
#include "server/session/receivers.h"
#include "server/settings/startupState.h"
#include "shared/objects/assembly.h"
#include "shared/objects/components.h"
#include "shared/objects/faction.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/structures.h"
#include "shared/protocol/family_delta.h"
#include "shared/rules/sight.h"
#include "shared/rules/world.h"
#include "shared/objects/sightRules.h"

namespace {

using Clock = std::chrono::steady_clock;
using Cell = GridSetup<5>::CellIdI;

using Bench::Seconds;

// Does its work once per process, before any entity or faction is made. What it installs stays for
// the later benchmarks; Clear doesn't undo it.
void Prepare()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    Bench::MakeFlatWorld();
    // Entities enter the world by the server's steps and the factions see by its rules.
    static Rules::ServerWorld world;
    // The installed objects are static because only their addresses are handed over, so they must
    // outlive this call.
    Objects::InstallWorld(&world);
    static Rules::ServerSight sight;
    Objects::InstallSightRules(&sight);
    Bench::Quietly([] {
        // The nexus has to exist first: its sight is created through the pointer that this call
        // sets.
        Objects::Faction::CreateNexus();
        Objects::Faction::nexus->CreateSight();
    });
}

/// n entities of owner spread over the planet: half Connectors, half terraformer vehicles.
void Populate(const std::shared_ptr<Objects::Faction>& owner, std::uint32_t n)
{
    Bench::Quietly([&] {
        for (std::uint32_t i = 0; i < n; ++i) {
            // The stride 7919 shares no factor with 10880, so the first 10880 entities get
            // different cells, scattered rather than in a row: i = 0, 1, 2 give 12, 7931, 4970.
            // Indices 0 to 11 are never used, and the highest is 10891. A larger n would start to
            // repeat cells.
            const Cell at{12 + (i * 7919u) % 10880u, 0};
            float t = 0.0f;
            // Even numbers become structures and odd ones vehicles, so 1000 entities are 500 of
            // each.
            if (i % 2 == 0) {
                auto s = std::static_pointer_cast<Objects::Structure>(
                    Objects::Connector::Prototype()->Instantiate(owner, at, 0.0f));
                Objects::InsertConstructed(s, t, false, true);
            } else {
                Objects::DeployNewVehicle(owner, at, &Objects::Component::GetCatalogue().terraformer, t);
            }
        }
    });
}

// Flushes the scene while the factions are still listed, then drops the list. It runs before a
// benchmark as well as after it, so that leftovers of an earlier one don't count.
void Clear()
{
    Bench::Quietly([] { Objects::FlushScene(); });
    Objects::factions.clear();
}

// Times a single search; DoNotOptimize keeps its result in use so the call isn't removed.
double StartSearchSeconds()
{
    const auto start = Clock::now();
    benchmark::DoNotOptimize(Game::FindStartLocation());
    return Seconds(start);
}

void BM_FindStartLocation(benchmark::State& state)
{
    Prepare();
    Clear();
    // Has to be taken between Clear and Populate. It is one search, while the loop averages five,
    // so the run with 0 entities shows how far the ratio strays from 1 by noise alone.
    const double baseline = StartSearchSeconds(); // the empty world
    auto owner = Objects::Faction::CreateServerFaction(TUniqueID{}, "owner");
    Objects::factions.push_back(owner);
    Populate(owner, static_cast<std::uint32_t>(state.range(0)));
    double total = 0.0;
    for (auto _ : state)
        total += StartSearchSeconds();
    state.counters["vs_empty_world"] = total / static_cast<double>(state.iterations()) / baseline;
    // Counted from the world's own lists, not from the argument, so it shows what was really
    // inserted.
    state.counters["entities"] = static_cast<double>(Objects::structures.size() + Objects::vehicles.size());
    Clear();
}
BENCHMARK(BM_FindStartLocation)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);

/// The 41 deltas of the faction's view built once.
double ViewDeltaSeconds(Objects::Faction& faction)
{
    // One delta object serves all 41 calls, so its setup is paid once.
    Protocol::WorldDelta delta;
    const auto start = Clock::now();
    // Families run from 0 to 40; the f == 40 argument is true for the last one only.
    for (std::uint8_t f = 0; f < 41; ++f)
        Protocol::BuildFamilyDelta(&faction.sight->visibility, faction.sight->knownWorld, delta, f, true, f == 40,
                                   Protocol::DeltaMode::Mirror);
    return Seconds(start);
}

// Calls the receiver directly on a really connected peer, so the time covers handling the request
// but not its trip over the socket. The connection is made once; only the join repeats.
void BM_JoinExistingFaction(benchmark::State& state)
{
    Prepare();
    Clear();
    // Set before the server starts, so that it is already in place when the service opens its
    // socket.
    Platform::SetEnvironmentValue(Platform::loopbackOnlyVariable, "1");
    Receiver::InstallReceivers();
    Network::InstallChannels();
    Server::sessionPort = 0;
    bool started = false;
    Bench::Quietly([&] { started = Network::StartServer(Network::StartFailure::Logged); });
    if (!started) {
        state.SkipWithError("no loopback service");
        return;
    }
    auto faction = Objects::Faction::CreateServerFaction(TUniqueID{}, "owner");
    Objects::factions.push_back(faction);
    // The token must be generated before the next line uses it as the table's key; the request
    // below carries the same token to name this faction.
    CryptographicID::Generate(faction->accessToken);
    Network::factionByToken().Set(faction->accessToken, faction);
    Populate(faction, 1000);

    TCP::Server& server = Network::sessionServer();
    TCP::Client client;
    client.Connect(StringTemplate<char>(("127.0.0.1:" + std::to_string(Network::SessionBoundPort())).c_str()));
    std::shared_ptr<TCP::Peer> peer;
    // Up to 2000 tries with a sleep of 1 ms each, so at least two seconds pass before it gives up.
    // The shared pointer copied under the read lock keeps the peer alive after the lock is
    // released.
    for (int i = 0; i < 2000 && !peer; ++i) {
        server.Resolve();
        server.clientMutex.BeginRead();
        if (server.clients.Count())
            peer = server.clients[0];
        server.clientMutex.EndRead();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!peer) {
        state.SkipWithError("no connection");
        return;
    }
    // Made by hand in place of the steps that come before the faction request: a record tied to
    // the peer, and level 1.
    auto record = std::make_shared<Network::Client>();
    record->peer = peer;
    record->userName = "owner";
    peer->attachment = record;
    peer->userLevel.store(1);
    Protocol::ClientFactionRequest request;
    request.request = Protocol::ClientFactionRequest::continueToken;
    request.token = faction->accessToken;

    // Measured after Populate, so the view includes what the 1000 entities see.
    const double baseline = ViewDeltaSeconds(*faction);
    double total = 0.0;
    for (auto _ : state) {
        const auto start = Clock::now();
        Receiver::ClientFaction(&request, peer.get());
        const double seconds = Seconds(start);
        total += seconds;
        // Only the receiver call is reported; with manual time the undoing below stays out.
        state.SetIterationTime(seconds);
        // Leave again for the next join, unmeasured.
        Network::Clients().clear();
        // Together with the lines around it this restores the state before the join: no clients
        // listed, the faction offline, the peer at level 1. Without it, later iterations would
        // start from a faction that is already joined.
        Network::ClearClientTable();
        faction->online = false;
        peer->userLevel.store(1);
    }
    state.counters["vs_view_deltas"] = total / static_cast<double>(state.iterations()) / baseline;
    // The client leaves before the service ends; the token table and the world are cleared last,
    // once nobody is connected.
    client.Disconnect();
    Bench::Quietly([&] { server.EndService(); });
    Network::SetSessionDestination(nullptr);
    Network::ClearTokenTable();
    Clear();
}
BENCHMARK(BM_JoinExistingFaction)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
