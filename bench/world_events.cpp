// World-event distribution speed: 16 and 64 scripted clients on loopback, each playing a faction
// that sees everything, and one round of 1000 motions, 200 attacks (turret turn and shot) and 100
// explosions through the server's hooks, inside one wake batch as in a main-loop pass: the time
// in the hooks (and the batch's wakes) per round and the bytes queued, against serialising the
// same messages once each (the best of several warm runs, some before the first round and some
// before each: one run is some 50 microseconds, a single cold one measured its first use more
// than its work, and runs only before the first round met the machine as the previous
// benchmark's threads left it).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>
#include <algorithm>

#include "bench/elapsed.h"
#include "bench/flatWorld.h"
#include "server/session/sessionService.h"
#include "server/sessionState/networkState.h"
#include "server/rules/worldEvents.h"
#include "server/settings/startupState.h"
#include "include/net/server.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "shared/objects/assembly.h"
#include "shared/objects/sightRules.h"
#include "shared/objects/vehicle.h"
#include "shared/rules/sight.h"
#include "shared/rules/sphereVolume.h"
#include "tests/support/session/scriptedClient.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int clientCount = 64;
constexpr int motions = 1000;
constexpr int attacks = 200;
constexpr int explosions = 100;
constexpr int units = 100;
constexpr int onceRuns = 20; ///< warm runs of the serialisation the counter compares with
constexpr int onceRunsPerRound = 5; ///< more of them before each timed round

using Bench::Seconds;

/// Every faction sees every entity.
struct SeeEverything : Rules::ServerSight {
    bool IsVisibleAt(const Objects::Faction&, const std::shared_ptr<Objects::WorldEntity>&, float) override
    {
        return true;
    }
};

/// Counts what is queued, then queues it on the peer's writer (a shared frame by reference); for
/// the untimed first round, which tells how much each client gets.
struct CountingOutlet : Game::PeerOutlet {
    void Deliver(TCP::Peer& peer, std::uint32_t channel, const unsigned char* bytes, std::uint64_t size) override
    {
        queued += size + 8; // with the package header
        ++messages;
        PeerOutlet::Deliver(peer, channel, bytes, size);
    }
    void DeliverFrame(TCP::Peer& peer, std::uint32_t, const TCP::SharedFrame& frame) override
    {
        queued += frame.size;
        ++messages;
        Game::WriteFrame(peer, frame);
    }
    std::uint64_t queued = 0;
    std::uint64_t messages = 0;
};

Math::TVec3<float> CellCentre(std::uint32_t cell)
{
    return Grid::Setup<5>::grid.GetCell(cell).position * (40.0f + 0.7f * 1.0f);
}

/// The session with its scripted clients, each joined to a faction of its own.
struct Round {
    std::vector<std::unique_ptr<SessionTest::ScriptedClient>> clients;
    /// The scripted client at the other end of the session's i-th peer (the server lists its
    /// peers in an order of its own).
    std::vector<SessionTest::ScriptedClient*> clientOfPeer;
    std::vector<std::shared_ptr<Objects::Faction>> factions;
    std::vector<std::shared_ptr<Objects::Vehicle>> shooters;

    Round()
    {
        Bench::MakeFlatWorld();
        Bench::Quietly([&] {
            Objects::Faction::CreateNexus();
            Objects::Faction::nexus->CreateSight();
            for (int i = 0; i < clientCount; ++i) {
                factions.push_back(Objects::Faction::CreateServerFaction(TUniqueID{}, "player"));
                Objects::factions.push_back(factions.back());
            }
        });
        Server::sessionPort = 0;
        Network::InstallChannels();
        Network::StartServer(Network::StartFailure::Logged);
        TCP::Server& server = Network::sessionServer();
        for (int i = 0; i < clientCount; ++i) {
            clients.push_back(std::make_unique<SessionTest::ScriptedClient>());
            clients.back()->Connect(Network::SessionBoundPort());
        }
        SessionTest::WaitUntil([&] { return server.CountClients() >= clientCount; }, 5000,
                               [&] { server.Resolve(); });
        server.clientMutex.BeginRead();
        for (std::uint64_t i = 0; i < server.clients.Count() && i < clientCount; ++i) {
            const std::shared_ptr<TCP::Peer>& peer = server.clients[i];
            clientOfPeer.push_back(FindReceiver(*peer));
            auto client = std::make_shared<Network::Client>();
            client->peer = peer;
            client->faction = factions[i];
            peer->attachment = client;
            peer->userLevel.store(2);
            Network::Clients().push_back(client);
            Network::clientByFaction().Set(factions[i], client);
        }
        server.clientMutex.EndRead();
        for (int u = 0; u < units; ++u) {
            auto v = Objects::AssembleVehicle(factions[u % clientCount], TUniqueID{},
                                              GridSetup<5>::CellIdI{static_cast<std::uint32_t>(2000 + u * 50), 1},
                                              "Heavy Base", "Cannon");
            TUniqueID::Generate(v->id);
            shooters.push_back(v);
        }
        // Every faction sees the voxels of every blast.
        for (int e = 0; e < explosions; ++e) {
            const Math::TVec3<float> c = CellCentre(shooters[e % units]->location.stackID);
            std::vector<Objects::FineVolumeStack> volume;
            Objects::GetSphereVolume(Objects::Sphere{c.x, c.y, c.z, 2.0f}, volume);
            for (const auto& f : factions)
                for (const auto& v : volume)
                    for (std::int32_t l = v.fromLayer; l < v.toLayer && l < 32; ++l)
                        f->sight->visibility.stacks[v.stack].entries[l].count = 1;
        }
    }

    /// The scripted client a signal sent to peer reaches (cleared again), or null.
    SessionTest::ScriptedClient* FindReceiver(TCP::Peer& peer)
    {
        peer.SendSignal(Protocol::Signal::keepAliveAnswer);
        SessionTest::ScriptedClient* found = nullptr;
        SessionTest::WaitUntil([&] {
            for (const auto& c : clients)
                if (c->MessageCount() != 0)
                    found = c.get();
            return found != nullptr;
        }, 5000);
        if (found)
            found->Clear();
        return found;
    }

    /// One round through the hooks.
    void Play(Game::WorldEventDistributor& hooks)
    {
        for (int m = 0; m < motions; ++m) {
            const auto& v = shooters[m % units];
            hooks.SignalMotion(v, v->location, v->location, 0.01f * static_cast<float>(m), 0.5f);
        }
        for (int a = 0; a < attacks; ++a) {
            const auto& v = shooters[a % units];
            Objects::AttackDescription attack{v, CellCentre(v->location.stackID), 1.0f, 0.3f, false};
            hooks.SignalTurretRotation(v, Math::TVec3<float>{0, 0, 1}, 0.5f);
            hooks.SignalAttack(attack);
        }
        for (int e = 0; e < explosions; ++e) {
            const auto& v = shooters[e % units];
            Objects::AttackDescription attack{v, CellCentre(v->location.stackID), 1.0f, 0.3f, false};
            hooks.SignalExplosion(attack, attack.target, 2.0f, true, false, 2.0f);
        }
    }

    /// The same messages, each serialised once.
    void SerialiseOnce(std::uint64_t& bytes)
    {
        std::vector<unsigned char> buffer(256);
        auto encode = [&](const SerializableObject& m) {
            const auto n = m.GetSerialSize(false);
            if (buffer.size() < n)
                buffer.resize(n);
            SerializeToMemory(m, buffer.data(), n, false, nullptr);
            bytes += n + 8;
        };
        for (int m = 0; m < motions; ++m) {
            Protocol::MobileEntityMotion motion;
            motion.id = shooters[m % units]->id;
            motion.duration = 0.5f;
            encode(motion);
        }
        for (int a = 0; a < attacks; ++a) {
            Protocol::EntityTurretRotation turn;
            turn.id = shooters[a % units]->id;
            encode(turn);
            Protocol::PreciseAttackTrajectory shot;
            shot.attacker = shooters[a % units]->id;
            encode(shot);
        }
        for (int e = 0; e < explosions; ++e) {
            Protocol::Explosion blast;
            blast.radius = 2.0f;
            encode(blast);
        }
    }

    /// Waits (bounded) until the client of each of the session's first n peers got what was
    /// queued, then forgets it.
    void Drain(std::uint64_t perClient, std::size_t n)
    {
        for (std::size_t i = 0; i < n && i < clientOfPeer.size(); ++i) {
            SessionTest::ScriptedClient* client = clientOfPeer[i];
            if (!client)
                continue;
            SessionTest::WaitUntil([&] { return client->MessageCount() >= perClient; }, 5000);
            client->Clear();
        }
    }
};

void BM_RoundOfEvents(benchmark::State& state)
{
    Platform::SetEnvironmentValue(Platform::loopbackOnlyVariable, "1");
    static Round round;
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    // The session lists only the first n clients for this run, in both of its tables: a blast
    // finds its receivers through the faction-to-client table, and a client the list lacks got
    // blasts the drain did not wait for (and counted for the others, whose waits ran out).
    std::vector<std::shared_ptr<Network::Client>> all = Network::Clients();
    const std::size_t listed = std::min(n, all.size());
    Network::Clients().assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(listed));
    for (std::size_t i = listed; i < all.size(); ++i)
        Network::clientByFaction().Unset(all[i]->faction);
    SeeEverything sight;
    const Objects::ScopedSightRules sightScope(sight);
    CountingOutlet outlet;
    Game::WorldEventDistributor hooks;

    std::uint64_t onceBytes = 0;
    round.SerialiseOnce(onceBytes); // warms the serialisers up
    double onceSeconds = 1e30;
    auto serialiseOnce = [&](int runs) {
        for (int k = 0; k < runs; ++k) {
            onceBytes = 0;
            const auto onceStart = Clock::now();
            round.SerialiseOnce(onceBytes);
            onceSeconds = std::min(onceSeconds, Seconds(onceStart));
        }
    };
    serialiseOnce(onceRuns);

    // A round in one wake batch, as a main-loop pass: its seconds, then (untimed) the wait
    // until every listed client got its messages.
    std::uint64_t perClient = 0;
    auto playRound = [&] {
        const auto start = Clock::now();
        {
            TCP::WakeBatch pass;
            round.Play(hooks);
        }
        const double seconds = Seconds(start);
        round.Drain(perClient, n);
        return seconds;
    };
    // An untimed round first, as the serialisation's warm-up, through the counting outlet: the
    // first round of a process starts the wake relay's thread and grows the queues' and
    // batches' tables. The timed rounds go as a server's do, with no outlet installed.
    {
        const Game::ScopedPeerOutlet outletScope(outlet);
        {
            TCP::WakeBatch pass;
            round.Play(hooks);
        }
        perClient = outlet.messages / n;
        round.Drain(perClient, n);
    }
    playRound(); // and one on the timed rounds' path

    double total = 0.0;
    for (auto _ : state) {
        serialiseOnce(onceRunsPerRound); // beside each round, under the conditions it meets
        const double seconds = playRound();
        total += seconds;
        state.SetIterationTime(seconds);
    }
    Network::Clients() = all;
    for (std::size_t i = listed; i < all.size(); ++i)
        Network::clientByFaction().Set(all[i]->faction, all[i]);
    const double perRound = total / static_cast<double>(state.iterations());
    state.counters["bytes_queued"] = static_cast<double>(outlet.queued);
    state.counters["bytes_once"] = static_cast<double>(onceBytes);
    state.counters["vs_serialise_once"] = perRound / onceSeconds;
    state.counters["per_client_vs_serialise_once"] = perRound / static_cast<double>(n) / onceSeconds;
}
BENCHMARK(BM_RoundOfEvents)->Arg(16)->Arg(64)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
