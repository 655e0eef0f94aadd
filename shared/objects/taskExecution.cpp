// taskExecution.cpp - a unit's turns in the movement phase (see mobileEntity.h): a head move is
// stepped; a head job is begun, then continued step by step while the round's work points last;
// a job parked for completion on the next move is finished when the unit leaves its cell, and a
// unit that holds one with nothing else to do moves itself one cell away.
//
// Answers of a turn: 0 ends the unit's turns in this phase, 1 and 2 ask for another turn (2: a
// relocation move was put at the head). A standalone job (one that neither moves its performer
// nor serves another job) does one step per turn and ends the unit's turns; a front job or a
// moving job may take further steps in the same round while work points remain.
#include <memory>

#include "include/except/assert.h"
#include "shared/objects/faction.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/mobileEntity.h"
#include "shared/objects/routeSearch.h"
#include "shared/objects/vehicle.h"
#include "shared/objects/vehicleJob.h"
#include "shared/runtimeConfig/logging.h"

namespace Objects {

namespace {

using Text = StringTemplate<char>;
using Cell = MobileEntity::Cell;
using VehicleJob::JobBeginResult;
using VehicleJob::JobResult;

constexpr Logging::MessageType taskExecutionCommonRecord{Logging::Severity::Common, 0};
constexpr Logging::MessageType taskExecutionJobError{Logging::Severity::NonFatalError, 0};
constexpr Logging::MessageType workError{Logging::Severity::NonFatalError, 2};

constexpr Cell invalidCell{0xFFFFFFFFu, 2147483647};

/// Where a job task works: its last focus, or the unit's cell when it has none.
Cell FocusCell(const MobileEntity& unit, const MobileEntity::Task& task)
{
    return task.focus.IsEmpty() ? unit.location : task.LastFocus().cell;
}

/// Whether the head task is a task with a job.
bool HeadHasJob(const MobileEntity& unit)
{
    return unit.HasTasks() && unit.myTasks.First().job != nullptr;
}

} // namespace

std::int32_t MobileEntity::PerformNonAttack()
{
    if (!HasTasks())
        return onMoveJob ? AutoRelocate() : 0;
    if (!myTasks.First().job) {
        if (myTasks.First().IsAttack())
            return 0; // attacks belong to the attack step
        NoteChange(ChangeFlag::Queue, time);
        return HandleNormalTask();
    }
    if (empDamageLevel != 0) {
        Logging::LogEntity(workError, this, "EMP damage: Unable to continue job at this time.");
        return 0;
    }
    // A job may take the unit out of the world; it lives until the turn is over.
    const std::shared_ptr<WorldEntity> keepAlive = shared_from_this();
    NoteChange(ChangeFlag::Queue, time);

    if (!jobStarted) {
        while (HeadHasJob(*this)) {
            Task& head = myTasks.First();
            const std::shared_ptr<VehicleJob::BaseJob> job = head.job;
            const JobBeginResult r = job->Begin(*this, FocusCell(*this, head), onMoveJob != nullptr);
            if (r == JobBeginResult::Commence) {
                Logging::LogEntity(taskExecutionCommonRecord, this, "Started '" + job->GetName() + "'");
                jobStarted = true;
                break;
            }
            if (r == JobBeginResult::Deferred) {
                Logging::LogEntity(taskExecutionCommonRecord, this, "Delayed Job");
                // A job that waits without putting front jobs before itself waits for the next
                // round; asking it again now would never end.
                if (HeadHasJob(*this) && myTasks.First().job == job)
                    return 0;
                continue;
            }
            // CannotStart: the job goes, with the front jobs issued for the same parent and the
            // parent itself.
            Logging::LogEntity(taskExecutionCommonRecord, this, "Cannot start '" + job->GetName() + "'. Skipping");
            const std::shared_ptr<VehicleJob::BaseJob> parent = job->parent.lock();
            EraseFirstTask();
            if (parent) {
                while (myTasks.IsNotEmpty() && myTasks.First().job != parent) {
                    Logging::LogEntity(taskExecutionCommonRecord, this,
                                       "Cannot continue offspring '" + myTasks.First().name + "'. Skipping");
                    EraseFirstTask();
                }
                if (myTasks.IsNotEmpty()) {
                    Logging::LogEntity(taskExecutionCommonRecord, this,
                                       "Cannot continue parent '" + myTasks.First().name + "'. Skipping");
                    EraseFirstTask();
                } else {
                    Logging::LogEntity(taskExecutionJobError, this, "Cannot find parent job '" + parent->GetName() + "'");
                }
            }
            NoteChange(ChangeFlag::Queue, time);
            if (onMoveJob && !HasTasks())
                return AutoRelocate();
        }
        if (!HasTasks())
            return 0;
        if (myTasks.First().IsAttack())
            return 1;
        if (!myTasks.First().job) {
            Logging::LogEntity(taskExecutionCommonRecord, this, "Executing normal task");
            return HandleNormalTask();
        }
    }

    if (!HeadHasJob(*this))
        return 0;
    Task& head = myTasks.First();
    const std::shared_ptr<VehicleJob::BaseJob> job = head.job;
    const std::int32_t cost = 128 >> GetActionCostShift(static_cast<std::int32_t>(job->GetWorkKind()));
    if (cost > workActionLeft)
        return 0; // no more work this round
    QV_ASSERT(jobStarted);
    if (sleeping && job->WakesPerformer()) {
        Logging::LogEntity(taskExecutionCommonRecord, this, "Job delayed: '" + job->GetName() + "'. Entity is sleeping");
        return 0;
    }
    workActionLeft = static_cast<std::uint8_t>(workActionLeft - cost);
    constructionRoundCounter += 1;
    const bool standalone = !job->movesPerformer && !job->parent.lock();
    const std::int32_t more = workActionLeft != 0 && !standalone ? 1 : 0;

    switch (job->Continue(*this, FocusCell(*this, head), true)) {
    case JobResult::JobDone:
        Logging::LogEntity(taskExecutionCommonRecord, this, "Job ended: '" + job->GetName() + "'");
        // The job's effect may have dropped the queue already.
        if (myTasks.IsNotEmpty() && myTasks.First().job == job)
            EraseFirstTask();
        NoteChange(ChangeFlag::Queue, time);
        while (HeadHasJob(*this) && myTasks.First().job->IsImplicitlyDone(*this, FocusCell(*this, myTasks.First()))) {
            Logging::LogEntity(taskExecutionCommonRecord, this, "Job has implicitly ended: '" + myTasks.First().job->GetName() + "'");
            EraseFirstTask();
        }
        if (HeadHasJob(*this))
            Logging::LogEntity(taskExecutionCommonRecord, this, "Next front job: '" + myTasks.First().job->GetName() + "'");
        jobStarted = false;
        return 1;
    case JobResult::JobDelayed:
        constructionRoundCounter -= 1; // the work points stay spent
        return more;
    case JobResult::ContinueJob:
        Logging::LogEntity(taskExecutionCommonRecord, this, "Job continued: '" + job->GetName() + "'");
        return more;
    case JobResult::JobFailed:
        Logging::LogEntity(taskExecutionCommonRecord, this, "Terminal failure. Remaining tasks dropped.");
        jobStarted = false;
        ClearAllTasks(true, QV_HERE.c_str());
        awaitsDeployment = false;
        return 0;
    case JobResult::JobPerformerLost:
        DropTasksAsDestroyed(keepAlive, time);
        return 0;
    }
    return more;
}

bool MobileEntity::CompleteOnMove(const Cell& previous)
{
    const std::shared_ptr<VehicleJob::BaseJob> job = onMoveJob;
    if (!job)
        return true; // defensive: callers ask only while a job is parked
    Logging::LogEntity(taskExecutionCommonRecord, this, "Completing on-move job '" + job->GetName() + "' at t=" + Text(time));
    const JobResult r = job->Finish(*this, previous);
    onMoveJob.reset();
    awaitsDeployment = false;
    if (r == JobResult::JobPerformerLost) {
        DropTasksAsDestroyed(shared_from_this(), time);
        return false;
    }
    if (r == JobResult::JobFailed) {
        Logging::LogEntity(taskExecutionCommonRecord, this, "Terminal failure. Remaining tasks dropped.");
        jobStarted = false;
        ClearAllTasks(true, QV_HERE.c_str());
        return false;
    }
    return true;
}

void MobileEntity::DropTasksAsDestroyed(const std::shared_ptr<WorldEntity>& keepAlive, float time)
{
    Logging::LogEntity(taskExecutionCommonRecord, this, "Terminal failure. Remaining tasks dropped. Vehicle destroyed.");
    jobStarted = false;
    ClearAllTasks(true, QV_HERE.c_str());
    awaitsDeployment = false;
    if (isInserted)
        Remove(keepAlive, RemovalType::UncontrolledExplosion, time, false, false);
}

std::int32_t MobileEntity::AutoRelocate()
{
    const Text name = onMoveJob ? onMoveJob->GetName() : Text();
    if (autoRelocations < maxAutoRelocations) {
        MoveOptions options;
        const std::shared_ptr<Vehicle> vehicle = std::dynamic_pointer_cast<Vehicle>(shared_from_this());
        if (vehicle && owner)
            GatherMoveOptions(PlanningTerrain(*owner), vehicle, location, options, invalidCell, false, false);
        const std::uint32_t n = options.count;
        bool moved = false;
        for (std::uint32_t k = 0; k < n && !moved; ++k) {
            const std::uint32_t pick = static_cast<std::uint32_t>((std::uint64_t{n} * NextRandom()) / 32768u);
            moved = PlotFrontCourse(ArrayRef<Cell>(&options.cells[pick < n ? pick : n - 1], 1), true);
        }
        for (std::uint32_t k = 0; k < n && !moved; ++k)
            moved = PlotFrontCourse(ArrayRef<Cell>(&options.cells[k], 1), true);
        if (moved) {
            ++autoRelocations;
            Logging::LogEntity(taskExecutionCommonRecord, this, "Automatically moving to finish '" + name + "'");
            return 2;
        }
    }
    Logging::LogEntity(workError, this, "Unable to automatically relocate. Move manually to finish '" + name + "'");
    return 0;
}

} // namespace Objects
