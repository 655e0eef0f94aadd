// gameLink.cpp - the session link's set-up, main-loop step, reconnection, events and reset.
#include "client/components/network/gameLink.h"

#include <cstring>

#include "client/components/control/playerControl.h"
#include "client/mirror/mirrorWorld.h"
#include "client/mirror/visibilityCount.h"
#include "client/wireCheck.h"
#include "include/net/network.h"
#include "shared/objects/objectModel.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/runtimeConfig/runtimeConfig.h"
#include "shared/sphereGrid/emp_zone_mask.h"
#include "shared/sphereGrid/resource.h"
#include "shared/sphereGrid/world_data.h"

namespace Network {

namespace {

using Logging::Severity;

// The same number serves both directions: the player's name goes out on it and the hello result
// comes in on it.
constexpr std::uint32_t helloChannel = 7;
// Installed with a null handler, so its payloads are read and dropped without the Debug line that
// an empty hook gets.
constexpr std::uint32_t ignoredChannel = 52;
constexpr const char* aiName = "<NexusAI>";

} // namespace

GameLink::GameLink(Clock& clock, Discovery& discovery, std::atomic<bool>& quit)
    : clock(clock), discovery(discovery), quit(quit)
{
    // One reading starts these timers together, so none is due in the first Update. lastAttempt is
    // left at 0 here, because the first Reconnect call sets it.
    const std::uint64_t now = clock.Now();
    lastSilenceCheck = now;
    lastRebuild = now;
    lookingSince = now;
    lastLookingLine = now;
    lastReachable = now;
    lastParentCheck = now;
}

GameLink::~GameLink()
{
    // The reader must be gone before the channel objects it hands payloads to.
    connection.Disconnect();
}

// Tells two kinds of absence apart: a null pointer means the channel is meant to be dropped
// silently, while an empty std::function means a module has not filled in its hook, which is
// logged. The second test also keeps the call below from throwing std::bad_function_call.
template <class T> void GameLink::Receive(Handler<T>* handler, T& message, std::uint32_t number, const char* name)
{
    // Checked first, so a payload still queued when a session has ended cannot write old state
    // into the mirror that ResetSession emptied.
    if (!Client::WireCheck(!eventsLocked, "[!eventsLocked] evaluates to false"))
        return;
    if (!handler)
        return; // read and dropped
    if (!*handler) {
        Logging::Log({Severity::Debug, 0}, StringTemplate<char>("Dropped a message on channel ") +
                                               StringTemplate<char>(number) + ": " + name + " is not in place");
        return;
    }
    (*handler)(message);
}

// The channel captures the address of the hook, not a copy of it, so modules may fill in or
// replace a Receivers member after Setup. This and the captured this stay valid because the link
// cannot be copied or moved.
template <class T, std::uint32_t number> void GameLink::Install(Handler<T>* handler, const char* name)
{
    using Inbound = TCP::Channel<T, 0, number>;
    auto channel = std::make_unique<Inbound>(
        typename Inbound::ObjectHandler([this, handler, name](T* message) { Receive(handler, *message, number, name); }));
    connection.InstallChannel(*channel);
    // Keeps the channel alive for as long as the connection refers to it. Growing the vector moves
    // only the unique_ptr, so the object's address does not change. The vector is declared after
    // connection and is therefore destroyed before it, which is why the destructor disconnects
    // first.
    channels.push_back(std::move(channel));
}

bool GameLink::Setup(bool udpListen, const Platform::DatagramTarget& lanAt)
{
    using namespace Protocol;
    // Channels, callbacks and the network start-up are done on the first call only. A later call
    // skips to the LAN step, so it can open the socket without installing anything twice.
    if (!setUp) {
        setUp = true;
        Receivers& r = receivers;
        // 1.
        Install<PayloadOf<Send::ControlMessage>, 3>(&r.ControlMessage, "Network::Receiver::ControlMessage");
        Install<PayloadOf<Send::GameProgress>, 4>(&r.GameProgress, "Network::Receiver::GameProgress");
        Install<PayloadOf<Send::PhaseChange>, 5>(&r.PhaseChange, "Network::Receiver::PhaseChange");
        Install<PayloadOf<Send::HelloResult>, 7>(&r.OnHelloResponse, "Network::Receiver::OnHelloResponse");
        Install<PayloadOf<Send::FactionResponse>, 8>(&r.ClientFactionResponse,
                                                     "Network::Receiver::ClientFactionResponse");
        Install<PayloadOf<Send::FactionID>, 9>(&r.SetFactionID, "Network::Receiver::SetFactionID");
        Install<PayloadOf<Send::WorldDelta>, 13>(&r.OnWorldDelta, "Network::Receiver::OnWorldDelta");
        Install<PayloadOf<Send::Explosion>, 14>(&r.Explosion, "Network::Receiver::Explosion");
        Install<PayloadOf<Send::NewMobileEntity>, 15>(&r.OnNewMobileEntity, "Network::Receiver::OnNewMobileEntity");
        Install<PayloadOf<Send::MobileState>, 16>(&r.OnMobileState, "Network::Receiver::OnMobileState");
        Install<PayloadOf<Send::Motion>, 17>(&r.MobileEntityMotion, "Network::Receiver::MobileEntityMotion");
        Install<PayloadOf<Send::PreciseAttack>, 18>(&r.PreciseAttackTrajectory,
                                                    "Network::Receiver::PreciseAttackTrajectory");
        Install<PayloadOf<Send::VagueAttack>, 19>(&r.VagueAttackTrajectory, "Network::Receiver::VagueAttackTrajectory");
        Install<PayloadOf<Send::TurretRotation>, 20>(&r.EntityTurretRotation, "Network::Receiver::EntityTurretRotation");
        Install<PayloadOf<Send::ChangeEntityOwner>, 21>(&r.ChangeEntityOwner, "Network::Receiver::ChangeEntityOwner");
        Install<PayloadOf<Send::StructureConstruction>, 24>(&r.OnNewStructure, "Network::Receiver::OnNewStructure");
        Install<PayloadOf<Send::StructureState>, 25>(&r.OnStructureState, "Network::Receiver::OnStructureState");
        Install<PayloadOf<Send::DestroyEntity>, 26>(&r.DestroyEntity, "Network::Receiver::DestroyEntity");
        Install<PayloadOf<Send::ResourceUpdate>, 40>(&r.ResourceUpdate, "Network::Receiver::ResourceUpdate");
        Install<PayloadOf<Send::FactionMarkers>, 41>(&r.CreateMarker, "Network::Receiver::CreateMarker");
        Install<PayloadOf<Send::MarkerRefused>, 42>(&r.MarkerCreationFailedLimitReached,
                                                    "Network::Receiver::MarkerCreationFailedLimitReached");
        Install<Package::Native<TUniqueID>, 43>(&r.DestroyMarker, "Network::Receiver::DestroyMarker");
        Install<PayloadOf<Send::IdentifyUser>, 45>(&r.Identify, "Network::Receiver::Identify");
        Install<PayloadOf<Send::FactionOnline>, 47>(&r.FactionOnline, "Network::Receiver::FactionOnline");
        Install<PayloadOf<Send::FactionOffline>, 48>(&r.FactionOffline, "Network::Receiver::FactionOffline");
        Install<PayloadOf<Send::NewRoundRequested>, 49>(&r.FactionDoneThinking, "Network::Receiver::FactionDoneThinking");
        Install<PayloadOf<Send::NewRoundWithdrawn>, 50>(&r.FactionThinkingMore, "Network::Receiver::FactionThinkingMore");
        Install<PayloadOf<Send::EmpZones>, 51>(&r.EmpZoneMask, "Network::Receiver::EmpZoneMask");
        // With nullptr, Receive returns before it looks for a hook; the name is there only to fill
        // the parameter.
        Install<Package::Native<int>, ignoredChannel>(nullptr, "none");
        Install<PayloadOf<Send::UnitLimits>, 53>(&r.UnitLimits, "Network::Receiver::UnitLimits");
        Install<PayloadOf<Send::KelmiteChunk>, 55>(&r.KelmiteChunk, "Network::Receiver::KelmiteChunk");
        Install<PayloadOf<Send::KelmiteColours>, 57>(&r.KelmiteColors, "Network::Receiver::KelmiteColors");
        // All four arrive at OnSignal, which acts on joinComplete and returns at once for the
        // others.
        for (const std::uint32_t signal : {Signal::keepAliveAnswer, Signal::joinComplete, Signal::worldStreamBegin,
                                           Signal::worldStreamEnd})
            connection.InstallSignal(signal, Level::connected);
        // 2.
        connection.immediate.store(false);
        connection.maximumSafePackageSize = TCP::Connection::defaultMaximumSafePackageSize;
        // 3.
        connection.eventHandler = [this](std::uint32_t event, TCP::Peer*) { OnConnectionEvent(event); };
        connection.signalHandler = [this](std::uint32_t channel, TCP::Peer*) { OnSignal(channel); };
        // Both run on the reader thread: they only log.
        connection.unhandledPackageHandler = [](std::uint32_t channel, std::uint32_t size, TCP::Peer*) {
            Logging::Log({Severity::NonFatalError, 2}, StringTemplate<char>("Skipped a package of ") +
                                                           StringTemplate<char>(size) + " byte(s) on channel " +
                                                           StringTemplate<char>(channel) + ": nothing receives it");
        };
        connection.deserializationFailedHandler = [](std::uint32_t channel, TCP::Peer*) {
            Logging::Log({Severity::NonFatalError, 2}, StringTemplate<char>("Dropped a payload on channel ") +
                                                           StringTemplate<char>(channel) + " that could not be read");
        };
        // 4.
        TCP::InitNetwork();
    }
    // 5.
    if (udpListen)
        return discovery.OpenLan(lanAt);
    return true;
}

// Message handlers and connection events run inside Resolve, so the connection may come up or go
// down halfway through a step. That is why the later parts ask IsConnected again instead of
// keeping one answer from the top.
void GameLink::Update()
{
    // 1.
    if (!connection.IsConnected() && defaultServer.host.IsNotEmpty())
        Reconnect();
    // 2.
    connection.Resolve();
    // 3.
    if (discovery.LanOpen())
        discovery.ReadLan();
    // 4.
    if (clock.SecondsSince(lastSilenceCheck) > silenceCheckSeconds) {
        // Moved on even without a connection, so checks stay more than 2 s apart. A server that
        // falls silent is thus dropped after more than 10 s and at about 12 s at the latest, plus
        // the length of a main-loop step.
        lastSilenceCheck = clock.Now();
        if (connection.IsConnected()) {
            const std::uint64_t lastReceive = static_cast<std::uint64_t>(connection.lastReceiveTime.load());
            // Example: the last bytes of the old session came at second 400 and the new one was
            // established at second 460. At second 463 the silence is 3 s, not 63 s, so the new
            // session is kept.
            const double silent = clock.SecondsSince(lastReceive > establishedAt ? lastReceive : establishedAt);
            if (silent > silenceLimitSeconds) {
                Logging::Log({Severity::Uncommon, 0},
                             StringTemplate<char>("Server has not responded for ") +
                                 StringTemplate<char>(static_cast<float>(silent)) + "/" +
                                 StringTemplate<char>(static_cast<float>(silenceLimitSeconds)) +
                                 " second(s). Disconnecting");
                // Nothing is reset here. The ConnectionClosed event comes out of a later Resolve,
                // and OnConnectionEvent does the clean-up then.
                connection.Disconnect();
            } else {
                SignalServer(Protocol::Signal::keepAlive);
            }
        }
    }
    // 5.
    if (clock.SecondsSince(lastRebuild) > rebuildSeconds && !connection.IsConnected() && !connection.IsAttempting()) {
        // Set only when a rebuild happens, so after a session longer than half a second the list
        // is rebuilt in the first Update that finds the link idle. Reconnect ran earlier in this
        // step, so it sees the new list in the next one.
        lastRebuild = clock.Now();
        discovery.RebuildServerList();
    }
    // 6. A client that finds no server says so, and where it looks (invariant 6).
    if (!connection.IsConnected() && defaultServer.host.IsNotEmpty() &&
        clock.SecondsSince(lastLookingLine) >= lookingLineSeconds) {
        // Only this time moves on with the line; lookingSince stays, so the reported wait grows
        // from about 60 s to 120 s and so on.
        lastLookingLine = clock.Now();
        Logging::Log({Severity::Uncommon, 0},
                     StringTemplate<char>("Still looking for the server at ") + defaultServer.ToString() +
                         " (session port " + StringTemplate<char>(static_cast<unsigned>(defaultServer.port) + 1u) +
                         "): no session for " +
                         StringTemplate<char>(static_cast<unsigned long long>(clock.SecondsSince(lookingSince))) + " s");
    }
    // Comes last so that it judges the connection after Resolve and the server list after a
    // possible rebuild.
    GiveUpWithoutServer();
}

void GameLink::GiveUpWithoutServer()
{
    // The test of quit keeps the closing log line from being repeated while the main loop winds
    // down.
    if (!ai || defaultServer.host.IsEmpty() || quit.load())
        return;
    const std::uint64_t now = clock.Now();
    const StringTemplate<char> where =
        defaultServer.host + ":" + StringTemplate<char>(static_cast<unsigned>(defaultServer.port));
    // Stands before the connection test on purpose: an AI player whose parent has ended stops even
    // while its session is healthy.
    if (parent && clock.SecondsSince(lastParentCheck) >= parentCheckSeconds) {
        lastParentCheck = now;
        if (parent() != startParent) {
            Logging::Log({Severity::Uncommon, 0}, "The process that started this AI player (" +
                                                      StringTemplate<char>(startParent) +
                                                      ") has ended; the AI player ends");
            quit.store(true);
            return;
        }
    }
    // Being listed is enough to count as reachable, so an AI client whose attempts fail goes on as
    // long as discovery shows its server. If the server was last seen at second 100, the client
    // ends just after second 130.
    if (connection.IsConnected() || NamedServer()) {
        lastReachable = now;
        return;
    }
    if (clock.SecondsSince(lastReachable) > unreachableLimitSeconds) {
        Logging::Log({Severity::Uncommon, 0},
                     "The server at " + where + " has not been reachable for " +
                         StringTemplate<char>(static_cast<float>(unreachableLimitSeconds)) +
                         " second(s); the AI player ends");
        quit.store(true);
    }
}

// The result points into discovery's list, so use it before the list is rebuilt and do not store
// it. Null means that no compatible entry has the address.
const ServerInfo* GameLink::NamedServer() const
{
    for (const ServerInfo& entry : discovery.ServerList()) {
        if (!entry.compatible)
            continue;
        // Host texts are compared as written: "localhost" does not match an entry that lists
        // 127.0.0.1.
        for (const ServerInfo::Address& a : entry.addresses)
            if (a.port == defaultServer.port && a.host == defaultServer.host)
                return &entry;
    }
    return nullptr;
}

// Meant to be called over and over, as Update does while there is no session. The calls themselves
// are counted, and most of them just return false.
bool GameLink::Reconnect()
{
    // 1.
    if (connection.IsConnected() || connection.IsAttempting())
        return false;
    const std::uint64_t now = clock.Now();
    // 2.
    if (!reconnectCalled) {
        // Makes the first call count as an attempt, so the list has time to fill. Without it
        // lastAttempt would still be 0 and the spacing would be measured from the clock's zero.
        reconnectCalled = true;
        lastAttempt = now;
    }
    // 3.
    ++reconnectCalls;
    // Both limits must be met. With calls at seconds 0, 2, 4 and 6 the third comes too early (4 s)
    // and the fourth starts the attempt; with calls at 0, 4 and 8 the third does.
    if (reconnectCalls < attemptCalls || clock.SecondsSince(lastAttempt) < attemptSpacing)
        return false;
    // 4.
    const ServerInfo* chosen = NamedServer();
    // The count and the time are left alone, so once both limits are met the attempt starts on the
    // first call that finds the server listed.
    if (!chosen)
        return false;
    // 5.
    const ServerInfo::Address* fastest = nullptr;
    // NamedServer matched one of these addresses, so the loop runs at least once and fastest is
    // not null afterwards. The strict comparison keeps the earlier on a tie: pings of 40, 12 and
    // 12 choose the second. The address used may therefore differ from defaultServer's.
    for (const ServerInfo::Address& a : chosen->addresses)
        if (!fastest || a.ping < fastest->ping)
            fastest = &a;
    // 6.
    worldID = chosen->info.game.world.value;
    // 7.
    Connect(ServerAddress{fastest->host, fastest->port});
    lastAttempt = clock.Now();
    reconnectCalls = 0;
    // The shorter pause after a busy answer holds for one attempt; from here the normal spacing
    // applies again.
    attemptSpacing = attemptSpacingSeconds;
    return true;
}

void GameLink::Connect(const ServerAddress& address)
{
    // Clears the phase of the session before. Otherwise OnSignal could take an old command phase
    // for the new server's and hand control to the player too early.
    RuntimeConfig::phase.store(RuntimeConfig::Phase::Uninitialized);
    gameBegun = false;
    // The list and defaultServer hold the base port and the session service listens one above it,
    // so 20000 is dialled as 20001. The result arrives later as an event.
    connection.ConnectAsync(address.host + ":" + StringTemplate<char>(static_cast<unsigned>(address.port) + 1u));
}

void GameLink::OnConnectionEvent(std::uint32_t event)
{
    // A failed attempt is only logged: no session existed, so nothing is reset and an AI client
    // does not quit. Update keeps calling Reconnect.
    switch (event) {
    case TCP::ConnectionFailed: {
        Logging::Log({Severity::NonFatalError, 6}, "Connection attempt failed");
        // Taken now, so a later close does not report this attempt's reason as its own.
        const StringTemplate<char> reason = connection.TakeError();
        if (reason.IsNotEmpty())
            Logging::Log({Severity::Debug, 6}, reason);
        break;
    }
    case TCP::ConnectionEstablished:
        // Opened before the name is sent, so the answers to it find their handlers unlocked.
        eventsLocked = false;
        turnedAwayBusy = false;
        establishedAt = clock.Now();
        lastLookingLine = establishedAt;
        Logging::Log({Severity::Uncommon, 0}, StringTemplate<char>("Connection established to ") +
                                                  connection.GetAddress(true));
        if (ai)
            playerName = aiName;
        // Must go out before the login hook runs, since the AI's faction request follows the name.
        SendToServer(helloChannel, Package::NetString<32>(Package::sanitise, playerName));
        if (ai && hooks.logIn)
            hooks.logIn();
        break;
    case TCP::ConnectionClosed:
    case TCP::ConnectionLost: {
        StringTemplate<char> text = connection.TakeError();
        if (text.IsEmpty())
            text = event == TCP::ConnectionClosed ? "Connection closed" : "Connection lost";
        Logging::Log({Severity::Uncommon, 2}, text);
        lookingSince = lastLookingLine = clock.Now();
        // Runs before the quit decision below, so the state is cleared whether the client ends or
        // tries again.
        ResetSession();
        // ResetSession has already called this hook, so it must bear a call with nothing left to
        // shut down.
        if (hooks.shutdownLogicLink)
            hooks.shutdownLogicLink();
        if (ai && defaultServer.host.IsNotEmpty()) {
            // busySince spans several connections. With the first busy answer at second 100, a
            // close at second 180 leads to another try, while one at second 221 is past the 120 s
            // and quits.
            if (turnedAwayBusy && clock.SecondsSince(busySince) <= busyLimitSeconds) {
                // Invariant 6: the same program asks again once the round is resolved.
                lastAttempt = clock.Now();
                // The count starts again too, so the next attempt needs three more Reconnect calls
                // as well as the pause.
                reconnectCalls = 0;
                attemptSpacing = busyPauseSeconds;
                Logging::Log({Severity::Uncommon, 0},
                             StringTemplate<char>("Asking the server for the faction again in ") +
                                 StringTemplate<char>(static_cast<float>(busyPauseSeconds)) + " second(s)");
            } else {
                // Only an AI client ends with its session; a player's client stays and Update goes
                // on reconnecting.
                quit.store(true);
            }
        }
        // Belongs to the connection that just closed. busySince and busyAnswers are kept, because
        // they measure the whole run of busy answers.
        turnedAwayBusy = false;
        eventsLocked = true;
        break;
    }
    default:
        break;
    }
}

void GameLink::OnSignal(std::uint32_t channel)
{
    if (channel != Protocol::Signal::joinComplete)
        return;
    gameBegun = true;
    Logging::Log({Severity::Uncommon, 0}, "Game has begun");
    // The signal hands over control only in the two command phases; in any other phase it just
    // marks the game as begun.
    const RuntimeConfig::Phase phase = RuntimeConfig::phase.load();
    if (phase != RuntimeConfig::Phase::CommandPhase && phase != RuntimeConfig::Phase::KelmiteCommandPhase)
        return;
    // While an animation still runs, control is not handed over from here.
    if (Control::AllDone()) {
        Logging::Log({Severity::Debug, 0}, "Begin Game. Animation done. OnPlayerControlBegin");
        if (hooks.playerControlBegin)
            hooks.playerControlBegin();
    } else {
        Logging::Log({Severity::Debug, 0}, "Begin Game. Animation NOT done");
    }
}

void GameLink::ResetSession()
{
    // 1.
    if (hooks.shutdownLogicLink)
        hooks.shutdownLogicLink();
    // 2. and 5.: the mirror's flush empties the scene, the faction list with the own faction and
    // the markers, and makes the Nexus faction.
    Client::FlushMirror();
    // 3.
    if (hooks.clearGameProgress)
        hooks.clearGameProgress();
    // 4.
    if (hooks.clearRoundRequest)
        hooks.clearRoundRequest();
    // 5.
    session.haveID = false;
    // amKelmiteFaction is left out of this group because step 9 still reads it; clearing it here
    // would skip the terrain reset.
    session.amSpectator = false;
    session.faction = TUniqueID{};
    session.token = CryptographicID{};
    // 6.
    if (hooks.clearAnimation)
        hooks.clearAnimation();
    // 7. The Kelmite bytes stay.
    Grid::world.ResetContent();
    if (hooks.setVisibilityCounts)
        hooks.setVisibilityCounts(0);
    // Relies on coverage being an array member: if it became a pointer, sizeof would give the
    // pointer's size and most of the data would stay.
    for (Grid::Resource& resource : Grid::resources)
        std::memset(resource.coverage, 0, sizeof resource.coverage);
    // 8.
    Grid::voxelBelow.content = Grid::CellStack::CompactCell::Granite;
    Game::empZoneMask = 0xFFFF; // the complement of the mask 0: every zone free
    // 9.
    if (session.amKelmiteFaction && hooks.setLogicCoreTerrain)
        hooks.setLogicCoreTerrain(Grid::CellStack::CompactCell::Granite);
    session.amKelmiteFaction = false;
}

// Must be called while the connection that brought the answer is still up, because the close that
// follows reads turnedAwayBusy to choose between asking again and quitting.
void GameLink::OnFactionResponse(std::uint32_t word, RuntimeConfig::Phase phase)
{
    if (word != Protocol::ClientFactionResponse::none) {
        if (busyAnswers > 0)
            Logging::Log({Severity::Uncommon, 0},
                         StringTemplate<char>("Joined the faction after ") + StringTemplate<char>(busyAnswers) +
                             " answer(s) that the server was resolving a round, " +
                             StringTemplate<char>(static_cast<float>(clock.SecondsSince(busySince))) +
                             " second(s) after the first");
        // Cleared after the log line, which still needs both values. The next busy answer then
        // starts a new 120 s span.
        busySince = 0;
        busyAnswers = 0;
        return;
    }
    // A void answer in a phase that does take joins is a plain refusal. It leaves turnedAwayBusy
    // false, so the close after it ends an AI client.
    if (!ai || RuntimeConfig::JoinPhase(phase))
        return;
    turnedAwayBusy = true;
    // The post-increment makes only the first answer of a run set the time; later ones just raise
    // the count.
    if (busyAnswers++ == 0)
        busySince = clock.Now();
    Logging::Log({Severity::Uncommon, 0}, StringTemplate<char>("The server is resolving a round (") +
                                              RuntimeConfig::PhaseName(phase) +
                                              "): the login keeps its token and asks again");
}

// The caller passes the starting id instead of having it read here, so a parent that ended before
// this call is still noticed at the first check, a second later. An empty function turns the watch
// off.
void GameLink::WatchParent(std::int32_t start, std::function<std::int32_t()> current)
{
    startParent = start;
    parent = std::move(current);
    lastParentCheck = clock.Now();
}

// True means the object was handed to the connection, not that the server has it.
bool GameLink::SendToServer(std::uint32_t channel, const SerializableObject& object)
{
    return connection.IsConnected() && connection.SendObject(channel, object, 0);
}

bool GameLink::SignalServer(std::uint32_t channel)
{
    return connection.IsConnected() && connection.SendSignal(channel);
}

void GameLink::Disconnect()
{
    connection.Disconnect();
}

} // namespace Network
