// unitAttacks.cpp - the attack of a mobile unit and the vehicle's choice of a sentry target (see
// mobileEntity.h and vehicle.h).
//
// One call of MobileEntity::Attack fires at most one shot, on the unit's own time:
//   time = max(time, unit's time) + 0.001 -> the head focus of the head task is taken -> trace
//   -> (no path: nothing spent beyond the focus) -> the budgets lose one shot's share (not
//   clamped) -> rotation hook and + 0.5 (not for a vertical beam) -> attack hook -> the compound
//   pays the shot -> + flight -> the explosion, which may move the time on -> the task is routed
//   again, or erased with its last focus.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "include/except/assert.h"
#include "shared/objects/attackDescription.h"
#include "shared/objects/attackTrajectory.h"
#include "shared/objects/combatRules.h"
#include "shared/objects/compound.h"
#include "shared/objects/faction.h"
#include "shared/objects/mobileEntity.h"
#include "shared/objects/trajectory.h"
#include "shared/objects/vehicle.h"
#include "shared/objects/worldEvents.h"
#include "shared/runtimeConfig/logging.h"

namespace Objects {

namespace {

using Text = StringTemplate<char>;

constexpr Logging::MessageType unitAttacksDebugRecord{Logging::Severity::Debug, 0};

constexpr float unitAttacksRotationTime = 0.5f;      ///< the turret's turn before a shot that is not a beam
constexpr float unitAttacksFlightPerLength = 0.025f; ///< flight time per unit of path length
constexpr float beamFlight = 0.001f;      ///< a vertical beam strikes at once
constexpr float eventStep = 0.001f;       ///< keeps successive events on one time ordered

} // namespace

void MobileEntity::Attack(float& attackTime)
{
    if (!HasPendingAttack())
        return;
    const float share = 1.0f / static_cast<float>(turret->shotsPerRound);
    QV_DETAIL_CHECK(share <= attackActionLeft,
                    ::Except::Detail::Report(QV_HERE, "(change)<=(attackActionLeft) (with change='" + Text(share) +
                                                          "' and attackActionLeft='" + Text(attackActionLeft) +
                                                          "') evaluates to false"));
    if (!HasAmmunition())
        return;

    Logging::LogEntity(unitAttacksDebugRecord, this,
                       "Setting local time (" + Text(time) + ") to attack time=" + Text(attackTime));
    time = std::max(attackTime, time) + eventStep;
    attackTime = time;

    Task& task = LockedPeekTask();
    const Task::Focus focus = task.focus.Pop();
    TrajectoryPoints points;
    TraceResult result = TraceNoPath;
    Math::TVec3<float> impactPoint{0, 0, 0};
    GridSetup<6>::CellIdI impactCell{0, 0};
    float elevation = 0.0f;
    TraceAttackTrajectory(*this, result, TrajectoryEndpoint::ForCell(focus.cell, 0.0f), points, impactPoint,
                          impactCell, elevation);

    if (result != TraceNoPath) {
        // Neither budget is clamped: the round engine asks for a whole share before every shot.
        attackActionLeft -= share;
        if (!turret->firesWhileMoving)
            movementActionLeft -= share;
        NoteChange(ChangeFlag::Budgets, time);

        const std::shared_ptr<WorldEntity> self = shared_from_this();
        float flight = beamFlight;
        if (turret->trajectory != TrajectoryType::VerticalBeam) {
            flight = unitAttacksFlightPerLength * TrajectoryLength(points);
            SignalTurretRotation(self, TurretDirection(points), unitAttacksRotationTime);
            time += unitAttacksRotationTime;
        }

        AttackDescription attack;
        attack.attacker = self;
        attack.target = impactPoint;
        attack.flightTime = flight;
        attack.launchAngle = elevation;
        attack.directHitOnly = false;
        SignalAttack(attack);

        if (turret->ammunitionPerShot != 0 && owner && turret->ammunitionResource >= 0 &&
            turret->ammunitionResource < resourceCount)
            Compound::ChangeResource(owner->compound, time,
                                     static_cast<ResourceWithoutMunition>(turret->ammunitionResource),
                                     -turret->ammunitionPerShot);

        time += flight;
        const std::int32_t radius = static_cast<std::int32_t>(turret->explosionRadius);
        if (turret->empBlast)
            ApplyExplosionDamage(attack, impactPoint, radius, turret->damage, time);
        else
            Explode(attack, impactCell, impactPoint, radius, turret->damage, false, time);
    }

    if (task.focus.IsEmpty()) {
        UnlockTasks();
        EraseFirstTask();
    } else {
        task.Route(location, *this, RouteMode::Attacked);
        UnlockTasks();
    }
    NoteChange(ChangeFlag::Queue, time);
    attackTime = time;
}

bool Vehicle::AutoTarget()
{
    if (turret->shotsPerRound <= 0 || !HasAmmunition())
        return false;
    std::int32_t available = 0;
    if (owner && turret->ammunitionResource >= 0 && turret->ammunitionResource < resourceCount)
        available = owner->compound.total.storage[static_cast<ResourceWithoutMunition>(turret->ammunitionResource)];
    GridSetup<5>::CellIdI target{0, 0};
    if (!GetSentryTarget(*this, available, TrajectoryEndpoint::ForCell(location, chassis->turretHeight), *this, target))
        return false;
    return EnqueueAttack(target);
}

} // namespace Objects
