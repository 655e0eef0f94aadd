// core.cpp - the core evolver's round: the per-round resets and the attack preparation at its
// start, the attack and movement phases one step at a time with the queued explosions going off
// at the start of every step, and the round's closing.
#include <algorithm>

#include "server/engine/evolver.h"
#include "server/engine/resolution.h"
#include "server/engine/roundOutput.h"
#include "server/rules/factionDeath.h"
#include "server/rules/liquids.h"
#include "server/rules/phase.h"
#include "server/rules/stateBroadcast.h"
#include "server/journal/round.h"
#include "server/settings/startupState.h"
#include "server/session/kelmiteChunks.h"
#include "server/settings/settings.h"
#include "shared/objects/combatRules.h"
#include "shared/objects/compound.h"
#include "shared/objects/faction.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/mobileEntity.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/structures.h"
#include "shared/sphereGrid/emp_zone_mask.h"
#include "shared/sphereGrid/grid_access.h"
#include "shared/sphereGrid/grid_setups.h"

namespace Evolver {

namespace {

using RuntimeConfig::Phase;

// Drives a round through its phases. The start resets per-round state and prepares the attacks;
// each step then detonates the queued blasts and advances either the attacks or the vehicle
// motion, until no motion is left and the round is closed. The shared phase variable selects the
// branch a step takes, and blasts queued between steps wait in the evolver's own queue. Sending,
// the death check and similar game calls go through the installed RoundOutput, whose members
// forward to the game code.
void RebuildCompoundsIfOutdated(float time)
{
    if (!Objects::compoundsOutdated)
        return;
    // Cleared before the rebuild, so a request raised while it runs survives until the next check.
    Objects::compoundsOutdated = false;
    Objects::RebuildCompounds(time);
}

/// An entity in a free zone (outside every EMP field) sheds one EMP level per round; its sight
/// follows the new level.
void RecoverFromEMP(const std::shared_ptr<Objects::WorldEntity>& entity)
{
    const std::uint16_t zone = Grid::Setup<5>::grid.GetCell(entity->location.stackID).cornerFlags;
    if ((zone & Game::empZoneMask) == 0 || entity->empDamageLevel < 1)
        return;
    float time = 0.0f;
    // Sight is withdrawn before the level changes and registered again after it, so the decrement
    // has to stay between the two calls. An entity at level 2 is withdrawn at 2 and registered at
    // 1.
    entity->UnregisterSensory(entity->location, time, true);
    --entity->empDamageLevel;
    entity->NoteChange(Objects::ChangeFlag::EMPDamage, 0.0f);
    entity->RegisterSensory(entity->location, time, true, nullptr);
}

/// The largest action time of any entity, from 0.
float LatestActionTime()
{
    float latest = 0.0f;
    Objects::ForEachEntity(
        [&latest](const std::shared_ptr<Objects::WorldEntity>& e) { latest = std::max(latest, e->time); });
    return latest;
}

void CloseRound(float& animationTime)
{
    RoundOutput& output = InstalledRoundOutput();
    output.SendStateChanges(true);
    // Taken once, so the death check, the tower changes and the compound tick share one time.
    // Entity times of 1.5 and 3.25 give 3.25; with no time above 0 the result is 0.
    animationTime = LatestActionTime();
    output.CheckFactionDeath(animationTime);
    Objects::ForEachFaction([animationTime](const std::shared_ptr<Objects::Faction>& faction) {
        for (const std::weak_ptr<Objects::WorldEntity>& w : faction->towers) {
            const auto tower = std::dynamic_pointer_cast<Objects::Tower>(w.lock());
            // A tower that is gone locks to null and is skipped; one already at 1 is skipped too,
            // so no needless change is noted for it.
            if (!tower || tower->attackActions == 1.0f)
                continue;
            tower->attackActions = 1.0f;
            tower->NoteChange(Objects::ChangeFlag::Budgets, animationTime);
        }
    });
    output.ClearWorldDeltaSent();
    RebuildCompoundsIfOutdated(animationTime);
    Objects::ForEachCompound([animationTime](Objects::Compound& c) { c.Tick(animationTime); });
}

} // namespace

void Core::BeginRound()
{
    Objects::lastDisabledStructure.reset();
    Objects::ForEachFaction(&CoreDetails::BeginFactionRound);
    RebuildCompoundsIfOutdated(0.0f);
    // The state is refreshed on both sides of TickBegin, each time from time 0, whatever the first
    // refresh left in t.
    Objects::ForEachCompound([](Objects::Compound& c) {
        float t = 0.0f;
        c.RefreshState(t);
        c.TickBegin();
        t = 0.0f;
        c.RefreshState(t);
    });
    // A Nexus port whose control completed in this round flow may have ended the game: the
    // round stops as it stands.
    if (RuntimeConfig::phase.load() == Phase::EndOfGame)
        return;
    // LatestActionTime takes the maximum of these times when the round closes, so a value left
    // from the previous round could lengthen the animation.
    Objects::ForEachEntity([](const std::shared_ptr<Objects::WorldEntity>& e) { e->time = 0.0f; });
    Objects::ForEachVehicle([](const std::shared_ptr<Objects::WorldEntity>& e) {
        if (auto* vehicle = dynamic_cast<Objects::MobileEntity*>(e.get()))
            CoreDetails::PrepareVehicleAttack(*vehicle);
    });
    Objects::ForEachFaction(
        [](const std::shared_ptr<Objects::Faction>& f) { CoreDetails::PrepareTowerAttacks(*f); });
    Objects::ForEachPlacedEntity(&RecoverFromEMP);
    World::SimulateLiquidsIfEnabled();
    // Comes last because Step picks its branch by the phase: attacks are processed only after all
    // the preparation above is done.
    Game::ChangePhase(Phase::AttackPhase, -1.0f);
}

void Core::DetonateExplosions()
{
    // The queue is tested again after each blast, so blasts queued by a blast go off within the
    // same call.
    while (explosions.IsNotEmpty()) {
        const TExplosion blast = explosions.Pop();
        const GridSetup<5>::CellIdI& at = blast.location;
        // The radius grows by 0.7 per layer: layer 0 gives 40, layer 10 gives 47. The cell's
        // position is scaled by it to place the blast.
        const float r = 40.0f + 0.7f * static_cast<float>(at.height);
        const Math::TVec3<float> position = Grid::Setup<5>::grid.GetCell(at.stackID).position * r;
        const GridSetup<6>::CellIdI cell{Grid::LowColumns(at).cell[0], at.height};
        float time = blast.time;
        Objects::Explode(Objects::AttackDescription{}, cell, position, static_cast<std::int32_t>(blast.radius),
                         blast.strength, false, time);
    }
}

bool Core::Step()
{
    // Runs before the phase is read, so a phase change caused by a blast already decides the
    // branch below.
    DetonateExplosions();
    switch (RuntimeConfig::phase.load()) {
    case Phase::AttackPhase:
        // When the attacks are finished the step still answers true; movement begins with the next
        // call, after blasts queued by the last attacks have gone off.
        if (!CoreDetails::ProcessAttacks())
            Game::ChangePhase(Phase::MovementPhase, -1.0f);
        return true;
    case Phase::MovementPhase:
        if (CoreDetails::ProcessVehicleMotion())
            return true;
        CloseRound(animationTime);
        // The round's death check may have ended the game: nothing follows it, not even the
        // animation.
        return RuntimeConfig::phase.load() == Phase::EndOfGame;
    default:
        return true;
    }
}

void Core::NextRound()
{
    RoundNumber round = RuntimeConfig::round.load();
    ++round.round;
    // Stored before the phase change, so whatever ChangePhase runs already sees the new round
    // number.
    RuntimeConfig::round.store(round);
    Game::ChangePhase(Phase::CommandPhase, CommandWindow());
}

float Core::CommandWindow()
{
    // Read anew for each command phase, so a changed timer or pause applies from the next one. A
    // timer of 90 gives 90.0; 0 gives -1.
    const std::int32_t timer = Settings::GetValues().roundTimer;
    return timer > 0 && !Server::roundTimerPaused ? static_cast<float>(timer) : -1.0f;
}

TExplosion& Core::QueueExplosion(const TExplosion& explosion)
{
    // The entry is appended first and then filled, so the caller receives a reference to the
    // queued entry itself, and changes made through it before the blast is popped take effect.
    TExplosion& queued = explosions.Append();
    queued = explosion;
    return queued;
}

void QueueOnActive(const GridSetup<5>::CellIdI& cell, float radius, std::int32_t damage, float time)
{
    if (active)
        active->QueueExplosion(TExplosion{cell, radius, damage, time});
}

void RoundOutput::SendStateChanges(bool everyFaction)
{
    // The namespace qualifier is needed: the bare name would find this member first.
    Game::SendStateChanges(everyFaction);
}

void RoundOutput::CheckFactionDeath(float time)
{
    Game::CheckFactionDeath(time);
}

void RoundOutput::ClearWorldDeltaSent()
{
    Game::worldDeltaSent = false;
}

void RoundOutput::BroadcastDirtyFamilies()
{
    Game::BroadcastDirtyFamilies();
}

void RoundOutput::SendKelmiteChunks(const std::shared_ptr<Kelmites::Faction>& faction,
                                    const std::shared_ptr<TCP::Peer>& peer)
{
    // Both pointers are dereferenced for the call, so nothing is sent when either is null.
    if (faction && peer)
        Receiver::SendKelmiteChunks(*faction, *peer);
}

std::uint64_t RoundOutput::KelmiteFactionsOnline()
{
    return Journal::Round::kelmiteFactionsOnline;
}

namespace {
// constinit rules out dynamic initialisation, so the slot is ready before any start-up code that
// might use it.
constinit System::InstallSlot<RoundOutput> outputSlot;
} // namespace

RoundOutput& InstalledRoundOutput()
{
    return outputSlot.Current();
}

RoundOutput* InstallRoundOutput(RoundOutput* output)
{
    return outputSlot.Install(output);
}

} // namespace Evolver
