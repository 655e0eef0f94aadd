// session.cpp - fuzz target for the session's receivers, reached the way a client reaches them.
//
// Every receive channel decodes its payload for a peer at any user level and leaves the level
// check to the handler's channel, so each receiver (hello, faction request, the unit and
// structure orders, markers, chat, rename, Kelmite spawns and instructions, the signals) is
// reachable before a login. The input is one peer's session: its first byte picks who sends
// (bits 0-1 the user level: connected, greeted, a player of "ada" or of the Kelmite faction
// (bit 2), a spectator) and the phase (bits 3-4); the rest is a sequence of packages, each a
// channel byte (below the number of receive channels: that channel in table order; the next
// four: the four signals, which carry nothing more; any other value: that channel number) and,
// but for a signal, a 16-bit little-endian payload size and the payload.
//
// The packages reach the server's own session service through a peer whose socket hands them
// out in order (and drops all it is sent), on the peer's reader thread, with queued dispatch:
// the handlers run here, in the session server's Resolve, as on the server's main thread.
// Promises checked for every input: no crash or assertion, no exception reaches the dispatcher,
// and afterwards the object model and the Kelmite grid pass their checks. Every input starts
// from the same small world: flat ground, the Nexus, the player faction "ada" with two units, a
// plant, a mine and a store holding a unit, and a Kelmite faction with three units (the Nexus
// and the Kelmite faction are kept from input to input, their units made anew; the sights of the
// factions an input leaves behind serve the next input's, see fuzz_sight_pool.h; the Kelmite
// faction's known world gets back the columns an input changed, see fuzz_kept_store.h).
//
// With QV_FUZZ_SESSION_SEEDS set to a folder, the initialisation writes a seed per receiver into
// it (built from the message classes themselves, naming the world's entities) and the process
// ends; fuzz/corpus/session holds them.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_kept_store.h"
#include "fuzz/fuzz_pool.h"
#include "fuzz/fuzz_sight_pool.h"
#include "fuzz/scripted_socket.h"
#include "include/except/fatal.h"
#include "include/net/server.h"
#include "include/net/socket_access.h"
#include "platform/random.h"
#include "server/session/sessionService.h"
#include "server/sessionState/networkState.h"
#include "server/engine/evolver.h"
#include "server/sessionState/empZones.h"
#include "server/engine/roundServices.h"
#include "server/rules/worldEvents.h"
#include "server/journal/encoding.h"
#include "server/journal/round.h"
#include "server/services/logForward.h"
#include "server/sessionState/client.h"
#include "server/session/signals.h"
#include "server/settings/settings.h"
#include "server/settings/startupState.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/objects/components.h"
#include "shared/objects/faction.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/mobileEntity.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/roundServices.h"
#include "shared/objects/ruleValues.h"
#include "shared/objects/structures.h"
#include "shared/objects/vehicle.h"
#include "shared/objects/worldEvents.h"
#include "shared/objects/worldValues.h"
#include "shared/protocol/channels.h"
#include "shared/protocol/commands.h"
#include "shared/protocol/session_messages.h"
#include "shared/rules/kelmiteAtomicGrid.h"
#include "shared/rules/kelmiteIntegrity.h"
#include "shared/rules/serverRules.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/runtimeConfig/runtimeConfig.h"
#include "shared/sphereGrid/grid_access.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/startup.h"
#include "shared/sphereGrid/world_data.h"

namespace {

using Cell = GridSetup<5>::CellIdI;
using Phase = RuntimeConfig::Phase;
namespace R = Protocol::Receive;

constexpr std::uint32_t site = 5000; ///< the coarse cell the world is built around

/// The signals a client may send, after the receive channels in the channel byte's order.
constexpr std::uint32_t signalIds[] = {Protocol::Signal::keepAlive, Protocol::Signal::requestEverything,
                                       Protocol::Signal::requestNewRound, Protocol::Signal::continueRound};
constexpr Phase phases[] = {Phase::CommandPhase, Phase::KelmiteCommandPhase, Phase::MovementPhase,
                            Phase::AnimationPhase};

/// The receive channel ids in the order of the session's channel table.
const std::vector<std::uint32_t>& ChannelIds()
{
    static const std::vector<std::uint32_t> ids = [] {
        std::vector<std::uint32_t> out;
        std::apply([&](const auto&... channel) { (out.push_back(channel.id), ...); }, Receiver::channels());
        return out;
    }();
    return ids;
}

void Quiet(const char*) {}

/// Ids and random draws repeat from input to input, so a finding replays.
std::uint64_t randomState = 0;
ssize_t RepeatableBytes(void* buffer, std::size_t size, unsigned int)
{
    auto* out = static_cast<unsigned char*>(buffer);
    for (std::size_t i = 0; i < size; ++i) {
        randomState = randomState * 6364136223846793005ull + 1442695040888963407ull;
        out[i] = static_cast<unsigned char>(randomState >> 56);
    }
    return static_cast<ssize_t>(size);
}

/// An id the seeds can name: the byte k, then zeros.
TUniqueID FixedID(unsigned char k)
{
    TUniqueID id{};
    id.bytes[0] = 0xF0;
    id.bytes[1] = k;
    return id;
}

Cell Near(std::uint32_t k)
{
    return Cell{Grid::Setup<5>::grid.cells[site].neighbors.cell[k], 0};
}

FuzzSightPool& Pool()
{
    static FuzzSightPool pool;
    return pool;
}

/// The world every input starts from; the factions are held here (the lists hold them weakly).
struct World {
    Grid::WorldData ground;
    std::shared_ptr<Objects::Faction> ada;
    std::shared_ptr<Kelmites::Faction> kelmites;
    FuzzKeptStore kelmitesKnew; ///< the Kelmite faction's known world as its creation made it
    std::vector<std::shared_ptr<Objects::WorldEntity>> entities;

    static Objects::Component::Catalogue& Parts() { return Objects::Component::GetCatalogue(); }

    std::shared_ptr<Objects::Vehicle> Vehicle(const Cell& at, unsigned char k)
    {
        auto v = std::make_shared<Objects::Vehicle>(ada, at, &Parts().heavyBase, &Parts().terraformer);
        v->id = FixedID(k);
        v->health = v->GetMaxHealth();
        return v;
    }
    void Insert(const std::shared_ptr<Objects::MobileEntity>& v)
    {
        float t = 0.0f;
        Objects::InsertConstructed(v, t, false, true);
        entities.push_back(v);
    }
    std::shared_ptr<Objects::Structure> Structure(const std::shared_ptr<Objects::Structure>& prototype, const Cell& at,
                                                  unsigned char k)
    {
        auto s = std::static_pointer_cast<Objects::Structure>(prototype->Instantiate(ada, at, 0.0f));
        s->id = FixedID(k);
        float t = 0.0f;
        Objects::InsertConstructed(s, t, true, true);
        entities.push_back(s);
        return s;
    }

    /// The Kelmite faction without units, its voxels left to the ground copy.
    void EmptyKelmites()
    {
        for (const Kelmites::Kelmite& k : kelmites->kelmites)
            if (kelmites->kelmiteMap.Query(k.Cell()))
                kelmites->kelmiteMap.Unset(k.Cell());
        kelmites->kelmites.Clear();
    }

    // The Nexus and the Kelmite faction live for the whole run and only their units are made
    // anew: a faction's sight is megabytes, and allocating three per input would cost most of
    // the time of an input under the sanitizers. The player faction is made anew every time.
    void Reset()
    {
        entities.clear();
        if (kelmites)
            EmptyKelmites();
        // The sights of the factions this input leaves behind serve the next ones: the flush's
        // new Nexus faction, "ada" and any faction a login makes (see fuzz_sight_pool.h).
        if (Objects::Faction::nexus)
            Pool().TakeFrom(*Objects::Faction::nexus);
        for (const std::weak_ptr<Objects::Faction>& listed : Objects::factions)
            if (const std::shared_ptr<Objects::Faction> f = listed.lock(); f && f != kelmites)
                Pool().TakeFrom(*f);
        ada.reset();
        Objects::FlushScene();
        Kelmites::EndAtomicPhase();
        Journal::Round::ClearRound();
        Journal::Round::kelmiteFactionsOnline = 0;
        Network::Clients().clear();
        Network::Spectators().clear();
        Network::ClearClientTable();
        Network::ClearTokenTable();
        Server::ResetStartupState();
        Settings::GetValues() = Settings::Values{};
        Objects::GetRuleValues() = Objects::RuleValues{};
        Objects::GetWorldValues().maxFactionCount = 0;
        RuntimeConfig::round.store(RoundNumber{1, 0});
        Game::ResetEmpZones();
        randomState = 0x5E55;
        Grid::world.CopyFrom(ground);
        Grid::discovery.CopyFrom(ground);
        for (auto& family : Grid::Setup<6>::families)
            family.deltaPending = 0;

        if (!Objects::Faction::nexus)
            Objects::Faction::CreateNexus();
        Pool().Equip(*Objects::Faction::nexus);
        Objects::Faction::nexus->online = false;
        ada = std::make_shared<Objects::Faction>(FixedID(1), "ada"); // the server's factory, from the pool
        Pool().Equip(*ada);
        Objects::factions.push_back(ada);
        ada->sight->knownWorld.CopyFrom(Grid::world);
        Insert(Vehicle(Near(0), 0x10));
        Insert(Vehicle(Near(1), 0x11));
        Structure(Objects::VehiclePlant::Prototype(), Cell{site, 0}, 0x20);
        Structure(Objects::Mine::Prototype(), Near(2), 0x21);
        const auto store = std::static_pointer_cast<Objects::VehicleStore>(
            Structure(Objects::VehicleStore::Prototype(), Near(3), 0x22));
        const auto kept = Vehicle(Near(4), 0x12);
        float t = 0.0f;
        QV_FUZZ_CHECK(store->TryStore(kept, t));
        entities.push_back(kept);

        if (!kelmites) {
            kelmites = Kelmites::Faction::CreateInFreeSlot();
            QV_FUZZ_CHECK(kelmites != nullptr);
            kelmitesKnew.Keep(kelmites->sight->knownWorld);
        } else {
            Kelmites::factionSlots[kelmites->gridID] = kelmites;
            Kelmites::factions.push_back(kelmites);
            Objects::factions.push_back(kelmites);
            kelmitesKnew.PutBack(kelmites->sight->knownWorld); // the columns the input before changed
            kelmites->sight->visibility.Clear(); // its units are made anew, and their sight with them
            kelmites->online = false;
        }
        const std::uint32_t fine = Grid::Setup<5>::grid.cells[Near(5).stackID].higherEquivalent;
        for (std::uint32_t k = 0; k < 3; ++k)
            kelmites->CreateSingleKelmite(GridSetup<6>::CellIdU{fine, Grid::CellStack::HalfRange + k}, 0.0f);
        Objects::compoundsOutdated = false;
    }
};

World& TheWorld()
{
    static World world;
    return world;
}

/// The framed packages of the input after its first byte.
std::shared_ptr<std::vector<std::uint8_t>> Packages(const std::uint8_t* data, std::size_t size)
{
    auto out = std::make_shared<std::vector<std::uint8_t>>();
    const std::vector<std::uint32_t>& ids = ChannelIds();
    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t selector = data[at++];
        std::uint32_t channel = selector;
        std::uint32_t length = 0;
        const std::uint8_t* payload = nullptr;
        if (selector < ids.size()) {
            channel = ids[selector];
        } else if (selector < ids.size() + std::size(signalIds)) {
            channel = signalIds[selector - ids.size()];
        }
        if (selector >= ids.size() && selector < ids.size() + std::size(signalIds)) {
            // a signal: nothing follows its channel
        } else {
            if (size - at < 2)
                break;
            length = static_cast<std::uint32_t>(data[at] | (data[at + 1] << 8));
            at += 2;
            length = std::min<std::uint32_t>(length, static_cast<std::uint32_t>(size - at));
            payload = data + at;
            at += length;
        }
        std::uint8_t header[8];
        TCP::EncodeHeader(header, channel, length);
        out->insert(out->end(), header, header + 8);
        if (length)
            out->insert(out->end(), payload, payload + length);
    }
    return out;
}

/// A peer of the session server, connected as the accept loop connects one, that reads script.
std::shared_ptr<TCP::Peer> Connect(const std::shared_ptr<const std::vector<std::uint8_t>>& script)
{
    return FuzzSupport::ScriptedPeer(Network::sessionServer(), script);
}

/// Joins peer as who the first byte names (nothing beyond the level for levels 0 and 1).
void Join(TCP::Peer& peer, std::uint8_t who, World& world)
{
    const std::uint32_t level = who & 3u;
    peer.userLevel.store(level);
    if (level < Protocol::Level::player)
        return;
    auto client = std::make_shared<Network::Client>();
    client->peer = peer.GetShared().weak;
    client->spectator = level == Protocol::Level::spectator;
    if (!client->spectator)
        client->faction = (who & 4u) ? std::shared_ptr<Objects::Faction>(world.kelmites) : world.ada;
    client->userName = client->faction ? client->faction->GetName() : StringTemplate<char>("watcher");
    peer.attachment = client;
    Network::Clients().push_back(client);
    if (client->spectator) {
        Network::Spectators().push_back(client);
    } else {
        Network::clientByFaction().Set(client->faction, client);
        client->faction->online = true;
        if (client->faction->IsKelmiteFaction())
            ++Journal::Round::kelmiteFactionsOnline;
    }
}

/// Runs what the dispatcher queued until the peer's reader has ended and nothing is left.
void Drain(TCP::Peer& peer)
{
    TCP::Server& server = Network::sessionServer();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int pass = 0;; ++pass) {
        const bool finished = peer.IsFinished();
        server.Resolve();
        if (finished && server.QueuedCount() == 0)
            return;
        QV_FUZZ_CHECK(std::chrono::steady_clock::now() < deadline);
        if (pass > 16)
            std::this_thread::yield();
    }
}

void CheckWorld(World& world)
{
    QV_FUZZ_CHECK(std::string(Objects::FindMobileEntityInconsistency().c_str()).empty());
    Objects::VerifyGrid(); // fatal on an entity missing from its grid
    Kelmites::VerifyGrid();
    for (const std::shared_ptr<Kelmites::Faction>& f : Kelmites::factions)
        if (f) {
            f->VerifyIntegrity();
            QV_FUZZ_CHECK(f->kelmites.Count() == f->kelmiteMap.Count());
        }
    (void)world;
}

// ---------------------------------------------------------------- seeds

/// One seed: who sends, then packages (channel table index or signal, payload).
struct Seed {
    std::vector<std::uint8_t> bytes;

    explicit Seed(std::uint8_t who) : bytes{who} {}
    template <class Channel> Seed& Send(const SerializableObject& message)
    {
        const std::vector<std::uint32_t>& ids = ChannelIds();
        const auto at = std::find(ids.begin(), ids.end(), Channel::id);
        bytes.push_back(static_cast<std::uint8_t>(at - ids.begin()));
        std::vector<std::uint8_t> payload(message.GetSerialSize(false));
        ISerializable::serial_size_t n = 0;
        if (!payload.empty())
            QV_FUZZ_CHECK(SerializeToMemory(message, payload.data(), static_cast<std::uint32_t>(payload.size()), false, &n));
        bytes.push_back(static_cast<std::uint8_t>(n & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(n >> 8));
        bytes.insert(bytes.end(), payload.begin(), payload.begin() + n);
        return *this;
    }
    Seed& Signal(std::uint32_t signal)
    {
        const auto at = std::find(std::begin(signalIds), std::end(signalIds), signal);
        bytes.push_back(static_cast<std::uint8_t>(ChannelIds().size() + static_cast<std::size_t>(at - std::begin(signalIds))));
        return *this;
    }
};

template <class T> Package::Native<T> Native(const T& value)
{
    Package::Native<T> out;
    out.value = value;
    return out;
}

template <std::uint64_t N> Package::NetString<N> Text(const char* text)
{
    return Package::NetString<N>(text);
}

void WriteSeeds(const std::string& folder)
{
    constexpr std::uint8_t connected = 0, greeted = 1, player = 2, kelmitePlayer = 6, spectator = 3;
    const TUniqueID unit = FixedID(0x10), other = FixedID(0x11), stored = FixedID(0x12);
    const TUniqueID plant = FixedID(0x20), mine = FixedID(0x21), store = FixedID(0x22);
    std::vector<std::pair<std::string, Seed>> seeds;
    const auto add = [&](const char* name, const Seed& seed) { seeds.emplace_back(name, seed); };

    Protocol::ClientFactionRequest regular, kelmite, watch;
    regular.request.value = Protocol::ClientFactionRequest::regular;
    kelmite.request.value = Protocol::ClientFactionRequest::kelmite;
    watch.request.value = Protocol::ClientFactionRequest::spectator;
    add("login-regular", Seed(connected).Send<R::Hello>(Text<32>("fuzzer")).Send<R::ClientFaction>(regular));
    add("login-kelmite", Seed(connected).Send<R::Hello>(Text<32>("swarm")).Send<R::ClientFaction>(kelmite));
    add("login-watcher", Seed(greeted).Send<R::ClientFaction>(watch).Signal(Protocol::Signal::requestEverything));
    add("orders-before-login", Seed(connected).Send<R::DropAllTasks>(Native(unit)).Signal(Protocol::Signal::keepAlive));

    Protocol::EntityDirectCommand direct;
    direct.id.value = unit;
    direct.mode.value = 0;
    direct.cells.SetSize(2);
    direct.cells[0] = Cell{Near(0).stackID, 0};
    direct.cells[1] = Near(5);
    Protocol::EntityDirectCommand attack = direct;
    attack.mode.value = 8;
    attack.flags.value = 1;
    Protocol::StandardJob job;
    job.id.value = other;
    job.job.value = static_cast<Protocol::ConstName>(4);
    Protocol::TerrainMod terrain;
    terrain.id.value = unit;
    terrain.mode.value = 3;
    terrain.cells.SetSize(1);
    terrain.cells[0] = GridSetup<6>::CellIdI{Grid::Setup<5>::grid.cells[Near(0).stackID].higherEquivalent, 0};
    Protocol::ConstructionBegin build;
    build.id.value = plant;
    build.parameters.SetSize(1);
    build.parameters[0] = static_cast<Protocol::ConstName>(1);
    Protocol::ConstructionAbort abort;
    abort.id.value = plant;
    Protocol::EnableStructure enable;
    enable.id.value = mine;
    enable.enable.value = false;
    Protocol::EntityStateUpdate automate;
    automate.id.value = unit;
    automate.value.value = true;
    Protocol::ChoiceIntersection choice;
    choice.id.value = store;
    add("unit-orders", Seed(player)
                           .Send<R::DirectEntity>(direct)
                           .Send<R::DirectEntity>(attack)
                           .Send<R::StandardJob>(job)
                           .Send<R::TerrainMod>(terrain)
                           .Send<R::Automate>(automate)
                           .Send<R::Sleep>(automate)
                           .Send<R::DropLastTask>(Native(unit))
                           .Send<R::DropAllTasks>(Native(other))
                           .Send<R::RemoveEntity>(Native(other)));
    add("structure-orders", Seed(player)
                                .Send<R::ConstructionBegin>(build)
                                .Send<R::ConstructionAbort>(abort)
                                .Send<R::EnableStructure>(enable)
                                .Send<R::RestoreCoreLink>(Native(mine))
                                .Send<R::ChoiceIntersection>(choice)
                                .Send<R::IgnoredFaction>(Native(stored)));
    Protocol::Marker marker;
    Protocol::TouchedMarker touched;
    touched.id.value = FixedID(0x30);
    add("markers", Seed(player)
                       .Send<R::CreateMarker>(marker)
                       .Send<R::TouchMarker>(touched)
                       .Send<R::DestroyMarker>(Native(touched.id.value)));
    add("chat-and-name", Seed(player)
                             .Send<R::ChatMessage>(Text<256>("hello everyone"))
                             .Send<R::ChangeMyName>(Text<32>("renamed"))
                             .Signal(Protocol::Signal::requestNewRound)
                             .Signal(Protocol::Signal::continueRound));
    const std::uint32_t fine = Grid::Setup<5>::grid.cells[Near(5).stackID].higherEquivalent;
    Protocol::KelmiteInstructions instructions;
    instructions.first.value = 0;
    instructions.instructions.SetSize(3);
    for (std::uint32_t k = 0; k < 3; ++k)
        instructions.instructions[k] = Kelmites::Kelmite::TCompactInstruction{static_cast<std::uint8_t>(k + 1), 0x1F, 4};
    add("kelmite-orders", Seed(kelmitePlayer)
                              .Send<R::SpawnKelmite>(Native(GridSetup<6>::CellIdU{fine + 1, Grid::CellStack::HalfRange}))
                              .Send<R::KelmiteInstructions>(instructions)
                              .Signal(Protocol::Signal::requestNewRound));
    add("watcher", Seed(spectator)
                         .Signal(Protocol::Signal::requestEverything)
                         .Send<R::ChatMessage>(Text<256>("watching"))
                         .Send<R::DirectEntity>(direct));

    for (const auto& [name, seed] : seeds) {
        std::ofstream out(folder + "/" + name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(seed.bytes.data()), static_cast<std::streamsize>(seed.bytes.size()));
        QV_FUZZ_CHECK(out.good());
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::RunPoolOnCaller();
    Logging::RedirectConsole(&Quiet);
    Logging::Stop(); // nothing prints the console queue here: its lines go nowhere instead of piling up
    Platform::OverrideGetRandom(&RepeatableBytes);
    FuzzSupport::TrapDispatcherExceptions();
    FuzzSupport::KeepTransportThreads();

    Server::InitStartupState();
    Evolver::RegisterEvolvers();
    Evolver::active = &Evolver::KelmiteInstance();
    Journal::Round::Begin(Evolver::active);
    Journal::RegisterEventTypes();
    Grid::Create0();
    Objects::InitStatics();
    Reflection::Setup();
    Server::SetLogBridgeOwner(); // this thread runs the handlers
    Logging::SetForwardHook(&Server::ForwardLogLine);
    static Game::ServerRoundServices roundServices;
    Objects::InstallRoundServices(&roundServices);
    Rules::InstallServerRules();
    static FuzzPooledSight pooledSight(Pool());
    Objects::InstallSightRules(&pooledSight);
    static Game::WorldEventDistributor worldEvents;
    Objects::InstallWorldEvents(&worldEvents);

    Network::InstallChannels();
    Network::SetSessionDestination(&Network::sessionServer());

    World& world = TheWorld();
    Grid::PrepareStores();
    for (std::uint32_t c = 0; c < Grid::fineCellCount; ++c)
        for (int k = 0; k < Grid::CellStack::Range; ++k)
            Grid::world[c][k] = Grid::CellStack::CompactCell{
                0, k < Grid::CellStack::HalfRange ? Grid::Content::Granite : Grid::Content::Clear, 0};
    world.ground.CopyFrom(Grid::world);
    world.Reset();

    if (const char* folder = std::getenv("QV_FUZZ_SESSION_SEEDS")) {
        WriteSeeds(folder);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    World& world = TheWorld();
    world.Reset();
    RuntimeConfig::phase.store(phases[(data[0] >> 3) & 3u]);

    const std::shared_ptr<std::vector<std::uint8_t>> script = Packages(data + 1, size - 1);
    const std::shared_ptr<TCP::Peer> peer = Connect(script);
    Join(*peer, data[0], world);
    TCP::Server& server = Network::sessionServer();
    // The connection's report is queued before its reader starts, so it is always handled first.
    server.HandleEvent(TCP::ConnectionEstablished, peer.get());
    peer->writer.Restart(peer->GetSocketAccess());
    peer->Start();
    Drain(*peer);
    // An orderly close ends every session: the server has let the peer go.
    QV_FUZZ_CHECK(server.GetSharedPointerOfClient(peer.get()) == nullptr);
    QV_FUZZ_CHECK(Network::ClientOf(*peer) == nullptr);
    CheckWorld(world);
    RuntimeConfig::phase.store(Phase::CommandPhase);
    return 0;
}
