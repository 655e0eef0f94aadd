// login.cpp - hello and faction join.
#include "server/session/login.h"

#include <algorithm>

#include "include/net/server.h"
#include "server/sessionState/networkState.h"
#include "server/sessionState/empZones.h"
#include "server/rules/nexus.h"
#include "server/rules/phase.h"
#include "server/journal/recorders.h"
#include "server/session/initialState.h"
#include "server/session/kelmiteChunks.h"
#include "server/settings/settings.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/objects/mobileEntity.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/roundServices.h"
#include "shared/objects/structure.h"
#include "shared/objects/worldValues.h"
#include "shared/protocol/channels.h"
#include "shared/protocol/describe.h"
#include "shared/protocol/family_delta.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/runtimeConfig/runtimeConfig.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/resource.h"

namespace Receiver {

namespace {

using Logging::Severity;
using Network::Client;
using RuntimeConfig::Phase;
using Request = Protocol::ClientFactionRequest;
using Response = Protocol::ClientFactionResponse;

// Size of the delta array of a player's join and bound of its send loop; the two must stay equal.
constexpr unsigned loginFamilyCount = 41;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// An empty text counts as blank too, because the loop finds nothing to object to.
bool OnlyBlanks(const StringTemplate<char>& text)
{
    for (std::uint64_t i = 0; i < text.Length(); ++i)
        if (!IsBlank(text.c_str()[i]))
            return false;
    return true;
}

// Reply to a hello, for success and refusal alike; the text goes through the sanitising
// constructor because it has to become a NetString<256>.
void Answer(TCP::Peer& peer, bool success, const StringTemplate<char>& text)
{
    Protocol::Result result;
    result.success = success;
    result.text = Package::NetString<256>(Package::sanitise, text);
    Protocol::Send::HelloResult().Send(peer, result);
}

// Reads the level at the moment of the call, so a caller that reports a new level must set it
// first.
StringTemplate<char> Level(const TCP::Peer& peer)
{
    return StringTemplate<char>(static_cast<unsigned>(peer.userLevel.load()));
}

// Removes each occurrence of the pointer and leaves the list alone when it is absent, so callers
// need not test membership first.
template <class T> void Erase(std::vector<std::shared_ptr<T>>& list, const std::shared_ptr<T>& item)
{
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

bool Listed(const std::vector<std::shared_ptr<Client>>& list, const std::shared_ptr<Client>& client)
{
    return std::find(list.begin(), list.end(), client) != list.end();
}

void Log(const Logging::MessageType& type, const StringTemplate<char>& text, TCP::Peer& peer)
{
    Network::LogPeer(type, text, peer);
}

// Overwrites the result alone. Token, planet and game info stay as ClientFaction filled them,
// which is why its exits can share one response object.
void SendResponse(TCP::Peer& peer, Response& response, unsigned type)
{
    response.result = type;
    Protocol::Send::FactionResponse().Send(peer, response);
}

// All zeros is how a client says that it has no token.
bool TokenIsZero(const CryptographicID& token)
{
    for (unsigned char b : token.bytes)
        if (b)
            return false;
    return true;
}

/// The faction's going offline when the client gives it up (request 0 or 2).
void Abandon(const std::shared_ptr<Client>& client, TCP::Peer& peer)
{
    // For a spectator that gives up, this drops just its entry in the client list; ClientFaction
    // removes it from the spectator list afterwards.
    Erase(Network::Clients(), client);
    // The local pointer keeps the faction alive beyond client->faction.reset(). Journal entry, map
    // entry, broadcast and online flag all need it, so the client lets go of it last.
    if (const std::shared_ptr<Objects::Faction> faction = client->faction) {
        Journal::Round::LogFactionOnlineChange(faction, false);
        Log({Severity::Uncommon, 2}, "Abandoning faction", peer);
        Network::clientByFaction().Unset(faction);
        Protocol::Send::FactionOffline().Send(Network::sessionServer(), Package::Native<TUniqueID>(faction->GetID()),
                                              Protocol::Level::player);
        faction->online = false;
        client->faction.reset();
    }
    // Back to the level Hello gives: the client is still known and may ask for another role.
    Client::SetUserLevel(peer, 1);
}

/// Is the type allowed by the settings (and, for a spectator, from this peer)?
bool TypeSupported(unsigned type, TCP::Peer& peer)
{
    const std::uint32_t bits = Settings::GetValues().supportedFactions;
    // Each role has its own settings bit, and a number that matches no case is refused by the
    // default, so the raw value from the wire needs no earlier check.
    switch (type) {
    case Request::spectator:
        // Two conditions: the bit must be set and the peer must be local. A remote peer is refused
        // whatever the settings say.
        if (peer.IsLocal() && (bits & 0x100))
            return true;
        Log({Severity::NonFatalError, 4},
            StringTemplate<char>("Spectator type is allowed only from localhost, but peer is ") +
                Network::PeerToString(&peer, true),
            peer);
        return false;
    case Request::regular: return (bits & 0x200) != 0;
    case Request::kelmite: return (bits & 0x400) != 0;
    case Request::hybrid: return (bits & 0x800) != 0;
    // Needs no settings bit because it can create nothing: without an existing faction
    // ClientFaction rejects it later on.
    case Request::continueToken: return true;
    default: return false;
    }
}

bool GameClosed()
{
    const RoundNumber round = RuntimeConfig::round.load();
    // The setting takes effect once the game has moved on from round 0, subround 0. Until then new
    // factions may still join a closed game; at round 0, subround 1 it is closed.
    return Settings::GetValues().closedGame && (round.round != 0 || round.subRound != 0);
}

template <class F> void ForEachLive(const std::vector<std::weak_ptr<Objects::WorldEntity>>& list, F&& f)
{
    // The locked pointer lives for the duration of f, so the entity cannot vanish while it is
    // being described and sent.
    for (const auto& weak : list)
        if (const auto entity = weak.lock()) // an expired entry is skipped (promise 4)
            f(entity);
}

/// The known resources of an existing faction, one message per resource.
void SendKnownResources(TCP::Peer& peer, const Objects::Faction& faction)
{
    // A faction without sight data has no known resources to send.
    if (!faction.sight)
        return;
    const auto& known = faction.sight->visibility.resourceKnown;
    std::vector<std::uint32_t> cells;
    // The index in the table is the cell number, so the list comes out ascending and fits what
    // SendCoverage expects.
    for (std::uint64_t c = 0; c < known.Count(); ++c)
        if (known[c])
            cells.push_back(static_cast<std::uint32_t>(c));
    // An empty list would still produce one message per resource, each without entries.
    if (!cells.empty())
        SendCoverage(peer, cells);
}

/// Hostile contacts, the faction's structures and its active and stored units.
void SendKnownEntities(TCP::Peer& peer, const std::shared_ptr<Objects::Faction>& faction)
{
    Logging::Log({Severity::Debug, 0},
                 StringTemplate<char>("Sending known hostile contacts to ") + Network::PeerToString(&peer, true));
    if (faction->sight) {
        const auto& contacts = faction->sight->seeingReferences;
        for (const auto& carrier : contacts) {
            // The loop walks the slots of the table, free ones included; a free slot has no
            // meaningful key.
            if (!carrier.used)
                continue;
            const std::shared_ptr<Objects::WorldEntity>& e = carrier.key;
            if (!e)
                continue;
            Logging::LogEntity({Severity::Debug, 0}, e.get(),
                               StringTemplate<char>("Sending contact (@") + e->id.ToString() + ")");
            // An entity without health left is not sent as a contact, so the client does not build
            // a unit that is already dead.
            if (e->health <= 0) {
                Logging::LogEntity({Severity::Debug, 0}, e.get(), "Unit has bad health");
                continue;
            }
            // Decides how much is revealed: the owner view goes out for the faction's own
            // entities, the public view for those of others.
            const bool own = e->owner == faction;
            if (const auto* s = dynamic_cast<const Objects::Structure*>(e.get()))
                SendStructureTo(peer, *s, own);
            else if (const auto* m = dynamic_cast<const Objects::MobileEntity*>(e.get()))
                SendMobileTo(peer, *m, own);
        }
    }
    ForEachLive(faction->structures, [&](const std::shared_ptr<Objects::WorldEntity>& e) {
        if (const auto* s = dynamic_cast<const Objects::Structure*>(e.get()))
            SendStructureTo(peer, *s, true);
    });
    // One lambda serves active and stored units alike; the faction owns both, so the owner view is
    // right for each.
    const auto mobiles = [&](const std::shared_ptr<Objects::WorldEntity>& e) {
        if (const auto* m = dynamic_cast<const Objects::MobileEntity*>(e.get()))
            SendMobileTo(peer, *m, true);
    };
    ForEachLive(faction->activeMobiles, mobiles);
    ForEachLive(faction->storedMobiles, mobiles);
}

// Feeds the regular flag of the join's result. Stored units do not count, and neither do expired
// entries, so a faction whose last active unit and structure are gone counts as owning nothing.
bool OwnsActiveEntity(const Objects::Faction& faction)
{
    for (const auto* list : {&faction.activeMobiles, &faction.structures})
        for (const auto& weak : *list)
            if (!weak.expired())
                return true;
    return false;
}

} // namespace

// A blank name is refused, a peer that already has a client is renamed, and any other peer gets a
// new client at level 1. ClientFaction ignores a peer that has not been through here.
void Hello(Package::NetString<32>* name, TCP::Peer* peer)
{
    if (!name || !peer)
        return;
    const StringTemplate<char> received = *name;
    if (OnlyBlanks(received)) {
        Answer(*peer, false, StringTemplate<char>());
        return;
    }
    if (const std::shared_ptr<Client> client = Network::ClientOf(*peer)) {
        // The name lives twice, in the client and in its faction. A join copies the first into the
        // second, so a rename during play has to update both and tell the players.
        client->userName = received;
        if (client->faction) {
            client->faction->name = received;
            Protocol::Send::IdentifyUser().Send(Network::sessionServer(), IdentifyUserOf(*client->faction),
                                                Protocol::Level::player);
        }
        Answer(*peer, true, StringTemplate<char>("User already known. Userlevel is ") + Level(*peer) + ". Username updated");
        return;
    }
    // The server must still hold the peer, because the client needs a shared pointer to it. For a
    // peer that has already gone, no client is made and no answer is sent.
    if (!Network::sessionServer().GetSharedPointerOfClient(peer)) {
        Log({Severity::ClientFatal, 6},
            "Peer disconnected on its own before client state handling could commence. Ignoring event", *peer);
        return;
    }
    // Set before the answer below, whose text reads the level back from the peer.
    Client::SetUserLevel(*peer, 1);
    auto client = std::make_shared<Client>();
    client->userName = received;
    // The client refers to its peer weakly (ClientFaction has to lock it), while the peer's
    // attachment keeps the client. Two owning pointers would keep each other alive after the
    // connection ends.
    client->peer = Network::sessionServer().GetSharedPointerOfClient(peer);
    peer->attachment = client;
    Log({Severity::Common, 1}, client->ToString() + " joined the session", *peer);
    SendPhaseTo(*peer);
    Answer(*peer, true, StringTemplate<char>("Userlevel set to ") + Level(*peer));
}

// Runs in stages whose order matters: leave the old role, test phase and type, serve a spectator,
// find the faction for the token, take it over or create one, then stream the join. Most exits
// before the stream answer with Response::none. A client still listed as a player gets no answer
// to a further join request; it has to give up its faction first.
void ClientFaction(Protocol::ClientFactionRequest* request, TCP::Peer* peer)
{
    if (!request || !peer)
        return;
    const std::shared_ptr<Client> client = Network::ClientOf(*peer);
    if (!client)
        return; // no hello yet
    const unsigned type = request->request.value;
    Response response;
    // Prefilled so that each exit has a complete message. The echoed token is replaced by zeros
    // for a spectator and by a generated one when the client sent none.
    response.result = type;
    response.factionToken = request->token.value;
    response.planet = Grid::planet.shared;
    Game::FillGameInfo(response.game);

    // Give up or leave a role. A spectator leaves both lists before any other request (promise 3).
    if ((type == Request::giveUp || type == Request::spectator) && Listed(Network::Clients(), client) &&
        !(type == Request::spectator && client->spectator))
        Abandon(client, *peer);
    // Handled ahead of the phase test, so a client can give up its role in any phase.
    if (type == Request::giveUp) {
        if (client->spectator) {
            Erase(Network::Spectators(), client);
            client->spectator = false;
            Client::SetUserLevel(*peer, 1);
        }
        SendResponse(*peer, response, Response::none);
        return;
    }
    // A spectator is also in the client list, so without this step the membership test further
    // down would drop its request for a faction unanswered. It has no faction to take offline, so
    // Abandon is not needed.
    if (type != Request::spectator && client->spectator) {
        client->spectator = false;
        Erase(Network::Spectators(), client);
        Erase(Network::Clients(), client);
        Client::SetUserLevel(*peer, 1);
    }

    const Phase phase = RuntimeConfig::phase.load();
    if (!RuntimeConfig::JoinPhase(phase)) {
        Log({Severity::NonFatalError, 4},
            StringTemplate<char>("Cannot connect (") + RuntimeConfig::PhaseName(phase) + ") right now. Disconnecting",
            *peer);
        // The answer is queued first and the connection ended after it, so the client learns why
        // it was dropped.
        SendResponse(*peer, response, Response::none);
        Network::EndAfterAnswer(*peer);
        return;
    }
    // A repeated spectator request is answered below and changes no list (promise 3).
    if (Listed(Network::Clients(), client) && !(type == Request::spectator && client->spectator))
        return;
    if (!TypeSupported(type, *peer)) {
        Log({Severity::NonFatalError, 4}, "Requested faction type is not supported", *peer);
        SendResponse(*peer, response, Response::none);
        Network::EndAfterAnswer(*peer);
        return;
    }

    if (type == Request::spectator) {
        Client::SetUserLevel(*peer, 3);
        // Must be read before the client is added, after which the list is no longer empty. It
        // tells SendWorld whether the shared mirror may be reset.
        const bool firstSpectator = Network::Spectators().empty();
        // A repeated request skips the lists, which would otherwise hold the client twice, but
        // still receives the whole world again.
        if (!client->spectator) {
            Network::Spectators().push_back(client);
            Network::Clients().push_back(client);
        }
        client->spectator = true;
        // A spectator controls no faction, so the token it sent is not echoed.
        response.factionToken = CryptographicID{};
        SendResponse(*peer, response, Response::spectator);
        SendWorld(*peer, firstSpectator);
        peer->SendSignal(Protocol::Signal::joinComplete);
        return;
    }

    const Settings::Values& settings = Settings::GetValues();
    const CryptographicID token = request->token.value;
    const std::shared_ptr<Objects::Faction>& nexus = Objects::Faction::nexus;
    // An all-zero token asks for a new faction, whatever the Nexus faction's token is.
    const bool nexusToken = nexus && !TokenIsZero(token) && token == nexus->accessToken;
    std::shared_ptr<Objects::Faction> faction;
    // The right token is not enough: the AI must be enabled and the peer local. Otherwise faction
    // stays empty and the request ends in the refusal below.
    if (nexusToken && settings.enableAI && peer->IsLocal()) {
        Log({Severity::Important, 1}, "Access to nexus faction permitted.", *peer);
        faction = nexus;
    } else if (!nexusToken) {
        Network::factionByToken().Query(token, faction);
        // A terminated faction's token is an unknown token.
        if (faction && Objects::Faction::Find(faction->GetID()) != faction) {
            // The table can still name a faction that Find no longer returns. Dropping the entry
            // lets the request go on as one with an unknown token.
            Network::factionByToken().Unset(token);
            faction.reset();
        }
    }
    if (nexusToken && !faction) {
        // The Nexus token never opens or creates an ordinary faction (promise 2).
        Log({Severity::NonFatalError, 4}, "Provided token not recognized: ", *peer);
        SendResponse(*peer, response, Response::none);
        return;
    }

    if (!faction) {
        // An unknown token other than zero stays in the response. If a new faction is created
        // below, it takes that very token, so the client can keep using the one it has.
        if (!TokenIsZero(token)) {
            Log({Severity::Important, 4}, "Provided token not recognized: ", *peer);
            if (GameClosed())
                for (const auto& f : Objects::factions)
                    if (!f.expired())
                        Log({Severity::Debug, 0}, "Known token: ", *peer);
        } else {
            Log({Severity::Common, 0}, "No faction token provided", *peer);
            // Generated before it is certain that a faction will be created; it is stored as the
            // access token further down, when the creation succeeds.
            CryptographicID::Generate(response.factionToken.value);
        }
    }

    if (faction) {
        // The faction is already controlled by a client. For the Nexus faction the newcomer is
        // turned away; for any other the newcomer takes over and the earlier client is
        // disconnected, so a player whose old connection still hangs can get back in.
        if (const std::shared_ptr<Client> other = Network::FindClient(faction)) {
            Log({Severity::Important, 2},
                StringTemplate<char>("Faction access token recognized, but faction is already being controlled. "
                                     "Disconnecting ") +
                    other->ToString(),
                *peer);
            if (faction == nexus) {
                Log({Severity::Uncommon, 2}, "Disconnecting AI client.", *peer);
                SendResponse(*peer, response, Response::none);
                Network::EndAfterAnswer(*peer);
                return;
            }
            if (const std::shared_ptr<TCP::Peer> otherPeer = other->peer.lock())
                otherPeer->Disconnect();
            // Undoes the earlier client's join step by step. Clearing its faction pointer matters
            // most: handlers such as KelmiteInstructions find the faction through it, and the old
            // peer could otherwise still give orders.
            Network::clientByFaction().Unset(faction);
            Erase(Network::Clients(), other);
            faction->online = false;
            other->faction.reset();
        }
        client->faction = faction;
        Log({Severity::Common, 1}, "Faction access token recognized.", *peer);
        // The faction takes the name from this client's hello, which may differ from the one it
        // had before.
        faction->name = client->userName;
    }

    if (phase == Phase::EndOfGame)
        client->SendGameProgress(true, "<null>");

    bool created = false;
    bool coloursSent = false;
    // Gets its value in the creation branch alone; -1 means that no start cell has been looked
    // for.
    long long startCell = -1;
    if (!faction) {
        // Tested before anything is created or changed, so a failed attempt to continue leaves the
        // world as it was.
        if (type == Request::continueToken) {
            SendResponse(*peer, response, Response::none);
            Log({Severity::NonFatalError, 4},
                "Client chose to continue faction. No faction found that can be continued. Join-request rejected.",
                *peer);
            return;
        }
        // Reached only without a faction, so holders of a known token can still rejoin a closed
        // game.
        if (GameClosed()) {
            SendResponse(*peer, response, Response::none);
            Log({Severity::NonFatalError, 4},
                "Game is closed. User does not have any valid access token. Join-request rejected.", *peer);
            return;
        }
        // Done before the search for a start cell. Each exit from here on that creates no faction
        // has to call it again with 0, as the two below do, or the world would keep zones made for
        // a faction that does not exist.
        Game::UpdateEmpZones(1);
        startCell = Game::FindStartLocation();
        if (startCell < 0) {
            Game::UpdateEmpZones(0);
            SendResponse(*peer, response, Response::none);
            Log({Severity::NonFatalError, 2}, "Unable to find valid starting location for new faction.", *peer);
            return;
        }
        // A bit test and not a comparison, so a request type that carries this bit along with
        // others takes the Kelmite branch too.
        if (type & Request::kelmite) {
            std::shared_ptr<Kelmites::Faction> kelmite = Kelmites::Faction::CreateInFreeSlot();
            // The slots are limited and a null pointer means that all are taken. Nothing has been
            // registered for the client yet, so resetting the zones is enough to back out.
            if (!kelmite) {
                Game::UpdateEmpZones(0);
                SendResponse(*peer, response, Response::none);
                Log({Severity::NonFatalError, 4}, "Cannot create any more kelmite factions on this server.", *peer);
                return;
            }
            faction = kelmite;
            // A newly taken slot changes the colour table for everyone, so it is broadcast from
            // level greeted upwards. That includes the joining peer, whose hello raised it to
            // level 1.
            Protocol::Send::KelmiteColours().Send(Network::sessionServer(), KelmiteColourTable(),
                                                  Protocol::Level::greeted);
            coloursSent = true;
        } else {
            faction = Objects::Faction::CreateServerFaction(TUniqueID{}, StringTemplate<char>());
            Objects::factions.push_back(faction);
        }
        client->faction = faction;
        std::uint32_t& seen = Objects::GetWorldValues().maxFactionCount;
        // Keeps the highest number seen; a shorter faction list later on does not lower it.
        seen = std::max(seen, static_cast<std::uint32_t>(Objects::factions.size()));
        Objects::InstalledRoundServices().UpdateFactionFolders();
        faction->name = client->userName;
        Log({Severity::Important, 1}, "Created new faction.", *peer);
        // The same token goes to the client in the response and into the lookup table, which is
        // how a later join finds this faction again.
        faction->accessToken = response.factionToken.value;
        Network::factionByToken().Set(faction->accessToken, faction);
        created = true;
    }

    // Player join.
    Client::SetUserLevel(*peer, 2);
    // List entry, map entry and online flag belong together: Abandon and the takeover above clear
    // all three. The client has left the list by this point, so this adds no duplicate.
    Network::Clients().push_back(client);
    Network::clientByFaction().Set(faction, client);
    faction->online = true;
    // A request left over from an earlier role must not count for the faction taken on now.
    client->roundRequested = false;
    // For a new faction the request type decides on the regular flag, because its base is spawned
    // further down and it owns nothing yet. A returning faction is regular only while it owns a
    // living structure or active unit; one with stored units alone is not.
    unsigned result = 0;
    if ((created && (type & Request::regular)) || OwnsActiveEntity(*faction))
        result |= Response::regular;
    if (faction->IsKelmiteFaction())
        result |= Response::kelmite;
    if (faction == nexus)
        result |= Response::nexus;
    // Precedes the rest of the stream, so the client knows its role and token before the data that
    // belongs to them.
    SendResponse(*peer, response, result);

    Protocol::FactionID id;
    id.faction = faction->GetID();
    id.kelmiteType = GridIDOf(*faction);
    if (faction->IsKelmiteFaction())
        Log({Severity::Debug, 0}, "Is kelmite faction", *peer);
    Log({Severity::Debug, 0},
        StringTemplate<char>("SetFactionID(") + faction->GetID().ToString() + ", " +
            StringTemplate<char>(static_cast<unsigned>(id.kelmiteType.value)) + ")",
        *peer);
    Protocol::Send::FactionID().Send(*peer, id);

    for (std::uint64_t i = 0; i < faction->markers.Count(); ++i)
        Protocol::Send::FactionMarkers().Send(*peer, MarkerOf(faction->markers[i]));

    if (created) {
        // Here startCell is a real cell: the creation branch returned when it was negative, so the
        // cast loses nothing. A new faction without the regular bit gets no base.
        if (result & Response::regular)
            Game::SpawnStartBase(faction, static_cast<std::uint32_t>(startCell));
    } else {
        SendKnownResources(*peer, *faction);
    }

    if (faction->sight) {
        static Protocol::WorldDelta deltas[loginFamilyCount]; // their run arrays only grow between joins
        // Limited to what the faction has seen, and compared with the world it knows. As in
        // SendWorld, Full starts a fresh mirror and Mirror repeats a kept one, here for a
        // returning faction whose client may have lost everything.
        Protocol::BuildEveryFamilyDelta(&faction->sight->visibility, faction->sight->knownWorld, deltas, true,
                                        created ? Protocol::DeltaMode::Full : Protocol::DeltaMode::Mirror);
        for (unsigned f = 0; f < loginFamilyCount; ++f)
            Protocol::Send::WorldDelta().Send(*peer, deltas[f]);
    }

    StringTemplate<char> status;
    // MeetsStationRequirements is called for the text it writes into status; its result is not
    // needed. Without the bases rule or a running countdown the progress message carries an empty
    // text.
    if (settings.basesRequired && faction->deathCountdown > 0)
        faction->MeetsStationRequirements(status);
    client->SendGameProgress(false, status);

    // Follows the terrain, so the client has the ground before the units and structures that stand
    // on it.
    if (!created)
        SendKnownEntities(*peer, faction);

    // The joining peer has been raised to level 2 by now, so these broadcasts reach it as well.
    // That is how it gets its own identity, which SendSessionTables leaves out.
    Protocol::Send::IdentifyUser().Send(Network::sessionServer(), IdentifyUserOf(*faction), Protocol::Level::player);
    Protocol::Send::FactionOnline().Send(Network::sessionServer(), Package::Native<TUniqueID>(faction->GetID()),
                                         Protocol::Level::player);
    // The creation is journaled before the online change, so the journal knows the faction before
    // anything refers to it.
    if (created)
        Journal::Round::LogCreateFaction(faction, faction == nexus ? 2 : 1);
    Journal::Round::LogFactionOnlineChange(faction, true);
    Logging::Log({Severity::Uncommon, 1}, faction->GetName() + " connected");

    SendSessionTables(*peer, faction, !coloursSent);
    if (faction->IsKelmiteFaction())
        SendKelmiteChunks(static_cast<const Kelmites::Faction&>(*faction), *peer);
    // Comes last, so the client can take everything sent before it as its complete starting state;
    // additions to the join belong above this line.
    peer->SendSignal(Protocol::Signal::joinComplete);
}

} // namespace Receiver
