// resolution.cpp - the attack and movement steps of a round (see resolution.h).
#include "server/engine/resolution.h"

#include <algorithm>

#include "include/except/assert.h"
#include "shared/objects/compound.h"
#include "shared/objects/faction.h"
#include "shared/objects/mobileEntity.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/structures.h"
#include "shared/objects/turretBase.h"
#include "shared/objects/vehicleJob.h"
#include "shared/runtimeConfig/logging.h"

namespace Evolver::CoreDetails {

namespace {

using Objects::MobileEntity;
using Objects::TurretBase;
using Objects::WorldEntity;

constexpr std::size_t reserved = 128;

template <class T> std::vector<T> Reserved()
{
    std::vector<T> buffer;
    buffer.reserve(reserved);
    return buffer;
}

bool Gone(const std::shared_ptr<WorldEntity>& entity)
{
    return !entity || entity->health < 0;
}

/// A shot of the turret is left this round.
bool HasShotLeft(const TurretBase& turret)
{
    return static_cast<std::int32_t>(turret.GetAttackActions() * static_cast<float>(turret.GetTool().shotsPerRound)) >
           0;
}

float AttackKey(const TAttackReference& r)
{
    const std::shared_ptr<WorldEntity> owner = r.owner.lock();
    const std::shared_ptr<TurretBase> turret = r.turret.lock();
    if (Gone(owner) || !turret)
        return -1.0f;
    return turret->GetAttackActions() * static_cast<float>(turret->GetTool().timeWeight) * r.factor;
}

float MovementKey(const TMovementReference& r)
{
    const std::shared_ptr<MobileEntity> vehicle = r.vehicle.lock();
    if (!vehicle || vehicle->health < 0)
        return -1.0f;
    return vehicle->GetTimeWeight() * vehicle->movementActionLeft * r.factor;
}

/// Orders the buffer by key, ascending, equal keys in their present order (promise 1), when a
/// reference has not been keyed yet (a new buffer or pass). Between two steps only the entry
/// that acted changes its key, and it is put back in place by Reposition, so an ordered buffer
/// stays as a full stable sort would leave it; an owner that died meanwhile keeps its place but
/// is dropped unfired when it comes to the end, as its key of -1 would have it.
template <class T, class Key> void SortByKey(std::vector<T>& buffer, Key key)
{
    bool keyed = true;
    for (const T& r : buffer)
        keyed = keyed && r.keyed;
    if (keyed)
        return;
    for (T& r : buffer) {
        r.key = key(r);
        r.keyed = true;
    }
    std::stable_sort(buffer.begin(), buffer.end(), [](const T& a, const T& b) { return a.key < b.key; });
}

/// The last entry with its new key moved behind every entry of a lower or equal key.
template <class T, class Key> void Reposition(std::vector<T>& buffer, Key key)
{
    T last = std::move(buffer.back());
    buffer.pop_back();
    last.key = key(last);
    const auto at = std::upper_bound(buffer.begin(), buffer.end(), last.key,
                                     [](float k, const T& r) { return k < r.key; });
    buffer.insert(at, std::move(last));
}

/// Sets a budget to 1.0, with change flag 0x4 when it was below.
void Refill(WorldEntity& unit, float& budget)
{
    if (budget < 1.0f)
        unit.NoteChange(Objects::ChangeFlag::Budgets, unit.time);
    budget = 1.0f;
}

void LogNoAmmunition(const WorldEntity& entity)
{
    Logging::LogEntity({Logging::Severity::NonFatalError, 0}, &entity, "Insufficient ammunition. Attacks cancelled");
}

/// The movement preparation of every vehicle, once the attacks are exhausted.
bool EndAttacks()
{
    attackBuffer.clear();
    Objects::ForEachVehicle([](const std::shared_ptr<WorldEntity>& e) {
        if (auto* vehicle = dynamic_cast<MobileEntity*>(e.get()))
            PrepareVehicleMotion(*vehicle);
    });
    return false;
}

/// The reference stays for another shot.
bool MayFireAgain(const TAttackReference& r)
{
    const std::shared_ptr<TurretBase> turret = r.turret.lock();
    const std::shared_ptr<WorldEntity> owner = r.owner.lock();
    return turret && owner && turret->HasPendingAttack() && HasShotLeft(*turret) && turret->HasAmmunition() &&
           owner->empDamageLevel == 0;
}

std::int32_t PerformNonAttack(MobileEntity& unit)
{
    return unit.PerformNonAttack();
}

} // namespace

std::vector<TAttackReference> attackBuffer = Reserved<TAttackReference>();
std::vector<TMovementReference> movementBuffer = Reserved<TMovementReference>();
std::vector<TMovementReference> nextMovement = Reserved<TMovementReference>();
float roundClock = 0.0f;
TurnFunction performTurn = &PerformNonAttack;

float RandomFactor(WorldEntity& entity)
{
    const std::uint32_t b = entity.NextRandom();
    return 0.95f + (static_cast<float>(b) * 0.050000012f) / 32767.0f;
}

void PrepareVehicleAttack(MobileEntity& vehicle)
{
    roundClock = 0.0f;
    vehicle.workActionLeft = 128;
    Refill(vehicle, vehicle.movementActionLeft);
    if (vehicle.turret->firesWhileMoving)
        Refill(vehicle, vehicle.attackActionLeft);

    const std::shared_ptr<WorldEntity> self = vehicle.shared_from_this();
    const std::shared_ptr<TurretBase> turret = WorldEntity::GetTurret(self);
    if (!turret)
        return;
    const std::int32_t shots = turret->GetTool().shotsPerRound;
    if (shots <= 0 || !HasShotLeft(*turret))
        return;
    // A sentry without orders picks its own target before the round's attacks are listed.
    if (vehicle.health >= 1 && vehicle.IsSentry() && !vehicle.HasTasks())
        vehicle.AutoTarget();
    if (!turret->HasPendingAttack())
        return;
    if (turret->HasAmmunition()) {
        attackBuffer.push_back({turret, self, RandomFactor(vehicle)});
        return;
    }
    LogNoAmmunition(vehicle);
    vehicle.EraseFirstTask();
    vehicle.NoteChange(Objects::ChangeFlag::Queue, vehicle.time);
}

void PrepareTowerAttacks(Objects::Faction& faction)
{
    for (const std::weak_ptr<WorldEntity>& w : faction.towers) {
        const std::shared_ptr<Objects::Tower> tower = std::dynamic_pointer_cast<Objects::Tower>(w.lock());
        if (!tower || tower->health < 1)
            continue;
        roundClock = 0.0f;
        if (tower->tool->shotsPerRound <= 0)
            continue;
        if (tower->attackQueue.IsEmpty() && !tower->AutoTarget())
            continue;
        if (Objects::compoundsOutdated) {
            float time = 0.0f;
            Objects::RebuildCompounds(time);
        }
        if (!tower->HasAmmunition()) {
            LogNoAmmunition(*tower);
            tower->ClearAttackQueue();
            tower->NoteChange(Objects::ChangeFlag::Queue, tower->time);
            continue;
        }
        float mount = 0.0f;
        attackBuffer.push_back({tower->GetTurret(mount), tower, RandomFactor(*tower)});
    }
}

bool ProcessAttacks()
{
    if (attackBuffer.empty())
        return EndAttacks();
    SortByKey(attackBuffer, AttackKey);
    while (!attackBuffer.empty() && Gone(attackBuffer.back().owner.lock()))
        attackBuffer.pop_back();
    if (attackBuffer.empty())
        return EndAttacks();

    if (const std::shared_ptr<TurretBase> turret = attackBuffer.back().turret.lock())
        turret->Attack(roundClock);
    while (!attackBuffer.empty()) {
        if (MayFireAgain(attackBuffer.back())) {
            Reposition(attackBuffer, AttackKey);
            return true;
        }
        attackBuffer.pop_back();
    }
    return EndAttacks();
}

void PrepareVehicleMotion(MobileEntity& vehicle)
{
    vehicle.time = std::max(roundClock, vehicle.time);
    Refill(vehicle, vehicle.attackActionLeft);
    vehicle.hasMoved = false;
    vehicle.autoRelocations = 0;
    if (vehicle.RefillsMovement())
        Refill(vehicle, vehicle.movementActionLeft);

    const bool hasTasks = vehicle.myTasks.IsNotEmpty();
    const bool clearing = vehicle.privateLockCounter > 0 && vehicle.clearOnUnlock;
    const MobileEntity::Task* head = hasTasks ? &vehicle.myTasks.First() : nullptr;
    const bool jobDue = head && head->job && head->job->roundsToJobCompletion >= 0;
    const bool followUp = vehicle.health > 0 && vehicle.onMoveJob && (!hasTasks || clearing);
    const bool moveDue = vehicle.health > 0 && head && !clearing && head->type == MobileEntity::Task::Move;
    if (jobDue || followUp || moveDue) {
        const auto self = std::static_pointer_cast<MobileEntity>(vehicle.shared_from_this());
        movementBuffer.push_back({self, RandomFactor(vehicle)});
    }
}

bool ProcessVehicleMotion()
{
    if (movementBuffer.empty()) {
        if (nextMovement.empty())
            return false;
        movementBuffer.swap(nextMovement);
    }
    SortByKey(movementBuffer, MovementKey);
    while (!movementBuffer.empty()) {
        const std::shared_ptr<MobileEntity> v = movementBuffer.back().vehicle.lock();
        if (v && v->health >= 0)
            break;
        movementBuffer.pop_back();
    }
    if (movementBuffer.empty())
        return !nextMovement.empty();

    const std::shared_ptr<MobileEntity> vehicle = movementBuffer.back().vehicle.lock();
    const std::int32_t r = performTurn(*vehicle);
    if (r == 1 || r == 2)
        nextMovement.push_back({vehicle, RandomFactor(*vehicle)});
    else if (r != 0)
        QV_FATAL("Unexpected return value");
    movementBuffer.pop_back();
    return !movementBuffer.empty() || !nextMovement.empty();
}

} // namespace Evolver::CoreDetails
