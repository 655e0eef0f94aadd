// markers.cpp - markers, chat, renaming and Kelmite spawns.
#include "server/session/markers.h"

#include <memory>

#include "include/net/server.h"
#include "server/sessionState/networkState.h"
#include "server/journal/events.h"
#include "server/journal/recorders.h"
#include "server/sessionState/client.h"
#include "server/session/initialState.h"
#include "server/session/kelmiteChunks.h"
#include "shared/objects/faction.h"
#include "shared/protocol/channels.h"
#include "shared/runtimeConfig/logging.h"

namespace Receiver {

namespace {

using Logging::Severity;
using Text = StringTemplate<char>;

void Refuse(TCP::Peer& peer, const Text& text)
{
    Network::LogPeer({Severity::NonFatalError, 4}, text, peer);
}

/// The sender's faction, or empty with the refusal logged ("<what> denied. ...").
std::shared_ptr<Objects::Faction> FactionOf(TCP::Peer& peer, const char* what)
{
    const std::shared_ptr<Network::Client> client = Network::ClientOf(peer);
    if (!client) {
        Refuse(peer, Text(what) + " denied. Player not ready");
        return nullptr;
    }
    // A client without a faction falls through to the return, which hands back an empty pointer,
    // so callers test one value for both refusals and need no log line of their own.
    if (!client->faction)
        Refuse(peer, Text(what) + " denied. Player has no faction");
    return client->faction;
}

} // namespace

// Three gates run in order: faction, limit, configuration. The limit comes first, so a faction
// that is full gets its marker sent back even when the configuration is invalid too.
void CreateMarker(Protocol::Marker* marker, TCP::Peer* peer)
{
    if (!marker || !peer)
        return;
    Network::LogPeer({Severity::Common, 0}, "Begin: Receiver::CreateMarker", *peer);
    const auto faction = FactionOf(*peer, "Marker creation");
    if (!faction)
        return;
    // The faction is non-empty here, so the comparison is false while no Nexus faction is set, and
    // the ordinary limit applies.
    const bool privileged = faction == Objects::Faction::nexus;
    if (!faction->CanCreateMarker(privileged)) {
        Network::LogPeer({Severity::Debug, 0}, "Marker creation denied. Limit reached", *peer);
        Protocol::Send::MarkerRefused().Send(*peer, *marker);
        return;
    }
    auto event = std::make_shared<Journal::Round::CreateMarker>();
    // Two alternatives supply an entity reference. For the others event->reference keeps its
    // default, and the configuration check below receives that default entity value.
    const std::uint8_t state = marker->reference.state;
    if (state == Protocol::Marker::entityDeath)
        event->reference = marker->reference.Get<1>();
    else if (state == Protocol::Marker::hostileContact)
        event->reference = marker->reference.Get<2>();
    event->markerID = marker->id.value;
    // Event types count from 0 while state 0 means no alternative: state 1 becomes type 0, state 0
    // becomes -1. The check below tests state == 0 first, so -1 never reaches
    // IsValidMarkerConfiguration.
    event->type = static_cast<std::int32_t>(state) - 1;
    event->createdInRound = marker->round.value;
    event->location = marker->location.cell;
    if (state == 0 || !faction->IsValidMarkerConfiguration(event->markerID, event->type, event->reference.entity.value,
                                                           event->location)) {
        Refuse(*peer, "Marker creation rejected. Invalid marker configuration");
        return;
    }
    Journal::Round::LogFactionEvent(faction, event);
}

// Records an event with the id as received. Unlike TouchMarker, it neither looks the marker up nor
// changes the faction's markers itself.
void DestroyMarker(Package::Native<TUniqueID>* id, TCP::Peer* peer)
{
    if (!id || !peer)
        return;
    Network::LogPeer({Severity::Common, 0}, "Begin: Receiver::DestroyMarker", *peer);
    const auto faction = FactionOf(*peer, "Marker destruction");
    if (!faction)
        return;
    auto event = std::make_shared<Journal::Round::DestroyMarker>();
    event->markerID = id->value;
    Journal::Round::LogFactionEvent(faction, event);
}

void TouchMarker(Protocol::TouchedMarker* touch, TCP::Peer* peer)
{
    if (!touch || !peer)
        return;
    Network::LogPeer({Severity::Common, 0}, "Begin: Receiver::TouchMarker", *peer);
    const auto faction = FactionOf(*peer, "Marker touch");
    if (!faction)
        return;
    // The search covers the sender's faction alone, so the id of another faction's marker ends as
    // not found.
    Objects::Marker* marker = faction->FindMarker(touch->id.value);
    if (!marker) {
        Refuse(*peer, "Marker " + touch->id.value.ToString() + " not found for touch");
        return;
    }
    const RoundNumber round = touch->round.value;
    Network::LogPeer({Severity::Common, 0}, "Touching " + marker->GetTypeName() + " to round number " + round.ToString(),
                     *peer);
    // The round is written straight into the marker; no journal event is made for a touch.
    marker->round = round;
}

void ChangeMyName(Package::NetString<32>* name, TCP::Peer* peer)
{
    if (!name || !peer)
        return;
    Network::LogPeer({Severity::Common, 0}, "Begin: Receiver::ChangeMyName", *peer);
    const std::shared_ptr<Network::Client> client = Network::ClientOf(*peer);
    if (!client) {
        Refuse(*peer, "Name change denied. Player not ready");
        return;
    }
    const Text received = *name;
    // Set before the faction test, so that a spectator's rename is kept as well.
    client->userName = received;
    if (!client->faction)
        return; // a spectator's new name stays in its session record
    // Must precede the send: IdentifyUserOf is given this faction, and the message has to be built
    // after the rename.
    client->faction->name = received;
    Protocol::Send::IdentifyUser().Send(Network::sessionServer(), IdentifyUserOf(*client->faction),
                                        Protocol::Level::player);
    Network::LogPeer({Severity::Uncommon, 1}, "User renamed to '" + received + "'", *peer);
}

void ChatMessage(Package::NetString<256>* text, TCP::Peer* peer)
{
    if (!text || !peer)
        return;
    // Chat from a sender without client or faction is dropped silently, with no refusal line as in
    // the other receivers.
    const std::shared_ptr<Network::Client> client = Network::ClientOf(*peer);
    if (!client || !client->faction)
        return;
    const Text line = *text;
    // The log call is the only output of this method; there is no separate send, so the severity
    // pair given here matters for the delivery to players.
    Logging::Log({Severity::Uncommon, 3}, Objects::FactionName(client->faction.get()) + ": " + line);
}

void SpawnKelmite(Package::Native<GridSetup<6>::CellIdU>* cell, TCP::Peer* peer)
{
    if (!cell || !peer)
        return;
    Network::LogPeer({Severity::Common, 0}, "Begin: Receiver::SpawnKelmite", *peer);
    const GridSetup<6>::CellIdU at = cell->value;
    // Both limits are inclusive: stack 43561 and layer 31 pass, 43562 or 32 is refused. The layer
    // therefore fits the signed field of the event when it is cast below.
    if (at.stackID > 43561 || at.layer > 31) {
        Refuse(*peer, "Invalid kelmite spawning location");
        return;
    }
    const std::shared_ptr<Network::Client> client = Network::ClientOf(*peer);
    if (!client || !client->faction) {
        Refuse(*peer, "Kelmite creation denied. Player has no faction");
        return;
    }
    // Sender and faction type are settled before the phase check, so a sender that could not spawn
    // in any phase is refused for that reason first.
    if (!client->faction->IsKelmiteFaction()) {
        Refuse(*peer, "Kelmite creation denied. Player faction is no kelmite faction");
        return;
    }
    // A spawn between the Kelmite steps would be overwritten when the phase ends.
    if (!CheckPhase(*peer, true))
        return;
    auto event = std::make_shared<Journal::Round::SpawnKelmite>();
    event->stackID = at.stackID;
    event->layer = static_cast<std::int32_t>(at.layer);
    Journal::Round::LogFactionEvent(client->faction, event);
}

} // namespace Receiver
