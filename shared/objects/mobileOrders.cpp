// mobileOrders.cpp - the orders of a mobile unit and the routes of its tasks (see
// mobileEntity.h): move orders, job orders, the undo of the last order, and the route updates by
// mode that keep every moving task's route from the cell where it starts to its last focus.
#include <vector>

#include "include/except/assert.h"
#include "shared/objects/faction.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/mobileEntity.h"
#include "shared/objects/paths.h"
#include "shared/objects/routeSearch.h"
#include "shared/objects/vehicle.h"
#include "shared/objects/vehicleJob.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/cell_address.h"
#include "shared/sphereGrid/world_data.h"

namespace Objects {

namespace {

using Text = StringTemplate<char>;
using Cell = MobileEntity::Cell;
using Task = MobileEntity::Task;

constexpr Logging::MessageType orderRefusal{Logging::Severity::NonFatalError, 4};
constexpr Logging::MessageType jobRefusal{Logging::Severity::NonFatalError, 2};
constexpr Logging::MessageType mobileOrdersCommonRecord{Logging::Severity::Common, 0};
static_assert(MobileEntity::maxQueueLength == 16 && MobileEntity::maxFocusPoints == 64, "the refusal texts name them");
const char* const unplottable = "Unable to plot path to destination. Task rejected.";

Cell Below(const Cell& cell)
{
    return Cell{cell.stackID, cell.height - 1};
}

/// The terrain the unit's faction plans on.
const Grid::WorldData& KnownWorld(const MobileEntity& unit)
{
    return unit.owner ? PlanningTerrain(*unit.owner) : Grid::world;
}

bool OrderClear(const Grid::WorldData& knownWorld, const Cell& cell)
{
    return knownWorld.IsClear(cell, PlanningClearRule());
}

/// The unit as a vehicle, or empty for any other kind of unit.
std::shared_ptr<Vehicle> AsVehicle(MobileEntity& unit)
{
    if (!unit.IsVehicle())
        return nullptr;
    return std::static_pointer_cast<Vehicle>(unit.weak_from_this().lock());
}

/// A solid cell the vehicle may still drive into: one of its faction's structures takes it in.
bool Enterable(const Cell& cell, const std::shared_ptr<Vehicle>& vehicle)
{
    return vehicle && GetOwnEnterableStructure(cell, vehicle) != nullptr;
}

/// Destinations of a move order brought onto the ground as the faction knows it: lifted out
/// of solid ground, lowered onto the floor below. False when one has no footing.
bool SettleOnGround(MobileEntity& unit, std::vector<Cell>& cells)
{
    const std::shared_ptr<Vehicle> vehicle = AsVehicle(unit);
    if (!vehicle)
        return true;
    const Grid::WorldData& knownWorld = KnownWorld(unit);
    for (Cell& c : cells) {
        while (!OrderClear(knownWorld, c) && !Enterable(c, vehicle))
            ++c.height; // ends at layer 16 at the latest: above the column everything is clear
        while (OrderClear(knownWorld, Below(c)) || Enterable(Below(c), vehicle))
            --c.height; // ends at layer -16 at the latest: below the column nothing is clear
        if (!Grid::IsValid(c))
            return false; // a column solid to the top leaves no layer to stand in
        if (!vehicle->chassis->CanStandOn(knownWorld, Below(c), false, false))
            return false;
    }
    return true;
}

/// Lifts each destination out of solid ground (front courses do not look for hangars or lower
/// them). False when one has no footing.
bool LiftOutOfGround(MobileEntity& unit, std::vector<Cell>& cells)
{
    const std::shared_ptr<Vehicle> vehicle = AsVehicle(unit);
    if (!vehicle)
        return true;
    const Grid::WorldData& knownWorld = KnownWorld(unit);
    for (Cell& c : cells) {
        while (!OrderClear(knownWorld, c))
            ++c.height;
        if (!Grid::IsValid(c) || !vehicle->chassis->CanStandOn(knownWorld, Below(c), false, false))
            return false;
    }
    return true;
}

/// Removes the leading cells equal to at.
void DropLeading(std::vector<Cell>& cells, const Cell& at)
{
    std::size_t k = 0;
    while (k < cells.size() && cells[k] == at)
        ++k;
    cells.erase(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(k));
}

/// Removes the last focus of a task (the ring queue only takes from its head).
void DropLastFocus(Task::FocusQueue& focus)
{
    Task::FocusQueue kept;
    for (std::uint64_t i = 0; i + 1 < focus.Count(); ++i)
        kept.Append(focus[i]);
    focus.swap(kept);
}

/// Destroys the last task of the queue; the others travel by swapping (invariant 4).
void EraseLastTask(MobileEntity::TaskQueue& tasks)
{
    MobileEntity::TaskQueue kept;
    while (tasks.Count() > 1) {
        kept.Append().swap(tasks.First());
        tasks.EraseFirst();
    }
    tasks.EraseFirst();
    tasks.swap(kept);
}

/// Puts task (left blank) at the head of the queue and answers it.
Task& PrependTask(MobileEntity::TaskQueue& tasks, Task& task)
{
    MobileEntity::TaskQueue fresh;
    fresh.Append().swap(task);
    while (tasks.IsNotEmpty()) {
        fresh.Append().swap(tasks.First());
        tasks.EraseFirst();
    }
    tasks.swap(fresh);
    return tasks.First();
}

void RoutingNotImplemented(const MobileEntity& unit)
{
    QV_FATAL(("Routing not implemented for " + unit.GetTypeName()).c_str());
}

} // namespace

// ---- the routes of tasks ----

bool Task::Route(const Cell& start, MobileEntity& unit, std::int32_t mode)
{
    if (type == Move)
        return UpdatePath(unit, start, mode);
    if (type == Job && job && job->movesPerformer && focus.IsNotEmpty()) {
        if (auto* pathJob = dynamic_cast<VehicleJob::PathJob*>(job.get())) {
            Cell target = focus[0].cell;
            if (!pathJob->UpdatePath(unit, start, target))
                return false;
            path.Clear();
            path.Append(PathNode{start, 0});
            for (const Cell& c : pathJob->path)
                path.Append(PathNode{c, 1});
            pathJob->pathUpdated = false;
            return true;
        }
        return UpdatePath(unit, start, mode);
    }
    return true; // attacks, and jobs that do not move the unit: nothing to route
}

bool Task::UpdatePath(MobileEntity& unit, const Cell& start, std::int32_t mode)
{
    if (mode == RouteMode::Keep)
        return true;
    if (type == Job && job && job->movesPerformer && focus.IsNotEmpty()) {
        path.Clear();
        path.Append(PathNode{start, 0});
        if (!unit.IsVehicle()) {
            RoutingNotImplemented(unit);
            return false;
        }
        return AppendShortestDirectPath(start, focus[0].cell, path, false);
    }
    if (type != Move)
        return true; // defensive: Route sends no other task here
    if (path.IsEmpty())
        mode = RouteMode::Rebuild;
    switch (mode) {
    case RouteMode::Rebuild:
    case RouteMode::Stepped:
    case RouteMode::Attacked: {
        path.Clear();
        path.Append(PathNode{start, 0});
        Cell from = start;
        for (std::uint64_t i = 0; i < focus.Count(); ++i) {
            if (!AppendPathSegment(unit, from, focus[i].cell))
                return false; // the route keeps what was found so far
            from = focus[i].cell;
        }
        return true;
    }
    case RouteMode::Extend:
        if (focus.IsEmpty())
            return true; // defensive: an extension always adds a focus first
        return AppendPathSegment(unit, path.Last().cell, LastFocus().cell);
    case RouteMode::Trim:
        if (focus.IsEmpty()) {
            path.Clear();
            path.Append(PathNode{start, 0});
            return true;
        }
        while (path.Count() > 1 && path.Last().cell != LastFocus().cell)
            path.Erase(path.Count() - 1);
        return true;
    default:
        return true; // no update of that number
    }
}

bool Task::AppendPathSegment(MobileEntity& unit, const Cell& from, const Cell& to)
{
    const std::shared_ptr<Vehicle> vehicle = AsVehicle(unit);
    if (!vehicle) {
        RoutingNotImplemented(unit);
        return false;
    }
    return AppendBestPath(vehicle, from, to, path);
}

// ---- orders ----

bool MobileEntity::HasRoomForOrder() const
{
    if (myTasks.Count() < maxQueueLength)
        return true;
    Logging::LogEntity(orderRefusal, this, "Max queue length (16) reached. Task rejected");
    return false;
}

bool MobileEntity::PlotCourse(ArrayRef<Cell> destinations, bool detailed)
{
    std::vector<Cell> cells;
    for (std::uint64_t k = 0; k < destinations.Count(); ++k) {
        if (!Grid::IsValid(destinations[k])) {
            Logging::LogEntity(orderRefusal, this, "Invalid destination " + destinations[k].ToString());
            return false;
        }
        cells.push_back(destinations[k]);
    }
    if (!SettleOnGround(*this, cells))
        return false; // no footing: refused without a message
    const Cell start = GetPlannedLocation();
    DropLeading(cells, start);
    if (cells.empty())
        return false;

    if (HasTasks() && myTasks[myTasks.Count() - 1].type == Task::Move) {
        Task& task = myTasks[myTasks.Count() - 1];
        if (task.focus.Count() >= maxFocusPoints) {
            Logging::LogEntity(orderRefusal, this,
                               "Max focus point count (64) reached. Task rejected");
            return false;
        }
        DropLeading(cells, task.LastFocus().cell);
        if (cells.empty())
            return false;
        const std::uint64_t focusBefore = task.focus.Count();
        const Task::Path pathBefore = task.path;
        bool refused = false;
        for (std::size_t k = 0; k < cells.size() && !refused; ++k) {
            if (task.focus.Count() >= maxFocusPoints) {
                refused = true;
                break;
            }
            task.focus.Append(Task::Focus{cells[k], detailed, k + 1 < cells.size()});
            refused = !task.Route(GetPlannedLocationBeforeLastTask(), *this, RouteMode::Extend);
        }
        if (refused) {
            Logging::LogEntity(orderRefusal, this, unplottable);
            while (task.focus.Count() > focusBefore)
                DropLastFocus(task.focus);
            task.path = pathBefore; // the route too is as it was (promise 5)
            return false;
        }
    } else {
        if (myTasks.Count() >= maxQueueLength) {
            Logging::LogEntity(orderRefusal, this,
                               "Max queue length (16) reached. Task rejected");
            return false;
        }
        QV_ASSERT(!TasksAreLocked());
        Task fresh("Move To", ArrayRef<Cell>(cells.data(), cells.size()), detailed, Task::Move, 0);
        Task& task = AppendTask(fresh);
        if (!task.Route(start, *this, RouteMode::Rebuild)) {
            Logging::LogEntity(orderRefusal, this, unplottable);
            EraseLastTask(myTasks);
            return false;
        }
    }
    NoteChange(ChangeFlag::Queue, -1.0f);
    return true;
}

bool MobileEntity::PlotFrontCourse(ArrayRef<Cell> destinations, bool detailed)
{
    std::vector<Cell> cells;
    for (std::uint64_t k = 0; k < destinations.Count(); ++k) {
        if (!Grid::IsValid(destinations[k]))
            return false; // defensive: internal callers pass grid cells
        cells.push_back(destinations[k]);
    }
    if (!LiftOutOfGround(*this, cells))
        return false;
    DropLeading(cells, location);
    if (cells.empty())
        return false;
    QV_ASSERT(!TasksAreLocked());
    Task fresh("Move To", ArrayRef<Cell>(cells.data(), cells.size()), detailed, Task::Move, 0);
    Task& task = PrependTask(myTasks, fresh);
    task.Route(location, *this, RouteMode::Rebuild); // unrouted, it is routed again when stepped
    NoteChange(ChangeFlag::Queue, time);
    return true;
}

bool MobileEntity::RegisterNewJob(const std::shared_ptr<VehicleJob::BaseJob>& job, std::optional<Cell> focus)
{
    if (focus && !Grid::IsValid(*focus)) {
        Logging::LogEntity(jobRefusal, this, "Invalid job focus " + focus->ToString() + ". Unable to enqueue job.");
        return false;
    }
    QV_ASSERT(job);
    QV_ASSERT(!TasksAreLocked());
    const Cell start = GetPlannedLocation();
    NoteChange(ChangeFlag::Queue, time);
    if (myTasks.IsEmpty())
        constructionRoundCounter = 0;
    if (sleeping && job->WakesPerformer()) {
        float wakeTime = 0.0f;
        SetSleeping(false, wakeTime, true);
    }
    Task blank;
    Task& task = AppendTask(blank);
    task.type = Task::Job;
    task.name = job->GetName();
    if (focus)
        task.focus.Append(Task::Focus{*focus, false, false});
    task.job = job;
    if (task.Route(start, *this, RouteMode::Rebuild)) {
        Logging::LogEntity(mobileOrdersCommonRecord, this, "Enqueued new job '" + task.name + "'");
        return true;
    }
    Logging::LogEntity(jobRefusal, this,
                       "Destination unreachable or out of range for pathfinding. Unable to enqueue job.");
    EraseLastTask(myTasks);
    return false;
}

void MobileEntity::RegisterNewFrontJob(const std::shared_ptr<VehicleJob::BaseJob>& job,
                                       const std::weak_ptr<VehicleJob::BaseJob>& parent, std::optional<Cell> focus)
{
    QV_ASSERT(job);
    QV_ASSERT(!TasksAreLocked());
    if (sleeping && job->WakesPerformer()) {
        float wakeTime = 0.0f;
        SetSleeping(false, wakeTime, true);
    }
    NoteChange(ChangeFlag::Queue, time);
    Task blank;
    Task& task = PrependTask(myTasks, blank);
    task.type = Task::Job;
    task.name = job->GetName();
    if (focus)
        task.focus.Append(Task::Focus{*focus, false, false});
    QV_ASSERT(!parent.expired());
    job->parent = parent;
    task.job = job;
    task.Route(location, *this, RouteMode::Rebuild); // unrouted, it is routed again when stepped
    Logging::LogEntity(mobileOrdersCommonRecord, this, "Enqueued new front-job '" + task.name + "'");
}

bool MobileEntity::DropLastTask()
{
    if (myTasks.IsEmpty())
        return false;
    if (TasksAreLocked()) {
        if (clearOnUnlock)
            return false;
        QV_ASSERT(!TasksAreLocked());
    }
    Task& task = myTasks[myTasks.Count() - 1];
    if (task.type == Task::Move) {
        DropLastFocus(task.focus);
        task.Route(GetPlannedLocationBeforeLastTask(), *this, RouteMode::Trim);
        // The rest of the last order: its waypoints, back to the previous order's destination.
        while (task.focus.IsNotEmpty() && task.LastFocus().intermediate) {
            DropLastFocus(task.focus);
            task.Route(GetPlannedLocationBeforeLastTask(), *this, RouteMode::Trim);
        }
        if (task.focus.IsEmpty())
            EraseLastTask(myTasks);
        else
            task.Route(GetPlannedLocationBeforeLastTask(), *this, RouteMode::Keep);
    } else if (task.IsAttack()) {
        if (task.focus.Count() < 2) {
            EraseLastTask(myTasks);
        } else {
            DropLastFocus(task.focus);
            task.Route(GetPlannedLocationBeforeLastTask(), *this, RouteMode::Trim);
        }
    } else {
        EraseLastTask(myTasks);
    }
    NoteChange(ChangeFlag::Queue, time);
    return true;
}

} // namespace Objects
