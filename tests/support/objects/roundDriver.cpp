// roundDriver.cpp - the round steps of the test round driver (see roundDriver.h).
#include "support/objects/roundDriver.h"

#include <algorithm>

#include "include/except/assert.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/objects/compound.h"
#include "shared/objects/faction.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/structures.h"
#include "shared/objects/turretBase.h"
#include "shared/objects/vehicle.h"
#include "shared/rules/kelmiteIntegrity.h"
#include "shared/rules/kelmitePhase.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/world_data.h"

namespace ObjectsTest {

namespace {

using Objects::MobileEntity;
using Objects::WorldEntity;

/// An entry of the attack list.
struct Attacker {
    std::shared_ptr<WorldEntity> entity;
    // For a tower this comes from GetTurret; for a unit it points into the entity itself, so
    // holding the entry keeps both alive while shots are fired.
    std::shared_ptr<Objects::TurretBase> turret;
    float factor = 1.0f;
    float Key() const
    {
        // Read live from the turret, so spending attack actions lowers the key: 1.0 actions x
        // weight 2 x 0.97 gives 1.94, and 0.5 actions give 0.97.
        return turret->GetAttackActions() * static_cast<float>(turret->GetTool().timeWeight) * factor;
    }
};

/// An entry of a movement pass.
struct Mover {
    std::shared_ptr<MobileEntity> unit;
    float factor = 1.0f;
    float Key() const { return unit->GetTimeWeight() * unit->movementActionLeft * factor; }
};

/// A shot is left this round.
bool HasShotLeft(const Objects::TurretBase& turret)
{
    // The cast drops the fraction, so a partial shot does not count: 0.5 actions at 3 shots per
    // round is 1.5, one shot left; 0.3 actions is 0.9, none.
    return static_cast<std::int32_t>(turret.GetAttackActions() * static_cast<float>(turret.GetTool().shotsPerRound)) >
           0;
}

/// The towers of every faction, in faction and list order.
std::vector<std::shared_ptr<Objects::Tower>> Towers()
{
    std::vector<std::shared_ptr<Objects::Tower>> out;
    Objects::ForEachFaction([&](const std::shared_ptr<Objects::Faction>& f) {
        // An entry whose entity is gone locks to null, fails the cast like a non-tower does, and
        // is skipped.
        for (const std::weak_ptr<WorldEntity>& w : f->towers)
            if (auto t = std::dynamic_pointer_cast<Objects::Tower>(w.lock()))
                out.push_back(t);
    });
    return out;
}

} // namespace

void RoundDriver::RunRound(float start, float end)
{
    BeginRound(start);
    AttackPhase();
    MovementPhase();
    if (worldSteps) {
        // Synced first so that the Kelmite phase starts with known worlds that match the terrain
        // after movement, and again afterwards to pick up what that phase changed.
        SendWorldDeltas();
        KelmitePhase(start);
        SendWorldDeltas();
    }
    EndRound(end);
    if (worldSteps) {
        SurvivalTest();
        PruneLostVisuals();
    }
}

float RoundDriver::RandomFactor(WorldEntity& entity)
{
    const std::uint32_t b = entity.NextRandom();
    // A draw of 0 gives 0.95, 16384 about 0.975 and 32767 gives 1.0. Each call takes one number
    // from the entity's generator, so adding, dropping or moving a call changes how a round
    // replays.
    return 0.95f + (static_cast<float>(b) * 0.050000012f) / 32767.0f;
}

std::vector<std::shared_ptr<MobileEntity>> RoundDriver::Units()
{
    // The list holds strong pointers, so callers can walk it while shots and turns change
    // Objects::vehicles.
    std::vector<std::shared_ptr<MobileEntity>> out;
    for (const std::shared_ptr<WorldEntity>& e : Objects::vehicles)
        if (auto u = std::dynamic_pointer_cast<MobileEntity>(e))
            out.push_back(u);
    return out;
}

void RoundDriver::Refill(MobileEntity& unit, float& budget)
{
    // A budget that is already full reports no change, so refilling twice in a round flags the
    // unit at most once unless it spent something in between.
    if (budget < 1.0f)
        unit.NoteChange(Objects::ChangeFlag::Budgets, unit.time);
    budget = 1.0f;
}

void RoundDriver::BeginRound(float start)
{
    for (const std::shared_ptr<MobileEntity>& u : Units()) {
        // The clock is only ever moved forward, and before the refills, because Refill stamps its
        // change with the unit's time.
        u->time = std::max(u->time, start);
        Refill(*u, u->attackActionLeft);
        u->hasMoved = false;
        u->autoRelocations = 0;
        // Units that fail this test keep their remaining movement here; AttackPhase fills it for
        // every unit.
        if (u->RefillsMovement())
            Refill(*u, u->movementActionLeft);
    }
    Objects::ForEachCompound([](Objects::Compound& c) {
        float t = 0.0f;
        c.RefreshState(t);
        c.TickBegin();
        // Set back so that the second refresh also starts from 0, whatever the first one left in
        // t.
        t = 0.0f;
        c.RefreshState(t);
    });
}

void RoundDriver::AttackPhase()
{
    std::vector<Attacker> list;
    const std::vector<std::shared_ptr<MobileEntity>> units = Units();
    for (const std::shared_ptr<MobileEntity>& u : units) {
        u->workActionLeft = 128;
        Refill(*u, u->movementActionLeft);
        if (u->turret->firesWhileMoving)
            Refill(*u, u->attackActionLeft);
    }
    for (const std::shared_ptr<Objects::Tower>& t : Towers()) {
        if (t->tool->shotsPerRound <= 0 || t->health < 1)
            continue;
        // AutoTarget is asked only when the queue is empty, so queued attacks keep precedence over
        // a target the tower finds itself.
        if (t->attackQueue.IsEmpty() && !t->AutoTarget())
            continue;
        if (!t->HasAmmunition()) {
            Logging::LogEntity({Logging::Severity::NonFatalError, 0}, t.get(),
                               "Insufficient ammunition. Attacks cancelled");
            t->ClearAttackQueue();
            t->NoteChange(Objects::ChangeFlag::Queue, t->time);
            // Leaving before RandomFactor means that a tower without ammunition draws nothing from
            // its generator.
            continue;
        }
        float mount = 0.0f;
        list.push_back({t, t->GetTurret(mount), RandomFactor(*t)});
    }
    for (const std::shared_ptr<MobileEntity>& u : units) {
        if (u->health < 1)
            continue;
        // Only an idle sentry with a whole shot left looks for a target; the pending-attack test
        // below then admits ordered and self-chosen attacks alike.
        if (u->turret->shotsPerRound > 0 && HasShotLeft(*u) && u->IsSentry() && !u->HasTasks())
            u->AutoTarget();
        if (u->HasPendingAttack())
            list.push_back({u, std::shared_ptr<Objects::TurretBase>(u, static_cast<Objects::TurretBase*>(u.get())),
                            RandomFactor(*u)});
    }

    shots = 0;
    while (!list.empty()) {
        // Keys change with every shot, so the list is ordered again before each one.
        std::stable_sort(list.begin(), list.end(),
                         [](const Attacker& a, const Attacker& b) { return a.Key() > b.Key(); });
        Attacker& first = list.front();
        // An earlier shot may have destroyed this entity while its entry waited in the list.
        if (first.entity->health < 1) {
            list.erase(list.begin());
            continue;
        }
        float clock = 0.0f;
        first.turret->Attack(clock);
        ++shots;
        // The loop has no bound like maxTurns: an entry leaves only when one of these tests fails,
        // so Attack must use up actions, targets or ammunition. All of it is read before the
        // erase, which invalidates first.
        const bool stays = first.entity->health >= 1 && first.turret->HasPendingAttack() &&
                           HasShotLeft(*first.turret) && first.turret->HasAmmunition() &&
                           first.entity->empDamageLevel == 0;
        if (!stays)
            list.erase(list.begin());
    }
}

void RoundDriver::MovementPhase()
{
    turns.clear();
    exhausted = false;
    std::vector<Mover> pass;
    std::vector<Mover> later;
    for (const std::shared_ptr<MobileEntity>& u : Units())
        pass.push_back({u, RandomFactor(*u)});
    while (!pass.empty()) {
        // One pass: every unit that asked for another turn, highest priority first.
        std::stable_sort(pass.begin(), pass.end(), [](const Mover& a, const Mover& b) { return a.Key() > b.Key(); });
        // The order is fixed for the whole pass; movement spent in a turn affects the unit's place
        // only in the next one.
        for (Mover& m : pass) {
            if (m.unit->health < 1)
                continue;
            // Tested before the turn, so turns never grows past maxTurns, and a phase that needs
            // exactly maxTurns turns does not count as exhausted.
            if (turns.size() >= maxTurns) {
                exhausted = true;
                return;
            }
            const std::int32_t r = m.unit->PerformNonAttack();
            // The record holds a raw pointer that does not keep the unit alive; a test may follow
            // it only while the unit exists.
            turns.push_back({m.unit.get(), r});
            if (r < 0 || r > 2)
                QV_FATAL("Unexpected return value");
            // The next pass uses a newly drawn factor. A unit that died during its turn may still
            // be queued here; the health test skips it later.
            if (r != 0)
                later.push_back({m.unit, RandomFactor(*m.unit)});
        }
        // Cleared before the swap so that later comes back empty; otherwise the units of this pass
        // would get turns again.
        pass.clear();
        pass.swap(later);
    }
}

void RoundDriver::EndRound(float end)
{
    for (const std::shared_ptr<Objects::Tower>& t : Towers()) {
        if (t->attackActions != 1.0f) {
            t->attackActions = 1.0f;
            t->NoteChange(Objects::ChangeFlag::Budgets, end);
        }
    }
    Objects::ForEachCompound([end](Objects::Compound& c) { c.Tick(end); });
}

void RoundDriver::SyncKnownWorld(Objects::Faction& faction)
{
    if (!faction.sight)
        return;
    for (std::uint32_t s = 0; s < Grid::fineCellCount; ++s)
        for (int k = 0; k < Grid::CellStack::Range; ++k)
            if (faction.sight->visibility.stacks[s].entries[k].count > 0)
                faction.sight->knownWorld[s][k] = Grid::world[s][k];
}

void RoundDriver::SendWorldDeltas()
{
    Objects::ForEachFaction([](const std::shared_ptr<Objects::Faction>& f) { SyncKnownWorld(*f); });
}

void RoundDriver::KelmitePhase(float start)
{
    if (Kelmites::factions.empty())
        return;
    Kelmites::BeginPhase(start);
    // Each call handles one faction and reports whether to go on, so the body stays empty.
    while (Kelmites::ProcessNextFaction()) {
    }
    CheckKelmiteWorld();
}

void RoundDriver::CheckKelmiteWorld()
{
    Kelmites::VerifyGrid();
    // A copy, so the loop does not depend on the global list staying unchanged during the checks.
    const std::vector<std::shared_ptr<Kelmites::Faction>> kelmiteFactions = Kelmites::factions;
    for (const std::shared_ptr<Kelmites::Faction>& f : kelmiteFactions)
        f->VerifyIntegrity();
}

void RoundDriver::SurvivalTest()
{
    std::vector<std::shared_ptr<Objects::Faction>> all; // termination edits the list
    for (const std::weak_ptr<Objects::Faction>& entry : Objects::factions)
        if (std::shared_ptr<Objects::Faction> f = entry.lock())
            all.push_back(f);
    for (const std::shared_ptr<Objects::Faction>& f : all) {
        // Every flag is cleared before any is set, since the passes below only ever turn flags on.
        f->hasFuelMine = f->hasMineralMine = f->hasCompound = false;
        f->hasGenerator = f->hasVehiclePlant = f->hasTerraformer = false;
    }
    for (const std::shared_ptr<Objects::Faction>& f : all) {
        for (const auto& entry : f->compound.workingStructures) {
            const auto s = std::dynamic_pointer_cast<Objects::WorkingStructure>(entry.lock());
            if (!s)
                continue;
            f->hasCompound = true;
            if (s->IsMine()) {
                Objects::ResourceVector flow, storage, capacity;
                s->GetResourceFlow(flow, storage, capacity);
                // A mine counts by what it yields, not by its type: one with both flows positive
                // sets both flags, one with neither sets none.
                f->hasFuelMine = f->hasFuelMine || flow.amount[Objects::Fuel] > 0;
                f->hasMineralMine = f->hasMineralMine || flow.amount[Objects::Minerals] > 0;
            }
            f->hasGenerator = f->hasGenerator || s->GetTypeCode() == Objects::TypeCode::Generator;
            f->hasVehiclePlant = f->hasVehiclePlant || s->GetTypeCode() == Objects::TypeCode::VehiclePlant;
        }
    }
    for (const std::shared_ptr<MobileEntity>& u : Units())
        if (u->owner && u->turret == &Objects::Component::GetCatalogue().terraformer)
            u->owner->hasTerraformer = true;
    for (const std::shared_ptr<Objects::Faction>& f : all) {
        StringTemplate<char> reason;
        if (f->MeetsStationRequirements(reason)) {
            f->deathCountdown = 0;
        } else if (f->deathCountdown == 0) {
            // The first failed test starts the count at 5, the next four bring it to 4, 3, 2 and
            // 1, and the sixth in a row terminates the faction. One passed test in between resets
            // it to 0.
            f->deathCountdown = 5;
        } else if (f->deathCountdown > 1) {
            --f->deathCountdown;
        } else {
            f->Terminate();
        }
    }
}

void RoundDriver::PruneLostVisuals()
{
    Objects::ForEachFaction([](const std::shared_ptr<Objects::Faction>& f) {
        if (f->sight)
            f->PruneLostVisuals();
    });
}

} // namespace ObjectsTest
