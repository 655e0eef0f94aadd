// vehicle.cpp - the vehicle's answers, its placement and its side of orders (see vehicle.h).
#include "shared/objects/vehicle.h"

#include <algorithm>

#include "include/except/assert.h"
#include "shared/objects/hangar.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/jobs.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/paths.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/routeSearch.h"
#include "shared/objects/trajectory.h"
#include "shared/objects/worldEvents.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/cell_address.h"
#include "shared/sphereGrid/world_data.h"

namespace Objects {

namespace {

using Text = StringTemplate<char>;
using Cell = GridSetup<5>::CellIdI;
using Result = MobilePlacementResult;

// FallAt stops here: a vehicle can come to rest in layer -16, and the layer below it is not even
// looked up.
constexpr std::int32_t vehicleLowestLayer = -16;
constexpr Logging::MessageType fatalRecord{Logging::Severity::SystemFatal, 5};
constexpr Logging::MessageType vehicleOrderRefusal{Logging::Severity::NonFatalError, 4};

/// DirectTo's modes.
namespace DirectMode {
constexpr std::int32_t Move = 0;
constexpr std::int32_t Attack = 8;
constexpr std::int32_t Connectors = 9;
constexpr std::int32_t Roads = 10;
constexpr std::int32_t Walls = 11;
constexpr std::int32_t Dig = 12;
constexpr std::int32_t Bridges = 13;
} // namespace DirectMode

} // namespace

// The vehicle keeps only pointers to its two component records and does not own them, so both must
// outlive it. Neither may be null, because most answers below dereference them without a test.
Vehicle::Vehicle(const std::shared_ptr<Faction>& vehicleOwner, const Cell& at, const Component::VehicleBase* base,
                 const Component::Turret* tool)
    : MobileEntity(vehicleOwner, tool, at), chassis(base)
{
    QV_ASSERT(base);
    QV_ASSERT(turret);
}

Vehicle::~Vehicle() = default;

// ---- answers from the two components ----

StringTemplate<char> Vehicle::GetTypeName() const
{
    return Component::CombinedTypeName(chassis, turret);
}

// The same code is given for every combination of chassis and tool; only GetTypeName tells the
// combinations apart.
std::uint8_t Vehicle::GetTypeCode() const
{
    return TypeCode::Vehicle;
}

std::int32_t Vehicle::GetMaxHealth() const
{
    return Component::CombinedMaxHealth(*chassis, *turret);
}

std::int32_t Vehicle::GetCost() const
{
    return Component::CombinedCost(chassis, turret);
}

// The copy shares the component pointers and takes nothing else from this vehicle: health, tasks
// and time are not passed on. It is not entered in vehicleGrid here.
std::shared_ptr<WorldEntity> Vehicle::Instantiate(const std::shared_ptr<Faction>& newOwner, const Cell& at, float) const
{
    return std::make_shared<Vehicle>(newOwner, at, chassis, turret);
}

// Sets the local time outright instead of taking the later of two times, as PlaceExactlyAt does.
// The small step puts what the vehicle does next after the event that finished it.
float Vehicle::OnConstructionFinished(float t)
{
    time = t + 0.001f;
    return time;
}

float Vehicle::GetSightRange() const
{
    return Component::CombinedSight(chassis, *turret);
}

std::shared_ptr<TurretBase> Vehicle::GetTurret(float& mountHeight)
{
    mountHeight = chassis->turretHeight;
    // The returned pointer shares ownership with the vehicle but points at its TurretBase part, so
    // holding the tool part keeps the whole vehicle alive. The vehicle must already be owned by a
    // shared_ptr.
    return std::shared_ptr<TurretBase>(shared_from_this(), static_cast<TurretBase*>(this));
}

std::shared_ptr<TurretBase> Vehicle::GetTurret(float& mountHeight) const
{
    return const_cast<Vehicle*>(this)->GetTurret(mountHeight); // the part is the vehicle itself
}

bool Vehicle::IsVehicle() const
{
    return true;
}

std::uint8_t Vehicle::GetActionCostShift(std::int32_t workKind) const
{
    // The cast to unsigned lets one comparison reject both ends: -1 becomes a huge value and fails
    // just like a kind past the last one.
    QV_ASSERT_LT(static_cast<std::uint32_t>(workKind), static_cast<std::uint32_t>(WorkKindCount));
    return chassis->actionCostShift[static_cast<std::uint64_t>(workKind)];
}

std::int32_t Vehicle::GetWorkRate(std::int32_t workKind) const
{
    QV_ASSERT_LT(static_cast<std::uint32_t>(workKind), static_cast<std::uint32_t>(WorkKindCount));
    return Component::CombinedWorkRate(chassis, *turret, workKind);
}

bool Vehicle::RefillsMovement() const
{
    return chassis->refillsMovement != 0;
}

std::int32_t Vehicle::GetSpeed() const
{
    return Component::CombinedSpeed(*chassis, *turret, empDamageLevel);
}

float Vehicle::GetTimeWeight() const
{
    return static_cast<float>(chassis->timeWeight);
}

float Vehicle::GetAttackRange() const
{
    return Component::CombinedAttackRange(*chassis, *turret, empDamageLevel);
}

// ---- placement ----

void Vehicle::CriticalAbort(const StringTemplate<char>& reason)
{
    Logging::LogEntity(fatalRecord, this, reason);
    QV_FATAL("Critical abort");
}

// Tries to put the vehicle on cell, or into a hangar there, and reports the outcome in result.
// With critical set, a refusal goes to CriticalAbort instead of being left to the caller. With
// updateGrid off, vehicleGrid stays untouched although location still changes, so the caller has
// to keep the two in step.
void Vehicle::PlaceExactlyAt(MobilePlacementResult& result, const Cell& cell, float delay, float t, bool signal,
                             bool updateGrid, bool critical)
{
    // 1. The dead do not move.
    if (health < 1) {
        if (critical)
            CriticalAbort("Dead");
        result = Result::PlacementFailedHarmfulOrBlocked;
        return;
    }
    // 2. The placement happens at the later of the two times.
    time = std::max(time, t);
    // Hangars and the grid functions take a shared_ptr, so this cannot run from the constructor,
    // before such a pointer exists.
    const std::shared_ptr<Vehicle> self = std::static_pointer_cast<Vehicle>(shared_from_this());

    // 3. A blocked target can only be entered when a hangar takes the vehicle in.
    if (!Grid::world.IsClear(cell)) {
        // GetOwnEnterableStructure also copes with a cell outside the grid, so no validity test is
        // needed before it. The message further down calls GetStructure directly and tests first.
        const std::shared_ptr<Hangar> hangar = GetOwnEnterableStructure(cell, self);
        if (hangar && hangar->TryStore(self, time)) {
            result = Result::EnteredStructure;
            return;
        }
        if (critical) {
            const std::shared_ptr<Structure> s = Grid::IsValid(cell) ? GetStructure(cell) : nullptr;
            CriticalAbort("Target cell (" + cell.ToString() + ") is obstructed by structure " +
                          (s ? s->GetName() : Text("<>")) + ": " + Grid::DescribeClearance(cell));
        }
        result = Result::PlacementFailedHarmfulOrBlocked;
        return;
    }

    // 4. Another vehicle on the target.
    if (cell != location) {
        const std::shared_ptr<WorldEntity> occupant = GetVehicle(cell);
        // Finding itself on the target is no obstruction. Any other occupant blocks the cell
        // unless it has the same owner and its hangar takes this vehicle in.
        if (occupant && occupant.get() != this) {
            if (occupant->owner == owner) {
                const std::shared_ptr<Hangar> hangar = occupant->GetHangarFor(self);
                if (hangar && hangar->TryStore(self, time)) {
                    result = Result::EnteredStructure;
                    return;
                }
            }
            if (critical)
                CriticalAbort("Target cell (" + cell.ToString() + ") is obstructed by vehicle");
            const auto* unit = dynamic_cast<const MobileEntity*>(occupant.get());
            // An occupant with planned motion will probably clear the cell, so waiting makes sense
            // and the failure is temporary. One that cannot move, plans no motion or has
            // construction planned on this very cell counts as permanent.
            const bool stays = !unit || !unit->HasPlannedMotion() || unit->HasConstructionPlannedAt(cell);
            result = stays ? Result::PlacementFailedPermanentlyObstructed
                           : Result::PlacementFailedTemporarilyObstructed;
            return;
        }
    }

    // 5. and 6. Onto the target, then down while the layer below is open and free.
    const Cell old = location;
    // For a cell at layer 5 with layers 4 and 3 open and layer 2 solid, i is 2 and the vehicle
    // ends at layer 3. The location changes before the footing is tested, so the failure branches
    // below must deal with a vehicle that has already moved.
    const std::int32_t i = FallAt(cell);
    SetLocation(Cell{cell.stackID, cell.height - i});

    // 7. and 8.
    const float duration = delay + static_cast<float>(i) * 0.1f;
    // Each fallen layer adds 0.1 to the duration: a delay of 0.5 and a fall of 3 layers give 0.8.
    const bool allowed = FallAllowed(i);

    // 9. It stands.
    if (allowed && chassis->CanStandOn(Grid::world, Cell{location.stackID, location.height - 1}, false, false)) {
        // Ending where it began counts as plain success, even after a fall back onto the old cell.
        // The grid, the construction counter and the motion handling are left alone.
        if (location == old) {
            result = Result::PlacementOkay;
            return;
        }
        result = i > 0 ? Result::PlacementOkayFellDown : Result::PlacementOkay;
        if (updateGrid) {
            // The entry is removed under old, since location already names the new cell.
            RemoveFromGrid(vehicleGrid, old, self);
            InsertIntoGrid(vehicleGrid, location, self);
        }
        // A real move resets the construction count; the queue change is noted only when there was
        // something to reset.
        if (constructionRoundCounter != 0) {
            constructionRoundCounter = 0;
            NoteChange(ChangeFlag::Queue, time);
        }
        HandleMotion(result, signal, old, duration);
        return;
    }

    // 10. No footing inside its own stack: it cannot go back and has to be destroyed.
    if (location.stackID == old.stackID) {
        // In this branch updateGrid alone decides whether the fall is signalled; signal is not
        // consulted. The motion is signalled with its start time, and only then does the local
        // time advance by its duration.
        if (updateGrid) {
            RemoveFromGrid(vehicleGrid, old, self);
            if (duration > 0.0f) {
                SignalMotion(self, old, location, time, duration);
                time += duration;
            }
            InsertIntoGrid(vehicleGrid, location, self);
        }
        Logging::LogEntity(vehicleOrderRefusal, this, "Unable to relocate here. Vehicle destroyed.");
        if (critical)
            CriticalAbort("Target cell (" + cell.ToString() + ") is unsuitable for placement. Destruction event");
        // Nothing here removes the vehicle. It stays at the bottom of its fall, and the caller
        // must act on this result.
        result = Result::PlacementFailedMobileDestroyed;
        return;
    }

    // 11. No footing in another stack: back where it came from.
    SetLocation(old);
    // The outcome of the way back goes into its own variable, so the caller still gets the refusal
    // of the cell it asked for.
    MobilePlacementResult again = Result::PlacementOkay;
    // This recursion is at most one level deep: location is old again, so the nested call stays
    // within one stack and ends in step 10 at the latest. It runs with critical off, so the abort
    // message names the cell first asked for.
    PlaceExactlyAt(again, old, 0.0f, time, signal, updateGrid, false);
    if (critical)
        CriticalAbort("Target cell (" + cell.ToString() + ") is unsuitable for placement");
    result = Result::PlacementFailedHarmfulOrBlocked;
}

// Counts the layers the vehicle would drop from cell; cell itself is not tested. The bound is
// checked first, so neither the world nor the grid is asked about a layer below the lowest. From
// layer -14 over an open column the answer is 2, which is layer -16.
std::int32_t Vehicle::FallAt(const Cell& cell) const
{
    std::int32_t i = 0;
    for (;;) {
        const Cell below{cell.stackID, cell.height - i - 1};
        if (below.height < vehicleLowestLayer || !Grid::world.IsClear(below) || !IsCellFreeForVehicle(below, *this))
            return i;
        ++i;
    }
}

bool Vehicle::FallAllowed(std::int32_t i) const
{
    // maxDrop is held as a negative number: with -2, a fall of 2 passes (-2 >= -2) and a fall of 3
    // does not. Without a fall, the chassis only needs a maxClimb that is not negative.
    return i > 0 ? -i >= chassis->maxDrop : chassis->maxClimb >= 0;
}

// Answers the footing question of PlaceExactlyAt without moving anything. It does not ask whether
// cell is clear or occupied, so a true answer does not promise a successful placement.
bool Vehicle::HasFootingAt(const Cell& cell) const
{
    const std::int32_t i = FallAt(cell);
    return FallAllowed(i) && chassis->CanStandOn(Grid::world, Cell{cell.stackID, cell.height - i - 1}, false, false);
}

// Uses only the stack of cell; the height comes from the surface search. The placement neither
// signals nor touches vehicleGrid. Only PlacementOkay is accepted, so falling from the found
// height or entering a hangar trips the assertion.
void Vehicle::PositionOnTop(const Cell& cell)
{
    constexpr std::int32_t badHeight = 0x1FFFFFFF;
    const std::int32_t h = FindSurfaceHeight(cell, chassis->waterCapable != 0);
    QV_ASSERT(h != badHeight);
    MobilePlacementResult rs = Result::PlacementFailedHarmfulOrBlocked;
    PlaceExactlyAt(rs, Cell{cell.stackID, h}, 0.0f, 0.0f, false, false, false);
    QV_ASSERT_EQ(rs, MobilePlacementResult::PlacementOkay);
    ClearAllTasks(true, QV_HERE.c_str());
}

// Gives null for a cell outside the grid, for no structure and for another owner's structure;
// otherwise the structure itself decides whether it has a hangar for this vehicle. The vehicle
// must not be null.
std::shared_ptr<Hangar> GetOwnEnterableStructure(const GridSetup<5>::CellIdI& cell,
                                                 const std::shared_ptr<Vehicle>& vehicle)
{
    if (!Grid::IsValid(cell))
        return nullptr; // defensive: nothing is based outside the grid
    const std::shared_ptr<Structure> s = GetStructure(cell);
    if (!s || s->owner != vehicle->owner)
        return nullptr;
    return s->GetHangarFor(vehicle);
}

// ---- orders ----

bool Vehicle::EnqueueAttack(const Cell& cell)
{
    // MobileEntity::Attack works on a reference to the head task while the tasks are locked, so
    // the queue must not grow during that time.
    QV_ASSERT(!TasksAreLocked());
    if (!Grid::IsValid(cell)) {
        Logging::LogEntity(vehicleOrderRefusal, this, "Invalid attack target " + cell.ToString());
        return false;
    }
    // Successive targets are gathered in one attack task: three calls in a row give one task with
    // three focuses, fired one per shot. Any other task in between starts a new one. Range is not
    // tested here; that is left to the callers.
    if (HasTasks() && myTasks[myTasks.Count() - 1].IsAttack()) {
        myTasks[myTasks.Count() - 1].focus.Append(Task::Focus{cell, true, false});
    } else {
        Cell target = cell;
        Task task("Attack Position", ArrayRef<Cell>(&target, 1), true, Task::AttackPosition, Task::attackSubtype);
        AppendTask(task);
    }
    NoteChange(ChangeFlag::Queue, -1.0f);
    return true;
}

// Checks every waypoint before doing anything, so an invalid one refuses the order with nothing
// queued. Then the tool must be able to do the work, and only then is the order passed on by mode.
bool Vehicle::DirectTo(std::int32_t mode, ArrayRef<Cell> waypoints, bool detailedPath, bool leftClick)
{
    for (std::uint64_t k = 0; k < waypoints.Count(); ++k) {
        if (!Grid::IsValid(waypoints[k])) {
            Logging::LogEntity(vehicleOrderRefusal, this, "Invalid waypoint " + waypoints[k].ToString());
            return false;
        }
    }
    // The tool value a mode needs; a value below 1 refuses the order.
    std::int32_t ability = 1;
    // This test comes before the click is looked at, so a mode the tool cannot serve is refused
    // even where it would have ended as a plain move.
    switch (mode) {
    case DirectMode::Move: break;
    case DirectMode::Attack: ability = turret->shotsPerRound; break;
    case DirectMode::Connectors: ability = turret->workRate[WorkConstruction]; break;
    case DirectMode::Roads:
    case DirectMode::Walls:
    case DirectMode::Bridges: ability = turret->workRate[WorkBuilding]; break;
    case DirectMode::Dig: ability = turret->workRate[WorkDigging]; break;
    default:
        return true; // no order of this unit: nothing to do, and nothing failed
    }
    if (ability < 1)
        return false;
    // Without a left click, every known mode turns into a move along the waypoints.
    if (mode == DirectMode::Move || !leftClick)
        return PlotCourse(waypoints, detailedPath);
    if (mode == DirectMode::Attack) {
        // Range is measured from where the queued tasks will leave the vehicle, not from where it
        // stands now.
        const Cell origin = GetPlannedLocation();
        for (std::uint64_t k = 0; k < waypoints.Count(); ++k) {
            const Cell& w = waypoints[k];
            if (w == location)
                continue;
            // Targets are queued as the loop goes. If the second of three is out of range, the
            // order returns false but the first stays queued.
            if (!CanHitCell(origin, TrajectoryEndpoint::ForCell(w, 0.0f))) {
                Logging::LogEntity(vehicleOrderRefusal, this, "Destination out of range");
                return false;
            }
            // The return value can be ignored, because EnqueueAttack refuses only invalid cells
            // and those were ruled out at the top.
            EnqueueAttack(w);
        }
        return true;
    }
    if (mode == DirectMode::Dig)
        return DirectDig(waypoints, detailedPath);
    return DirectSequence(mode, waypoints);
}

bool Vehicle::DirectSequence(std::int32_t mode, ArrayRef<Cell> waypoints)
{
    for (std::uint64_t k = 0; k < waypoints.Count(); ++k) {
        // Each waypoint gets its own job, filled in completely before it is registered. The
        // invalid previous cell and the pending flag mark a sequence that has not taken a step
        // yet.
        auto sequence = std::make_shared<VehicleJob::Sequence>(*this);
        sequence->mode = mode;
        sequence->previousCell = Cell::Invalid;
        sequence->firstStepPending = 1;
        RegisterNewJob(sequence, waypoints[k]);
    }
    return true;
}

// Works in two passes: first the whole path is collected, then it is turned into jobs. A path that
// cannot be plotted therefore refuses the order before any job exists.
bool Vehicle::DirectDig(ArrayRef<Cell> waypoints, bool detailedPath)
{
    // The way to dig, cell by cell from where the queue leaves the vehicle.
    const Cell start = GetPlannedLocation();
    RoutePath path;
    Cell end = start;
    const auto self = std::static_pointer_cast<Vehicle>(shared_from_this());
    for (std::uint64_t k = 0; k < waypoints.Count(); ++k) {
        Cell w = waypoints[k];
        if (!detailedPath) {
            // A waypoint above the path's end is lowered by one layer: from layer 3, a target at 4
            // becomes 3 and is dug level, and one at 5 becomes 4. The lowered cell may equal the
            // end, which is why that case is skipped next.
            if (w.height > end.height)
                --w.height;
            if (w != end && !AppendShortestDirectPath(end, w, path, true)) {
                Logging::LogEntity(vehicleOrderRefusal, this, "Unable to plot path to destination");
                return false;
            }
        } else {
            MoveOptions options;
            GatherMoveOptions(PlanningTerrain(*owner), self, end, options, w, true, true);
            // A cell that is not among the possible moves is only logged; it still joins the path,
            // so the jobs follow the given cells exactly.
            if (std::find(options.cells, options.cells + options.count, w) == options.cells + options.count)
                Logging::LogEntity(vehicleOrderRefusal, this, "Failed to trace explicit path");
            path.Append(PathNode{w, 1});
        }
        // The path is still empty when the first waypoint is the start itself, and then it has no
        // last cell to read.
        if (path.IsNotEmpty())
            end = path.Last().cell;
    }

    // One dig job per cell, by the cell's layer against the previous one; a structure ends it.
    Cell previous = start;
    for (std::uint64_t i = 0; i < path.Count(); ++i) {
        const Cell c = path[i].cell;
        // The jobs registered for the cells before the structure stay, and the order still counts
        // as accepted.
        if (GetStructure(c))
            break;
        if (c.height == previous.height) {
            RegisterNewJob(std::make_shared<VehicleJob::DigHorizontal>(*this), c);
        } else if (c.height < previous.height) {
            RegisterNewJob(std::make_shared<VehicleJob::DigDown>(*this), c);
        } else {
            // A step up uses two path cells. From layer 3 with A, B and C all at layer 4, A and B
            // are each cleared from below, the vehicle moves into B, and C is dug level from
            // there. If the path ends at A, it is cleared but no move follows.
            RegisterNewJob(std::make_shared<VehicleJob::ClearAbove>(*this), c);
            if (i + 1 < path.Count()) {
                // Cleared from below as well, then the vehicle climbs into it.
                Cell next = path[++i].cell;
                RegisterNewJob(std::make_shared<VehicleJob::ClearAbove>(*this), next);
                QV_ASSERT(!TasksAreLocked());
                // Must be read before the move is appended, or the planned location would already
                // include that move.
                const Cell from = GetPlannedLocation();
                Task move("Move To", ArrayRef<Cell>(&next, 1), true, Task::Move, 0);
                // The task in the queue is the one to route, not the local move it was made from.
                Task& task = AppendTask(move);
                NoteChange(ChangeFlag::Queue, -1.0f);
                task.Route(from, *this, RouteMode::Rebuild);
                // The next cell is compared with the one climbed into; continuing skips the
                // assignment at the loop's end, which would set previous back to the first of the
                // pair.
                previous = next;
                continue;
            }
        }
        previous = c;
    }
    return true;
}

} // namespace Objects
