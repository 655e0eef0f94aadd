// factionDeath.cpp - the survival check, the death of a faction, the end of a closed game and
// the progress message (see factionDeath.h).
#include "server/rules/factionDeath.h"

#include <vector>

#include "server/sessionState/networkState.h"
#include "server/rules/phase.h"
#include "server/rules/worldEvents.h"
#include "server/settings/settings.h"
#include "shared/objects/compound.h"
#include "shared/objects/mobileEntity.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/structures.h"
#include "shared/objects/worldEntity.h"
#include "shared/protocol/channels.h"
#include "shared/sphereGrid/emp_zone_mask.h"
#include "shared/sphereGrid/grid_setups.h"

namespace Game {

// Each round this collects every listed faction's economy into flags on the faction, then moves
// its death countdown on or resets it. CheckFactionDeath drives it: it clears the flags, lets the
// compound and unit walks set them again, and judges the factions only afterwards, so those steps
// must stay in that order. Die unlinks a dead faction from its client and, in a closed game, may
// set winningFaction, which SendGameProgress reads for each message. The EMP step comes last and
// does not depend on the survival rule.
std::shared_ptr<Objects::Faction> winningFaction;

namespace {

using Logging::Severity;
using Text = StringTemplate<char>;
using RuntimeConfig::Phase;

// The first failing check sets this value without spending a step. Checks two to five bring it to
// 4, 3, 2 and 1, and the sixth failing check in a row kills.
constexpr std::int32_t initialCountdown = 5;
// Serves both as the level that is applied and as the threshold below which an entity's entry into
// the zone is logged.
constexpr std::int32_t zoneEmpLevel = 10;

/// What one compound's living check found.
struct Economy {
    bool fuel = false;
    bool minerals = false;
    bool generator = false;
    bool vehiclePlant = false;
};

// Collects the findings locally, then ORs them into the owner, because a faction may hold several
// compounds and a poor one must not erase what a richer one has set.
void LookAtCompound(Objects::Compound& compound)
{
    Economy found;
    std::shared_ptr<Objects::Faction> owner;
    for (const std::weak_ptr<Objects::WorldEntity>& entry : compound.workingStructures) {
        const std::shared_ptr<Objects::WorldEntity> s = entry.lock();
        if (!s) {
            // A structure that is already gone costs only this log line; the remaining entries
            // still count.
            Logging::Log({Severity::NonFatalError, 6}, "Unable to lock working structure in compound for living-check");
            continue;
        }
        // Overwritten by each live structure, so the last one's owner gets the credit for all of
        // them. This relies on a compound's structures sharing one owner.
        owner = s->owner;
        switch (s->GetTypeCode()) {
        case Objects::TypeCode::Mine:
            if (const auto* mine = dynamic_cast<const Objects::Mine*>(s.get()); mine && mine->IsOperational()) {
                // Each mine is judged alone and yields are not added up: two mines with a fuel
                // yield of 6 leave fuel false, one with 10 sets it.
                found.fuel = found.fuel || mine->fuelYield >= 10;
                found.minerals = found.minerals || mine->mineralYield >= 5;
            }
            break;
        case Objects::TypeCode::Generator:
            // Presence is enough here and for the vehicle plant; only mines must be operational.
            found.generator = true;
            break;
        case Objects::TypeCode::VehiclePlant:
            found.vehiclePlant = true;
            break;
        default:
            break;
        }
    }
    if (!owner)
        return;
    owner->hasFuelMine = owner->hasFuelMine || found.fuel;
    owner->hasMineralMine = owner->hasMineralMine || found.minerals;
    // Needs no particular structure type: one live working structure with an owner is enough.
    owner->hasCompound = true;
    owner->hasGenerator = owner->hasGenerator || found.generator;
    owner->hasVehiclePlant = owner->hasVehiclePlant || found.vehiclePlant;
}

void NoteWorkingUnit(const std::shared_ptr<Objects::WorldEntity>& entity)
{
    const auto* unit = dynamic_cast<const Objects::MobileEntity*>(entity.get());
    // A unit without an owner, or whose work rate for 0 is zero, leaves the flag as it was.
    if (unit && unit->owner && unit->GetWorkRate(0) != 0)
        unit->owner->hasTerraformer = true;
}

std::size_t LiveFactionCount()
{
    // Entries are weak and the survival check still holds a dying faction, so its entry cannot
    // expire by itself during Die. The count is right only because Terminate has taken it off the
    // list first.
    std::size_t n = 0;
    for (const auto& entry : Objects::factions)
        n += entry.expired() ? 0 : 1;
    return n;
}

std::shared_ptr<Objects::Faction> FirstLiveFaction()
{
    for (const auto& entry : Objects::factions)
        if (std::shared_ptr<Objects::Faction> f = entry.lock())
            return f;
    return nullptr;
}

/// The faction's death: logged, terminated, its client released to level 1 (promise 4), and in
/// a closed game the last one standing declared the winner (promise 5).
void Die(const std::shared_ptr<Objects::Faction>& faction, const std::shared_ptr<Network::Client>& client,
         const Text& reason)
{
    // Built before anything is unlinked, while the client still has its faction.
    const Text name = client ? client->ToString() : Text("Faction ") + faction->id.ToString();
    Logging::Log({Severity::FactionFatal, 2}, name + " died: " + reason);
    faction->Terminate();
    // The token opens nothing any more, whether or not the faction was played.
    Network::factionByToken().Unset(faction->accessToken);
    if (client) {
        auto& clients = Network::Clients();
        // The caller's own shared pointer keeps the client alive past this erase, so the lines
        // below may still use it.
        std::erase(clients, client);
        Network::clientByFaction().Unset(faction);
        faction->online = false;
        // From here SendGameProgress takes its branch without a faction, so the final message
        // reads "Game Over" in both texts.
        client->faction.reset();
        client->roundRequested = false;
        // The record stays the peer's attachment: the connection handler still finds it.
        if (const std::shared_ptr<TCP::Peer> peer = client->peer.lock())
            Network::Client::SetUserLevel(*peer, 1);
    }
    if (!Settings::GetValues().closedGame)
        return;
    const std::size_t left = LiveFactionCount();
    // Reached, for example, when a closed game had a single faction: there is nobody to declare
    // and the phase stays as it is.
    if (left == 0) {
        Logging::Log({Severity::FactionFatal, 2}, "All factions destroyed. Application requires restart.");
    } else if (left == 1 && RuntimeConfig::phase.load() != Phase::EndOfGame) {
        Logging::Log({Severity::Important, 1}, "Only one faction left. Declaring winner.");
        ChangePhase(Phase::EndOfGame, -1.0f);
        // Set before the winner's message is sent, because SendGameProgress compares against it to
        // fill in designated.
        winningFaction = FirstLiveFaction();
        if (const std::shared_ptr<Network::Client> winner = Network::FindClient(winningFaction))
            winner->SendGameProgress(true, reason);
    }
}

/// Steps one faction's countdown (promise 2).
void CheckSurvival(const std::shared_ptr<Objects::Faction>& faction)
{
    Text reason;
    const bool met = faction->MeetsStationRequirements(reason);
    // Looked up before Die, which removes the table entry; a later lookup would leave the dead
    // faction's client without its last message.
    const std::shared_ptr<Network::Client> client = Network::FindClient(faction);
    if (met) {
        // Only a running countdown is reset and reported, so a healthy faction causes no message
        // each round.
        if (faction->deathCountdown > 0) {
            faction->deathCountdown = 0;
            if (client)
                client->SendGameProgress(false, reason);
        }
        return;
    }
    bool gameOver = false;
    if (faction->deathCountdown == 0) {
        faction->deathCountdown = initialCountdown;
        Logging::Log({Severity::Common, 0}, Text("Faction death imminent. ") + Text(initialCountdown) +
                                                " (initial) round(s) remaining");
    } else if (faction->deathCountdown == 1) {
        Die(faction, client, reason);
        gameOver = true;
    } else {
        // The log shows the value after the step: going from 5 to 4 reports 4 rounds remaining.
        --faction->deathCountdown;
        Logging::Log({Severity::Common, 0}, Text("Faction death imminent. ") + Text(faction->deathCountdown) +
                                                " round(s) remaining");
    }
    if (client)
        client->SendGameProgress(gameOver, reason);
}

/// Everything outside the free zones, but the Nexus's, gets EMP level 10 at least.
void ApplyEmpZones(float time)
{
    const auto& grid = Grid::Setup<5>::grid;
    Objects::ForEachPlacedEntity([&](const std::shared_ptr<Objects::WorldEntity>& entity) {
        // Entities without an owner are not exempt; only those of an existing Nexus faction are.
        if (entity->owner && entity->owner == Objects::Faction::nexus)
            return;
        if ((grid.GetCell(entity->location.stackID).cornerFlags & empZoneMask) != 0)
            return;
        // Logged on the way up only: an entity already at level 10 or more stays silent in later
        // rounds.
        if (entity->empDamageLevel < zoneEmpLevel)
            Logging::LogEntity({Severity::Common, 0}, entity.get(), "Entering EMP-Zone");
        float t = time;
        entity->RaiseEMPDamage(zoneEmpLevel, t);
    });
}

} // namespace

void CheckFactionDeath(float time)
{
    if (Settings::GetValues().basesRequired) {
        // Taken first: deaths during the walk shrink the list, and every faction is looked at.
        std::vector<std::shared_ptr<Objects::Faction>> listed;
        for (const auto& entry : Objects::factions)
            if (std::shared_ptr<Objects::Faction> f = entry.lock())
                listed.push_back(std::move(f));
        for (const auto& f : listed) {
            // The walks below only ever set these flags, so without this reset a lost mine or
            // plant would count forever.
            f->hasFuelMine = f->hasMineralMine = f->hasCompound = false;
            f->hasGenerator = f->hasVehiclePlant = f->hasTerraformer = false;
        }
        // Must precede the walk over the compounds, which would otherwise judge factions by
        // outdated structure lists.
        if (Objects::compoundsOutdated) {
            Objects::compoundsOutdated = false;
            float t = time;
            Objects::RebuildCompounds(t);
        }
        Objects::ForEachCompound(&LookAtCompound);
        Objects::ForEachMobileEntity(&NoteWorkingUnit);
        for (const auto& f : listed)
            if (Objects::Faction::Find(f->id) == f) // not terminated by an earlier death of this check
                CheckSurvival(f);
    }
    // Outside the condition, so it also runs when bases are not required.
    ApplyEmpZones(time);
}

} // namespace Game

namespace Network {

// Builds the message from the faction's current countdown and port counts, so callers must update
// those first. The reason appears only while a countdown is running.
void Client::SendGameProgress(bool gameOver, const StringTemplate<char>& reason) const
{
    using Text = StringTemplate<char>;
    Protocol::GameProgress progress;
    progress.over = gameOver || RuntimeConfig::phase.load() == RuntimeConfig::Phase::EndOfGame;
    // The first test matters: without it a client with no faction would equal the still empty
    // winner and be told it had won.
    progress.designated = Game::winningFaction && Game::winningFaction == faction;
    if (!faction)
        progress.summary = Text("Game Over");
    else
        progress.summary = Text("Nexus Ports enabled: ") + Text(static_cast<unsigned long long>(faction->nexusPortsControlled)) +
            ", conquered: " + Text(static_cast<unsigned long long>(faction->nexusPortsAcquiring)) + "/" +
            Text(Game::GetRequiredNexusPortCount());
    // Example: a countdown of 4 gives the reason followed by ": Faction death in 4 rounds", while
    // a countdown of 1 gives "ONE round".
    if (gameOver || !faction)
        progress.status = Text("Game Over");
    else if (Settings::GetValues().basesRequired && faction->deathCountdown > 0)
        progress.status = reason + ": Faction death in " +
            (faction->deathCountdown == 1 ? Text("ONE round") : Text(faction->deathCountdown) + " rounds");
    else
        progress.status = Text();
    if (const std::shared_ptr<TCP::Peer> live = peer.lock())
        Game::SendToPeer(*live, Protocol::Send::GameProgress::id, progress);
}

} // namespace Network
