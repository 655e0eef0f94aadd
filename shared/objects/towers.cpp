// towers.cpp - the tower's attack queue, its firing sequence, its automatic targeting, its
// reaction to moving units and the ammunition record it pays from (see structures.h).
//
// Firing, on the tower's own time T:
//   the head task leaves the queue -> trace -> (no path, or stopped for a direct hit only:
//   logged, nothing paid, no hook) -> T = max(T, t - flight - 0.5), one shot's share of the
//   attack actions -> rotation hook, T + 0.5 -> attack hook -> the shot paid -> T + flight ->
//   the explosion at the impact, which may move T on -> the caller's time becomes T.
#include <cmath>
#include <cstdint>
#include <memory>

#include "include/except/assert.h"
#include "shared/objects/attackDescription.h"
#include "shared/objects/attackTrajectory.h"
#include "shared/objects/combatRules.h"
#include "shared/objects/compound.h"
#include "shared/objects/faction.h"
#include "shared/objects/structures.h"
#include "shared/objects/trajectory.h"
#include "shared/objects/worldEvents.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/cell_address.h"

namespace Objects {

namespace {

using Text = StringTemplate<char>;
using Cell = GridSetup<5>::CellIdI;

constexpr Logging::MessageType orderRecord{Logging::Severity::Common, 0};
constexpr Logging::MessageType towersRefusedRecord{Logging::Severity::NonFatalError, 4};
constexpr Logging::MessageType unplottedRecord{Logging::Severity::NonFatalError, 2};

constexpr std::int32_t attackMode = 8;     ///< DirectTo's attack mode
constexpr float rotationTime = 0.5f;       ///< the turret's turn before every shot
constexpr float flightPerLength = 0.025f;  ///< flight time per unit of path length
constexpr float queueStep = 0.001f;        ///< keeps successive events on one time ordered

/// The tool's ammunition resource as an index; a tool naming none pays nothing.
bool AmmunitionIndex(const Component::Turret& tool, ResourceWithoutMunition& resource)
{
    if (tool.ammunitionResource < 0 || tool.ammunitionResource >= resourceCount)
        return false; // defensive: the catalogue's tools all name one of the four resources
    resource = static_cast<ResourceWithoutMunition>(tool.ammunitionResource);
    return true;
}

/// What the owner's compound holds of the tool's ammunition resource (0 without an owner).
std::int32_t CompoundAmmunition(const WorldEntity& entity, const Component::Turret& tool)
{
    ResourceWithoutMunition r = Minerals;
    if (!entity.owner || !AmmunitionIndex(tool, r))
        return 0;
    return entity.owner->compound.total.storage[r];
}

} // namespace

ResourceVector* Tower::OwnStore()
{
    return &ammunition;
}

ResourceVector Tower::OwnCapacity() const
{
    return ResourceVector{};
}

float Tower::OnConstructionFinished(float t)
{
    const float after = WorkingStructure::OnConstructionFinished(t);
    ResourceWithoutMunition r = Minerals;
    if (AmmunitionIndex(*tool, r))
        ChangeStorage(t, r, -ammunition[r]);
    return after;
}

bool Tower::HasAmmunition() const
{
    return CompoundAmmunition(*this, *tool) >= tool->ammunitionPerShot;
}

// ---- the attack queue ----

bool Tower::QueueAttack(const Cell& target, bool directHitOnly)
{
    if (attackQueue.Count() >= maxQueuedAttacks) {
        Logging::LogEntity(towersRefusedRecord, this, "Max queue length (" + Text(static_cast<int>(maxQueuedAttacks)) +
                                                    ") reached");
        return false;
    }
    if (tool->shotsPerRound <= 0) {
        Logging::LogEntity(towersRefusedRecord, this, "This tower cannot attack");
        return false;
    }
    const bool ownCellAbove = target.stackID == location.stackID && target.height == location.height + 1;
    // A cell that is no cell of the grid (an order from outside) is out of every range.
    if (!ownCellAbove &&
        (!Grid::IsValid(target) || !CanHitCell(location, TrajectoryEndpoint::ForCell(target, 0.0f)))) {
        Logging::LogEntity(towersRefusedRecord, this, "Destination out of range");
        return false;
    }
    time += queueStep;
    AttackTask& task = attackQueue.Append();
    task.target = target;
    task.directHitOnly = directHitOnly ? 1 : 0;
    NoteChange(ChangeFlag::Queue, time);
    return true;
}

bool Tower::ClearAttackQueue()
{
    if (attackQueue.IsEmpty())
        return false;
    while (attackQueue.IsNotEmpty())
        attackQueue.EraseFirst();
    NoteChange(ChangeFlag::Queue, 0.0f);
    return true;
}

bool Tower::DirectTo(std::int32_t mode, ArrayRef<Cell> waypoints, bool, bool leftClick)
{
    if (mode != attackMode || !leftClick)
        return false;
    for (std::uint64_t k = 0; k < waypoints.Count(); ++k) {
        if (!QueueAttack(waypoints[k], false))
            return false;
        Logging::LogEntity(orderRecord, this, "Issued tower attack to " + waypoints[k].ToString());
    }
    return true;
}

// ---- firing ----

void Tower::Attack(float& t)
{
    QV_ASSERT(attackQueue.IsNotEmpty());
    const AttackTask task = attackQueue.Pop();

    TrajectoryPoints points;
    TraceResult result = TraceNoPath;
    Math::TVec3<float> impactPoint{0, 0, 0};
    GridSetup<6>::CellIdI impactCell{0, 0};
    float elevation = 0.0f;
    TraceAttackTrajectory(*this, result, TrajectoryEndpoint::ForCell(task.target, 0.0f), points, impactPoint,
                          impactCell, elevation);
    if (result == TraceNoPath || (result == TraceStopped && task.directHitOnly)) {
        Logging::LogEntity(unplottedRecord, this, "Unable to plot trajectory to target");
        return;
    }

    const float flight = flightPerLength * TrajectoryLength(points);
    float& T = time;
    T = std::max(T, t - flight - rotationTime);
    attackActions -= 1.0f / static_cast<float>(tool->shotsPerRound);
    NoteChange(ChangeFlag::Budgets, T);

    const std::shared_ptr<WorldEntity> self = shared_from_this();
    SignalTurretRotation(self, TurretDirection(points), rotationTime);
    T += rotationTime;

    AttackDescription attack;
    attack.attacker = self;
    attack.target = impactPoint;
    attack.flightTime = flight;
    attack.launchAngle = elevation;
    attack.directHitOnly = task.directHitOnly != 0;
    SignalAttack(attack);

    // The record never holds more than 0, so a shot that costs anything is the compound's.
    ResourceWithoutMunition r = Minerals;
    const std::int32_t a = tool->ammunitionPerShot;
    if (AmmunitionIndex(*tool, r)) {
        if (ammunition[r] < a) {
            if (compoundsOutdated)
                RebuildCompounds(T);
            if (owner) {
                ResourceVector change = ResourceVector::Single(r, -a);
                owner->compound.ChangeStorage(change, T);
            }
        } else {
            ChangeStorage(t, r, -a);
        }
    }

    T += flight;
    const std::int32_t radius = static_cast<std::int32_t>(tool->explosionRadius);
    if (tool->empBlast)
        ApplyExplosionDamage(attack, impactPoint, radius, tool->damage, T);
    else
        Explode(attack, impactCell, impactPoint, radius, tool->damage, false, T);

    NoteChange(ChangeFlag::Queue, T);
    t = T;
}

// ---- automatic targeting ----

bool Tower::AutoTarget()
{
    ResourceWithoutMunition r = Minerals;
    if (!AmmunitionIndex(*tool, r) || ammunition[r] < tool->ammunitionPerShot)
        return false;
    const std::uint64_t queued = attackQueue.Count();
    const float shots = std::trunc(attackActions * static_cast<float>(tool->shotsPerRound));
    if (static_cast<float>(queued) >= shots)
        return false;
    Cell target{0, 0};
    if (!GetSentryTarget(*this, ammunition[r], TrajectoryEndpoint::ForCell(location, MountHeight()), *this, target))
        return false;
    return QueueAttack(target, true);
}

bool Tower::CanTargetMover(const WorldEntity& mover, Cell& attackCell, float t)
{
    if (compoundsOutdated) {
        float rebuildTime = t;
        RebuildCompounds(rebuildTime);
    }
    if (CompoundAmmunition(*this, *tool) < tool->ammunitionPerShot || empDamageLevel != 0 ||
        tool->shotsPerRound <= 0 || t < time || attackActions <= 0.0f)
        return false;
    const TrajectoryEndpoint target = TrajectoryEndpoint::ForCell(mover.location, 0.0f);
    const TrajectoryEndpoint origin = TrajectoryEndpoint::ForCell(location, MountHeight());
    Cell aim{0, 0};
    if (!CanAttackCell(owner.get(), origin, target, aim))
        return false;
    TrajectoryPoints points;
    TraceResult result = TraceNoPath;
    Math::TVec3<float> impactPoint{0, 0, 0};
    GridSetup<6>::CellIdI impactCell{0, 0};
    float elevation = 0.0f;
    TraceAttackTrajectory(*this, result, target, points, impactPoint, impactCell, elevation);
    if (result != TraceReached)
        return false;
    attackCell = aim;
    return true;
}

} // namespace Objects
