// sessionService.cpp - the session service's life and the client bookkeeping (sessionService.h).
#include "server/session/sessionService.h"

#include <algorithm>

#include "include/except/fatal.h"
#include "include/net/server.h"
#include "server/settings/hooks.h"
#include "server/rules/baseValue.h"
#include "server/sessionState/empZones.h"
#include "server/rules/factionDeath.h"
#include "server/rules/phase.h"
#include "server/rules/stateBroadcast.h"
#include "server/journal/recorders.h"
#include "server/journal/round.h"
#include "server/session/receivers.h"
#include "server/sessionState/networkState.h"
#include "server/session/signals.h"
#include "server/settings/settings.h"
#include "server/settings/startupState.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/objects/mobileEntity.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/roundServices.h"
#include "shared/objects/ruleValues.h"
#include "shared/objects/worldEntity.h"
#include "shared/objects/worldValues.h"
#include "shared/protocol/channels.h"
#include "shared/rules/kelmiteIntegrity.h"
#include "shared/sphereGrid/world_data.h"

namespace Network {

namespace {

using Logging::Severity;

// Written only when StartServer opens the service and not cleared when it stops, so
// SessionBoundPort keeps reporting the last port after a suspend or close.
std::uint16_t boundPort = 0;

// Compares pointers, not contents, and does nothing when the item is absent, so callers need not
// know whether a client is a spectator. The item must not refer to an element of the same list,
// since remove shifts the elements while still comparing against it.
template <class T> void Erase(std::vector<std::shared_ptr<T>>& list, const std::shared_ptr<T>& item)
{
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

/// The faction's going offline: journal record, table entry, online flag and the notice on the
/// faction-offline channel to the playing peers (invariant 1).
/// With journal off (a kick) the round journal keeps no record of it; the count of Kelmite
/// factions online follows either way.
void TakeFactionOffline(const std::shared_ptr<Client>& client, bool journal = true)
{
    const std::shared_ptr<Objects::Faction> faction = client->faction;
    // Spectators and clients that have not yet joined a faction have nothing to take offline. The
    // client keeps its faction pointer afterwards, so a second call would journal and count the
    // departure again.
    if (!faction)
        return;
    if (journal)
        Journal::Round::LogFactionOnlineChange(faction, false);
    else
        Journal::Round::CountFactionOnlineChange(*faction, false);
    clientByFaction().Unset(faction);
    faction->online = false;
    // The notice needs a running service, which is why callers that stop the service must do this
    // first.
    if (SessionOnline())
        Protocol::Send::FactionOffline().Send(sessionServer(), Package::Native<TUniqueID>(faction->GetID()),
                                              Protocol::Level::player);
}

/// Forgets every client as DropClient does, then empties the lists and the table.
void ForgetClients()
{
    // A copy is needed because DropClient erases from Clients() and would invalidate an iteration
    // over the list itself.
    const std::vector<std::shared_ptr<Client>> leaving = Clients();
    for (const auto& client : leaving)
        DropClient(client);
    Clients().clear();
    Spectators().clear();
    ClearClientTable();
}

void StopAI()
{
    // The hook is optional, so it is tested before the call; the same holds for startAI in
    // RestartSession.
    if (Settings::GetValues().enableAI && Server::hooks().stopAI)
        Server::hooks().stopAI();
}

} // namespace

std::uint16_t SessionBoundPort()
{
    return boundPort;
}

// Calling this while the service already listens on the wanted port succeeds and leaves the
// connections alone. A changed port ends the running service first and then opens the new one.
bool StartServer(StartFailure onFailure)
{
    TCP::Server& server = sessionServer();
    if (server.IsOnline()) {
        if (server.Port() == Server::sessionPort)
            return true;
        server.EndService();
    }
    std::uint16_t bound = Server::sessionPort;
    // 64ull << 20 is 67,108,864 bytes for each connection.
    server.maximumQueuedBytes = clientQueueLimit;
    if (!server.StartService(Server::sessionPort, 0, false, &bound)) {
        const StringTemplate<char> text = StringTemplate<char>("Unable to start service in port ") +
            StringTemplate<char>(static_cast<unsigned>(Server::sessionPort)) + " (" + server.TakeError() +
            "). Chances are, a server is already running on that port.";
        if (onFailure == StartFailure::Fatal)
            QV_FATAL(text.c_str());
        Logging::Log({Severity::NonFatalError, 6}, text);
        return false;
    }
    // With a configured port of 0 the system picks one and StartService reports it through bound;
    // any other configured port is recorded as it stands.
    boundPort = Server::sessionPort ? Server::sessionPort : bound;
    // The destination is set only after a successful start, and both SuspendSession and
    // CloseSession reset it to null after ending the service.
    SetSessionDestination(&server);
    Logging::Log({Severity::Uncommon, 6},
                 StringTemplate<char>("Session server started on port ") + StringTemplate<char>(static_cast<unsigned>(boundPort)));
    return true;
}

void InstallChannels()
{
    // The flag makes later calls return at once, so channels and signals are registered a single
    // time even if the service is restarted. It is a plain bool, which relies on the main-thread
    // rule.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    Receiver::InstallReceivers();
    TCP::Server& server = sessionServer();
    // The fold installs the channels in tuple order, and auto& hands over the tuple's own objects,
    // the ones InstallReceivers has just given their handlers, rather than copies.
    std::apply([&](auto&... channel) { (server.InstallChannel(channel), ...); }, Receiver::channels());
    // The second argument is the lowest level a peer needs: round requests take a faction player,
    // while keepAlive must also work for a peer that has not greeted yet.
    server.InstallSignal(Protocol::Signal::requestNewRound, Protocol::Level::player);
    server.InstallSignal(Protocol::Signal::continueRound, Protocol::Level::player);
    server.InstallSignal(Protocol::Signal::keepAlive, Protocol::Level::connected);
    server.InstallSignal(Protocol::Signal::requestEverything, Protocol::Level::spectator);
    server.eventHandler = &Receiver::OnEvent;
    server.signalHandler = &Receiver::OnSignal;
    server.unhandledPackageHandler = &Receiver::OnUnhandledPackage;
    server.deserializationFailedHandler = &Receiver::OnDeserializationFailed;
    server.immediate.store(false);
}

bool HasActivePlayers()
{
    // The sizes are unsigned, so the min stops the subtraction from wrapping. With 1 client and 2
    // listed spectators the result is 1 - 1 = 0 instead of a huge number.
    const std::size_t n = Clients().size() - std::min(Clients().size(), Spectators().size());
    if (n > 1)
        return true;
    if (n == 0)
        return false;
    for (const auto& client : Clients())
        if (!client->spectator)
            return !(client->faction && client->faction == Objects::Faction::nexus);
    return true; // defence: a listed spectator without its flag counts as the one player
}

// The client leaves the lists before its faction goes offline. The peer's attachment is not
// touched here, so OnEvent releases it itself.
void DropClient(const std::shared_ptr<Client>& client)
{
    Erase(Clients(), client);
    Erase(Spectators(), client);
    TakeFactionOffline(client);
}

void Client::Kick(TCP::Peer& peer)
{
    PeerConnection connection(peer);
    Logging::Write({Severity::ClientFatal, 5}, "Invalid operation performed", &connection, nullptr);
    // A peer without a client, such as one that never greeted, skips the bookkeeping but is still
    // disconnected below. The local pointer keeps the client alive while the lists and the
    // attachment let go of it.
    if (const std::shared_ptr<Client> client = ClientOf(peer)) {
        Erase(Clients(), client);
        Erase(Spectators(), client);
        TakeFactionOffline(client, false);
        client->spectator = false;
    }
    peer.attachment.reset();
    peer.Disconnect();
}

bool CanControl(const std::shared_ptr<Client>& client, const Objects::WorldEntity& entity)
{
    // Testing for a faction first keeps a client without one from matching an entity without an
    // owner. This refusal writes no log line, unlike the one for an ended round.
    if (!client || !client->faction || client->faction != entity.owner)
        return false;
    if (client->roundRequested) {
        Logging::LogEntity({Severity::NonFatalError, 4}, &entity, "Unable to comply: You have ended your round");
        return false;
    }
    return true;
}

bool Client::CanControl(const TCP::Peer& peer, const Objects::WorldEntity& entity)
{
    const std::shared_ptr<Client> client = ClientOf(peer);
    // The Network:: qualifier is required, because inside this member function the plain name
    // would find Client::CanControl instead of the free function.
    return client && Network::CanControl(client, entity);
}

bool SuspendSession()
{
    if (!SessionOnline())
        return false;
    Logging::Log({Severity::Important, 0}, "Suspending session.");
    ForgetClients(); // while the service still runs, so the offline notices reach the players
    sessionServer().EndService();
    SetSessionDestination(nullptr);
    StopAI();
    return true;
}

bool CloseSession()
{
    // Read before EndService, which would make the answer false. A session that is not running
    // still gets the complete reset.
    const bool wasRunning = SessionOnline();
    Logging::Log({Severity::Important, 0}, wasRunning ? "Closing session." : "Flushing session data.");
    sessionServer().EndService();
    SetSessionDestination(nullptr);
    // The lists are emptied directly rather than through DropClient, so no departures are
    // journaled or announced; the online count is therefore set to zero by hand below.
    Clients().clear();
    Spectators().clear();
    ClearClientTable();
    Objects::GetRuleValues().doomsdayWeapons = RuntimeConfig::DoomsdayWeapons::Expose;
    ClearTokenTable();
    Journal::Round::kelmiteFactionsOnline = 0;
    Game::worldDeltaSent = false;
    Game::ResetEmpZones();
    Game::winningFaction.reset();
    Server::NewWorldID();
    Server::roundTimerPaused = true;
    // Zeroing this lets the running maximum in RestartSession start afresh for the new world.
    Objects::GetWorldValues().maxFactionCount = 0;
    StopAI();
    RuntimeConfig::round.store(RoundNumber{});
    RuntimeConfig::phase.store(RuntimeConfig::Phase::CommandPhase);
    Objects::FlushScene();
    Grid::ClearWorld();
    return wasRunning;
}

void RestartSession()
{
    Logging::Log({Severity::Important, 0}, "Restarting session.");
    Objects::ForEachFaction(&Evolver::CoreDetails::BeginFactionRound);
    sessionServer().FlushPendingEvents();
    // The result is ignored: if the port cannot be opened, the failure is logged and the remaining
    // steps still run with the service off.
    StartServer(StartFailure::Logged);
    if (Settings::GetValues().enableAI && Server::hooks().startAI && Objects::Faction::nexus)
        Server::hooks().startAI(Objects::Faction::nexus->accessToken);
    // A reference, so the maximum is stored back into the world values. It never falls here: with
    // 4 recorded, 3 live factions leave it at 4 and 5 raise it to 5. Expired entries in the
    // faction list are not counted.
    std::uint32_t& seen = Objects::GetWorldValues().maxFactionCount;
    std::uint32_t live = 0;
    for (const auto& f : Objects::factions)
        live += f.expired() ? 0 : 1;
    seen = std::max(seen, live);
    Objects::InstalledRoundServices().UpdateFactionFolders();
    Game::ComputeBaseValue();
    Objects::CheckMobileEntitySanity();
    Objects::VerifyGrid();
    Kelmites::VerifyGrid();
    for (const auto& faction : Kelmites::factions)
        if (faction)
            faction->VerifyIntegrity();
}

} // namespace Network
