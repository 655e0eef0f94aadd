// mobileMotion.cpp - a unit's walk along the route of its head move task, one placement per
// step, and what follows every placement onto another cell (see mobileEntity.h): the new frame,
// the unit's time, its moved sight, the motion event or the warp note, every faction's sight of
// the unit, the sentries' warning to the mover's faction and the towers' shots at the mover.
#include "shared/objects/mobileEntity.h"

#include <memory>
#include <vector>

#include "include/except/assert.h"
#include "shared/objects/faction.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/structures.h"
#include "shared/objects/trajectory.h"
#include "shared/objects/vehicleJob.h"
#include "shared/objects/worldEvents.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/world_data.h"

namespace Objects {

namespace {

using Text = StringTemplate<char>;
using Cell = MobileEntity::Cell;
using Result = MobilePlacementResult;

constexpr Logging::MessageType commonRecord{Logging::Severity::Common, 0};
constexpr Logging::MessageType mobileMotionDebugRecord{Logging::Severity::Debug, 0};
constexpr Logging::MessageType uncommonRecord{Logging::Severity::Uncommon, 0};
constexpr Logging::MessageType importantRecord{Logging::Severity::Important, 0};
constexpr Logging::MessageType motionError{Logging::Severity::NonFatalError, 2};

/// Movement failures of automated units are routine; a player's unit reports them as errors.
Logging::MessageType FailureRecord(const MobileEntity& unit)
{
    return {unit.automated ? Logging::Severity::Common : Logging::Severity::NonFatalError, 2};
}

/// Keeps the first count tasks of a queue that is not locked.
void TruncateTasks(MobileEntity::TaskQueue& tasks, std::uint64_t count)
{
    MobileEntity::TaskQueue kept;
    while (tasks.IsNotEmpty() && kept.Count() < count) {
        kept.Append().swap(tasks.First());
        tasks.EraseFirst();
    }
    while (tasks.IsNotEmpty())
        tasks.EraseFirst();
    tasks.swap(kept);
}

/// The index of the first of unit's tasks whose route enters a cell sentry can attack from
/// origin; -1 when none does.
std::int64_t FirstDangerousTask(const MobileEntity& unit, const TurretBase& sentry, const Faction* sentryOwner,
                                const TrajectoryEndpoint& origin)
{
    for (std::uint64_t i = 0; i < unit.myTasks.Count(); ++i) {
        const MobileEntity::Task& task = unit.myTasks[i];
        if (task.type != MobileEntity::Task::Move)
            continue;
        for (std::uint64_t n = 0; n < task.path.Count(); ++n) {
            Cell aim{0, 0};
            if (sentry.CanAttackCell(sentryOwner, origin, TrajectoryEndpoint::ForCell(task.path[n].cell, 0.0f), aim))
                return static_cast<std::int64_t>(i);
        }
    }
    return -1;
}

} // namespace

// ---- stepping along the route ----

std::int32_t MobileEntity::HandleNormalTask()
{
    if (!HasTasks())
        return 0;
    // A tower's shot may take the unit out of the world during a step; it lives until we are done.
    const std::shared_ptr<WorldEntity> keepAlive = shared_from_this();
    Task& task = LockedPeekTask();
    jobStarted = false;
    if (task.IsAttack()) {
        UnlockTasks();
        QV_FATAL("should not be here"); // attacks belong to the attack step
        return 0;
    }
    if (task.type != Task::Move) {
        UnlockTasks();
        return 0;
    }
    const std::int32_t speed = GetSpeed();
    std::int32_t budget = static_cast<std::int32_t>(static_cast<float>(speed) * movementActionLeft);

    // The terrain may have changed since the route was made: route again from here.
    if (!task.UpdatePath(*this, location, RouteMode::Stepped)) {
        // Ground raised at a focus (a wall or road built there): try one layer higher. The
        // terrain is the one the routes are planned on (the owner's known world on the server).
        bool lifted = false;
        const Grid::WorldData& known = owner ? PlanningTerrain(*owner) : Grid::world;
        for (std::uint64_t f = 0; f < task.focus.Count(); ++f) {
            Cell& c = task.focus[f].cell;
            if (!known.IsClear(c)) {
                c.height += 1;
                lifted = lifted || known.IsClear(c);
            }
        }
        if (lifted && task.UpdatePath(*this, location, RouteMode::Stepped)) {
            Logging::LogEntity(commonRecord, this, "Revised path due to terrain changes.");
        } else {
            Logging::LogEntity(FailureRecord(*this), this, "Route to destination lost. Motion aborted.");
            UnlockTasks();
            ClearAllTasks(true, QV_HERE.c_str());
            return 0;
        }
    }

    // The route's first node is the unit's own cell; the steps follow it.
    std::uint64_t next = 1;
    std::int32_t nextCost = next < task.path.Count() ? task.path[next].cost : 0;
    QV_ASSERT(HasTasks());

    bool blocked = false;
    bool clearAll = false;
    while (next < task.path.Count()) {
        // One step beyond the budget is allowed to a unit that has not moved yet this round.
        if (budget < nextCost && (hasMoved || budget <= 0))
            break;
        const Cell previous = location;
        const Cell target = task.path[next].cell;
        const float share = speed > 0 ? static_cast<float>(nextCost) / static_cast<float>(speed) : 0.0f;
        MobilePlacementResult result = Result::PlacementOkay;
        PlaceExactlyAt(result, target, 0.75f * share, 0.0f, true, true, false);
        bool stop = false;
        switch (result) {
        case Result::PlacementOkay: {
            // A reached waypoint or destination is done; the task keeps its last focus until
            // its route is used up.
            const bool lastNode = next + 1 == task.path.Count();
            if (task.focus.IsNotEmpty() && task.focus.First().cell == target && (task.focus.Count() > 1 || lastNode))
                task.focus.EraseFirst();
            if (!turret->firesWhileMoving)
                attackActionLeft -= share;
            movementActionLeft -= share;
            if (attackActionLeft < 0.0f)
                attackActionLeft = 0.0f;
            if (movementActionLeft < 0.0f)
                movementActionLeft = 0.0f;
            hasMoved = true;
            if (turret->moveCancelsAttacks)
                attackActionLeft = 0.0f;
            NoteChange(ChangeFlag::Budgets, time);
            budget -= task.path[next].cost;
            ++next;
            nextCost = next < task.path.Count() ? task.path[next].cost : 1;
            break;
        }
        case Result::PlacementOkayFellDown:
            Logging::LogEntity(motionError, this, "Falling event interrupted motion.");
            stop = true;
            break;
        case Result::PlacementFailedPermanentlyObstructed:
        case Result::PlacementFailedHarmfulOrBlocked:
            // The obstacle is the destination itself, or the player asked for exactly this path.
            if (task.path.Count() - next <= 1 || (task.focus.IsNotEmpty() && task.focus.First().detailed))
                clearAll = true;
            [[fallthrough]];
        case Result::PlacementFailedTemporarilyObstructed:
            blocked = true;
            Logging::LogEntity(FailureRecord(*this), this, "Unable to complete movement.");
            if (health <= 0) {
                Logging::LogEntity(commonRecord, this, "Is dead.");
                if (onMoveJob)
                    CompleteOnMove(previous);
                UnlockTasks();
                return 0;
            }
            stop = true;
            break;
        case Result::EnteredStructure:
            clearAll = true;
            stop = true;
            break;
        case Result::PlacementFailedMobileDestroyed:
            DropTasksAsDestroyed(keepAlive, time);
            UnlockTasks();
            return 0;
        default:
            QV_FATAL(("Unexpected placement result " + Text(static_cast<std::int32_t>(result))).c_str());
        }
        // Leaving the cell finishes the job parked there.
        if (onMoveJob && location != previous && !CompleteOnMove(previous)) {
            UnlockTasks();
            return 0;
        }
        if (stop)
            break;
    }

    if (next >= task.path.Count() || clearAll) {
        UnlockTasks();
        if (clearAll) {
            ClearAllTasks(true, QV_HERE.c_str());
            budget = 1;
        } else if (myTasks.IsNotEmpty()) { // a clear carried out at the unlock took the task already
            EraseFirstTask();
            if (HasTasks()) {
                Task& head = myTasks.First();
                if (head.job && dynamic_cast<VehicleJob::PathJob*>(head.job.get()))
                    head.Route(location, *this, RouteMode::Stepped);
            }
        }
        NoteChange(ChangeFlag::Queue, time);
    } else {
        if (HasTasks()) {
            if (budget < task.path[next].cost) {
                // Not enough left for the next step: this round's movement is used up.
                budget = 0;
                movementActionLeft = 0.0f;
                if (!turret->firesWhileMoving)
                    attackActionLeft = 0.0f;
                NoteChange(ChangeFlag::Budgets, time);
            }
            hasMoved = true;
            // The route starts at the unit's cell again, for the next turn or round.
            Task::Path rest;
            rest.Append(PathNode{location, 0});
            for (std::uint64_t k = next; k < task.path.Count(); ++k)
                rest.Append(task.path[k]);
            std::swap(task.path, rest);
            task.Route(location, *this, RouteMode::Stepped);
        }
        UnlockTasks();
    }
    return budget != 0 && !blocked ? 1 : 0;
}

// ---- the consequences of one placement ----

void MobileEntity::HandleMotion(MobilePlacementResult& result, bool signal, const Cell& previous, float duration)
{
    UpdateSystem();
    if (!signal) {
        time += duration;
        Logging::LogEntity(commonRecord, this, "Silent motion completed");
        return;
    }
    const float start = time;
    time += duration;
    SeenList seen;
    MoveSensory(previous, true, &seen);
    const std::shared_ptr<WorldEntity> self = shared_from_this();

    // Sentries that came into view warn the mover's faction off the routes they cover.
    for (const std::shared_ptr<WorldEntity>& e : seen) {
        if (!e)
            continue;
        float mountHeight = 0.0f;
        const std::shared_ptr<TurretBase> sentry = e->GetTurret(mountHeight);
        if (!sentry || !e->IsSentry() || sentry->GetTool().shotsPerRound <= 0)
            continue;
        Logging::LogEntity(commonRecord, this, "Processing new hostile contact " + e->GetName() + "...");
        const TrajectoryEndpoint origin = TrajectoryEndpoint::ForCell(e->location, mountHeight);
        if (!owner)
            continue; // defensive: an owner's units are what the warning is for
        const std::vector<std::weak_ptr<WorldEntity>> units = owner->activeMobiles;
        for (const std::weak_ptr<WorldEntity>& weak : units) {
            const std::shared_ptr<WorldEntity> held = weak.lock();
            auto* u = dynamic_cast<MobileEntity*>(held.get());
            if (!u)
                continue;
            const std::int64_t i = FirstDangerousTask(*u, *sentry, e->owner.get(), origin);
            if (i < 0)
                continue;
            Logging::LogEntity(commonRecord, u,
                               "Dangerous movement into range of " + e->GetName() + " at " + e->location.ToString() +
                                   " detected.");
            Logging::LogEntity(uncommonRecord, u,
                               "Dangerous movement into range of " + GetDisplayName(e.get()) + " detected.");
            if (u == this) {
                ClearAllTasks(true, QV_HERE.c_str());
                result = Result::PlacementFailedHarmfulOrBlocked;
                continue;
            }
            Logging::LogEntity(commonRecord, u, "Truncating tasks to " + Text(i));
            if (u->TasksAreLocked())
                continue; // defensive: only the mover's queue is ever locked during a step
            const std::uint64_t before = u->myTasks.Count();
            TruncateTasks(u->myTasks, static_cast<std::uint64_t>(i));
            if (u->myTasks.Count() != before) {
                time += 0.001f;
                u->NoteChange(ChangeFlag::Queue, time);
            }
        }
    }

    if (duration > 0.0f) {
        SignalMotion(self, previous, location, start, duration);
    } else {
        Logging::LogEntity(commonRecord, this,
                           "Time cost is " + Text(duration) + ". Warping mobile entity at time " + Text(start));
        NoteChange(ChangeFlag::Moved, start);
    }
    ForEachFaction([&](const std::shared_ptr<Faction>& faction) { faction->CheckGridVisibility(self, time); });

    // The other factions' towers that see the mover may fire at it at once.
    bool died = false;
    ForEachFaction([&](const std::shared_ptr<Faction>& faction) {
        if (died || faction == owner || !faction->IsVisibleAt(self, time))
            return;
        const std::vector<std::weak_ptr<WorldEntity>> towers = faction->towers;
        for (const std::weak_ptr<WorldEntity>& weak : towers) {
            if (died)
                return;
            const std::shared_ptr<WorldEntity> held = weak.lock();
            auto* tower = dynamic_cast<Tower*>(held.get());
            if (!tower)
                continue;
            Cell aim{0, 0};
            if (!tower->CanTargetMover(*this, aim, time) || !tower->QueueAttack(aim, true))
                continue;
            Logging::LogEntity(mobileMotionDebugRecord, tower,
                               "Auto-targeting moving " + GetName() + " (located at " + location.ToString() +
                                   ") via closest viable attack target " + aim.ToString() + " at t=" + Text(time));
            Logging::LogEntity(importantRecord, tower, "Auto-targeting moving " + GetDisplayName(this));
            tower->Attack(time);
            Logging::LogEntity(mobileMotionDebugRecord, tower, "t is now " + Text(time));
            died = health < 1;
        }
    });

    if (died || health < 1) {
        result = Result::PlacementFailedHarmfulOrBlocked;
        Logging::LogEntity(commonRecord, this, "Motion failed. Dead");
    } else {
        Logging::LogEntity(commonRecord, this, "Motion completed");
    }
}

} // namespace Objects
