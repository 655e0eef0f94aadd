// sessionHandlers.cpp - the installation of the handlers and the session and faction messages.
#include "client/components/session/sessionHandlers.h"

#include <cmath>

#include "client/components/animation/sequencer.h"
#include "client/components/control/playerControl.h"
#include "client/mirror/factions.h"
#include "client/mirror/gridMirror.h"
#include "client/wireCheck.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/objects/faction.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/ruleValues.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/runtimeConfig/runtimeConfig.h"
#include "shared/sphereGrid/emp_zone_mask.h"

namespace Network {

namespace {

using Logging::Severity;
using RuntimeConfig::Phase;
using Text = StringTemplate<char>;

// Binds the link's receivers to the session's handlers and applies control, phase and faction
// messages to the client's shared state. Install has to run before the first message is delivered.
// PhaseChange drives the round: it stores round and phase, prepares the replay, clears spent
// markers and hands control to the player once the game has begun and the animation is done.
// SetFactionID completes what the faction response began and depends on the role flag set there.
constexpr std::uint32_t sessionHandlersPhaseCount = 9;       ///< phase values from 9 on leave the phase
constexpr std::uint32_t severityCount = 9;    ///< control-message levels from 9 on are Common
constexpr std::int32_t kindCount = 7;         ///< control-message kinds from 7 on are 0
constexpr std::uint32_t thinkingLoudly = 3;   ///< done/thinking lines below this count are Uncommon

// Both phases clear the round request and can hand over control. The marker clean-ups and the
// "Begin round" line compare with CommandPhase alone, so the Kelmite phase goes without them.
bool IsCommandPhase(Phase phase)
{
    return phase == Phase::CommandPhase || phase == Phase::KelmiteCommandPhase;
}

} // namespace

// Undoes the inversion made by EmpZoneMask: a received 0x0001 is stored as 0xFFFE and comes back
// as 0x0001. The cast cuts off the upper bits that the promotion to int adds.
std::uint16_t ReceivedEmpZoneMask()
{
    return static_cast<std::uint16_t>(~Game::empZoneMask);
}

SessionHandlers::SessionHandlers(GameLink& link, WorldAccessMap& accessMap)
    : world(link), link(link), accessMap(accessMap)
{
}

// The callbacks keep this object's address, so it must not move and must outlive their use by the
// link.
void SessionHandlers::Install()
{
    Receivers& r = link.receivers;
    r.ControlMessage = [this](Protocol::ControlMessage& m) { ControlMessage(m); };
    r.GameProgress = [this](Protocol::GameProgress& m) { GameProgress(m); };
    r.PhaseChange = [this](Protocol::PhaseChange& m) { PhaseChange(m); };
    r.OnHelloResponse = [this](Protocol::Result& m) { OnHelloResponse(m); };
    r.ClientFactionResponse = [this](Protocol::ClientFactionResponse& m) { ClientFactionResponse(m); };
    r.SetFactionID = [this](Protocol::FactionID& m) { SetFactionID(m); };
    r.CreateMarker = [this](Protocol::Marker& m) { CreateMarker(m); };
    r.MarkerCreationFailedLimitReached = [this](Protocol::Marker& m) { MarkerCreationFailedLimitReached(m); };
    r.DestroyMarker = [this](Package::Native<TUniqueID>& m) { DestroyMarker(m.value); };
    r.Identify = [this](Protocol::IdentifyUser& m) { Identify(m); };
    // Online and offline share one handler and differ only in the flag, as do the two thinking
    // messages below.
    r.FactionOnline = [this](Package::Native<TUniqueID>& m) { FactionOnline(m.value, true); };
    r.FactionOffline = [this](Package::Native<TUniqueID>& m) { FactionOnline(m.value, false); };
    r.FactionDoneThinking = [this](Package::Native<TUniqueID>& m) { FactionThinking(m.value, true); };
    r.FactionThinkingMore = [this](Package::Native<TUniqueID>& m) { FactionThinking(m.value, false); };
    r.EmpZoneMask = [this](Package::Native<unsigned short>& m) { EmpZoneMask(m.value); };
    r.UnitLimits = [this](Protocol::UnitLimits& m) { UnitLimits(m); };
    r.KelmiteChunk = [this](Protocol::KelmiteChunk& m) { KelmiteChunk(m); };
    r.KelmiteColors = [this](Protocol::KelmiteColours& m) { KelmiteColors(m); };
    world.Install();
    link.hooks.logIn = [this] { LogIn(); };
    link.hooks.clearGameProgress = [this] { ClearGameProgress(); };
}

void SessionHandlers::ClearGameProgress()
{
    gameProgress = Protocol::GameProgress{};
}

void SessionHandlers::ControlMessage(Protocol::ControlMessage& message)
{
    const std::uint32_t level = message.severity.value;
    const std::int32_t kind = message.kind.value;
    // The level is compared as a number before it becomes a Severity: level 9 is logged as Common,
    // and kind 7 becomes 0.
    const Logging::MessageType type{level < severityCount ? static_cast<Severity>(level) : Severity::Common,
                                    kind < kindCount ? kind : 0};
    // The ">" sets the server's lines apart from the client's own in the log.
    Logging::Log(type, ">" + static_cast<const Text&>(message.text));
}

void SessionHandlers::GameProgress(Protocol::GameProgress& progress)
{
    gameProgress = progress;
}

void SessionHandlers::PhaseChange(Protocol::PhaseChange& change)
{
    const std::uint32_t value = change.phase.value;
    // Checked before anything is changed, so a dropped message leaves round, phase and replay
    // clock as they were.
    const float window = change.window.value;
    // A window that is no number or no end would never let the replay finish.
    if (!Client::WireCheck(std::isfinite(window), "Phase change with the time window " + Text(window) + " dropped"))
        return;
    const Phase phase = static_cast<Phase>(value);
    const RoundNumber round = change.round.value;
    // 2.
    if (value == static_cast<std::uint32_t>(Phase::CommandPhase)) {
        // Stored here, ahead of the general stores below, so that the marker deletions for the
        // vehicles already run in the new round and phase.
        RuntimeConfig::round.store(round);
        RuntimeConfig::phase.store(Phase::CommandPhase);
        Objects::ForEachVehicle([this](const std::shared_ptr<Objects::WorldEntity>& v) { ClearMarkerAtVehicle(*v); });
    }
    // 3.
    if (value == static_cast<std::uint32_t>(Phase::AnimationPhase)) {
        if (link.ai && link.hooks.clearAiWorkList)
            link.hooks.clearAiWorkList();
        // The replay starts from zero, and each vehicle's present location is kept as the place it
        // had before the animation.
        Animation::clock() = 0.0f;
        Objects::ForEachVehicle(
            [](const std::shared_ptr<Objects::WorldEntity>& v) { v->preAnimationLocation = v->location; });
        // A window of zero or less leaves the previous one in force.
        if (window > 0.0f)
            Animation::timeWindow() = window;
    }
    // 4.
    if (value < sessionHandlersPhaseCount) {
        // A value of 9 or more leaves the stored phase alone, though its round is still taken
        // below.
        RuntimeConfig::phase.store(phase);
        if (IsCommandPhase(phase) && link.hooks.clearRoundRequest)
            link.hooks.clearRoundRequest();
    }
    RuntimeConfig::round.store(round);
    // 5.
    Logging::Log({Severity::Common, 0}, Text("Server phase changed to ") + RuntimeConfig::PhaseName(phase) + " (" +
                                            Text(window) + ") @" + Text(Animation::clock()));
    // 6.
    if (value == static_cast<std::uint32_t>(Phase::CommandPhase)) {
        // Ages are measured against the current round, so this has to follow the storing of the
        // round.
        DeleteOutdatedMarkers();
        Logging::Log({Severity::Important, 0}, "Begin round " + round.ToString());
    }
    // 7.
    if (link.gameBegun)
        thinking.clear();
    // 8.
    if (!IsCommandPhase(RuntimeConfig::phase.load()))
        return;
    // Reached by the stored phase, not the received value, so an unknown value during a command
    // phase comes here too. Control is handed over only if the game has begun and the animation is
    // done; otherwise this call just logs.
    if (!link.gameBegun) {
        Logging::Log({Severity::Debug, 0}, "Command phase. Game has NOT begun");
    } else if (Control::AllDone()) {
        Logging::Log({Severity::Debug, 0}, "Command phase. Game has begun. Animation done. OnPlayerControlBegin");
        if (link.hooks.playerControlBegin)
            link.hooks.playerControlBegin();
    } else {
        Logging::Log({Severity::Debug, 0}, "Command phase. Game has begun. Animation NOT done");
    }
}

void SessionHandlers::SetFactionID(Protocol::FactionID& id)
{
    const TUniqueID faction = id.faction.value;
    // The grid id must agree with the role from the faction response: notKelmite for an ordinary
    // faction, any other value for a Kelmite one. That response therefore has to come first.
    const std::uint8_t gridID = id.kelmiteType.value;
    SessionFlags& session = link.session;
    // Every check before the first change: a refused id leaves the session as it was.
    if (!Client::WireCheck((gridID != Protocol::notKelmite) == session.amKelmiteFaction,
                           "(id.kelmiteGridID != 0xFF)==(amKelmiteFaction)"))
        return;
    const std::shared_ptr<Objects::Faction> mine = Client::GetOrCreateFaction(faction, gridID);
    if (!mine)
        return; // refused by the mirror
    // The faction object itself is tested as well as the id, because other code casts the own
    // faction to Kelmites::Faction without a further type check.
    if (session.amKelmiteFaction &&
        !Client::WireCheck(mine->IsKelmiteFaction(), "[Objects::Faction::mine->IsKelmiteFaction()] evaluates to false"))
        return;
    // 2.
    if (link.hooks.beginLogicSession)
        link.hooks.beginLogicSession(faction, gridID);
    // 3.
    session.haveID = true;
    // Receiving an id ends spectating, whatever the faction response had said.
    session.amSpectator = false;
    session.faction = faction;
    // 4.
    Logging::Log({Severity::Debug, 0},
                 "SetFactionID(" + faction.ToString() + "," + Text(static_cast<unsigned>(gridID)) + ")");
    // 5. and 7.
    Client::SetOwnFaction(mine);
}

void SessionHandlers::Identify(Protocol::IdentifyUser& user)
{
    const TUniqueID id = user.faction.value;
    const std::uint8_t type = user.kelmiteType.value;
    Logging::Log({Severity::Debug, 0}, "Identify(" + id.ToString() + ", " + Text(static_cast<unsigned>(type)) + ")");
    // Creates the faction if need be, so a name can arrive before anything else about it. If the
    // mirror refuses, the name is dropped.
    if (const std::shared_ptr<Objects::Faction> f = Client::GetOrCreateFaction(id, type))
        f->name = user.name;
}

void SessionHandlers::FactionOnline(const TUniqueID& faction, bool online)
{
    // Unlike Identify, this creates nothing: the state of an unknown faction is ignored.
    if (const std::shared_ptr<Objects::Faction> f = Client::FindFaction(faction))
        f->online = online;
}

void SessionHandlers::FactionThinking(const TUniqueID& faction, bool done)
{
    const std::shared_ptr<Objects::Faction> f = Client::FindFaction(faction);
    if (!f)
        return;
    // The keys do not keep factions alive, so entries of vanished ones are removed before the
    // table can grow.
    std::erase_if(thinking, [](const auto& entry) { return entry.first.expired(); });
    Thinking& t = thinking[f];
    t.done = done;
    ++t.messages;
    // Done and thinking messages count together: the first two of a faction are Uncommon, the
    // third and later ones Common. Once the game has begun, a phase change clears the table and
    // the count starts again.
    Logging::Log({t.messages < thinkingLoudly ? Severity::Uncommon : Severity::Common, 0},
                 Objects::FactionName(f.get()) + (done ? " is done thinking" : " is thinking some more"));
}

// Looks up without inserting: a faction with no message so far gets a default value.
SessionHandlers::Thinking SessionHandlers::ThinkingOf(const std::shared_ptr<Objects::Faction>& faction) const
{
    const auto found = thinking.find(faction);
    return found == thinking.end() ? Thinking{} : found->second;
}

void SessionHandlers::EmpZoneMask(std::uint16_t mask)
{
    // Kept inverted: a bit the server sets is clear in the stored mask.
    Game::empZoneMask = static_cast<std::uint16_t>(~mask);
}

void SessionHandlers::UnitLimits(Protocol::UnitLimits& limits)
{
    std::array<std::uint16_t, Objects::RuleValues::unitTypeCount>& table = Objects::GetRuleValues().unitLimits;
    // Each message replaces the whole table, so a type it does not name ends with limit 0 and not
    // with its earlier one. If a type is named twice, the later limit stands.
    table.fill(0);
    std::uint64_t dropped = 0;
    for (std::uint64_t i = 0; i < limits.Count(); ++i) {
        const Protocol::UnitLimit& pair = limits[i];
        if (pair.type < table.size())
            table[pair.type] = pair.limit;
        else
            ++dropped;
    }
    // One line reports all the dropped pairs together; the valid ones have been applied.
    if (dropped != 0)
        Logging::Log({Severity::NonFatalError, 0}, "Dropped " + Text(dropped) +
                                                       " unit limit(s) of a type outside the table of " +
                                                       Text(static_cast<std::uint64_t>(table.size())));
}

void SessionHandlers::KelmiteChunk(Protocol::KelmiteChunk& chunk)
{
    // 1.
    if (link.session.amKelmiteFaction) {
        // Null between the faction response and the id message, so a chunk arriving in that time
        // is refused.
        const std::shared_ptr<Objects::Faction> mine = Client::OwnFaction();
        if (!Client::WireCheck(mine && mine->IsKelmiteFaction(),
                               "[Objects::Faction::mine->IsKelmiteFaction()] evaluates to false"))
            return;
        // The own faction takes the chunk before the logic link does, and a chunk it refuses is
        // not passed on. With another role the chunk goes straight to the hook.
        if (!Client::ApplyKelmiteChunk(static_cast<Kelmites::Faction&>(*mine), chunk))
            return;
    }
    // 2.
    if (link.hooks.appendLogicStates)
        link.hooks.appendLogicStates(chunk);
}

void SessionHandlers::KelmiteColors(Protocol::KelmiteColours& colours)
{
    // All or nothing: a wrong count leaves every earlier colour in place.
    if (!Client::WireCheck(colours.Count() == kelmiteColors.size(), "(colors.Count())==(0xFF)"))
        return;
    for (std::size_t k = 0; k < kelmiteColors.size(); ++k) {
        const Math::TVec3<unsigned char>& c = colours[k];
        // Maps bytes from 0 to 255 onto 0 to 1, so 51 becomes 0.2; the float divisor keeps the
        // division from truncating to whole numbers.
        kelmiteColors[k] = Math::TVec3<float>{c.x / 255.0f, c.y / 255.0f, c.z / 255.0f};
    }
}

} // namespace Network
