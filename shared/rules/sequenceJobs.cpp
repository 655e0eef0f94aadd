// sequenceJobs.cpp - the sequence jobs: the route toward the waypoint, the start rule that issues
// each cell's jobs as front jobs or moves the vehicle on, the implicit end and the estimate
// (see jobs.h).
#include <algorithm>
#include <limits>
#include <optional>

#include "shared/objects/faction.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/paths.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/structure.h"
#include "shared/objects/vehicle.h"
#include "shared/rules/jobWork.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/grid_access.h"

namespace Rules::JobWork {

using namespace Objects::VehicleJob;

namespace {

// Runs the sequence jobs, which build connectors, a road, a wall or a bridge cell by cell along a
// route. BeginSequence settles the target on the ground, has UpdateSequencePath fill job.path, and
// then either registers the work for the cell the performer stands on or sends it to the next
// route cell where IsStepDone still answers false. IsSequenceDone decides the end and
// EstimateSequence adds up the cost of the same route. Planning and estimates use the terrain the
// owner knows, while BeginSequence and IsSequenceDone test finished steps against Grid::world.
constexpr Logging::MessageType sequenceJobsRefusal{Logging::Severity::NonFatalError, 4};
constexpr Logging::MessageType programming{Logging::Severity::NonFatalError, 0};
constexpr std::uint32_t noStack = 0xFFFFFFFFu;

namespace Mode {
constexpr std::int32_t Connectors = 9;
constexpr std::int32_t Road = 10;
constexpr std::int32_t Wall = 11;
constexpr std::int32_t Bridge = 13;
} // namespace Mode

const Grid::WorldData& KnownWorld(const MobileEntity& performer)
{
    return performer.owner ? Objects::PlanningTerrain(*performer.owner) : Grid::world;
}

Cell Below(const Cell& c)
{
    return Cell{c.stackID, c.height - 1};
}

std::shared_ptr<Objects::Vehicle> AsVehicle(MobileEntity& performer)
{
    return std::dynamic_pointer_cast<Objects::Vehicle>(performer.shared_from_this());
}

std::shared_ptr<Objects::Structure> ConnectorPrototype()
{
    return Objects::GetStructurePrototype(Objects::TypeCode::Connector);
}

/// The voxel of a fine cell in a world store: the core voxel below -16, Clear above 15.
const Grid::CellStack::CompactCell& VoxelIn(const Grid::WorldData& world, std::uint32_t fineCell, std::int32_t layer)
{
    if (layer < -Grid::CellStack::HalfRange)
        return Grid::voxelBelow;
    if (layer >= Grid::CellStack::HalfRange)
        return Grid::voxelAbove;
    return world[fineCell][layer + Grid::CellStack::HalfRange];
}

bool AreCoarseNeighbours(std::uint32_t a, std::uint32_t b)
{
    const BaseGrid::TNeighbors& n = Grid::CoarseNeighbors(a);
    for (std::uint32_t k = 0; k < n.count; ++k)
        if (n.cell[k] == b)
            return true;
    return false;
}

/// Whether the line is built at c, with n the next route cell (c itself at the end).
bool IsStepDone(std::int32_t mode, const Grid::WorldData& world, const Cell& c, const Cell& n)
{
    switch (mode) {
    case Mode::Connectors: return Objects::GetStructure(c) != nullptr;
    case Mode::Road: return world.IsPaved(Below(c));
    case Mode::Wall: {
        const std::uint32_t centre = Grid::LowColumns(c).cell[0];
        // A wall cell is finished when the two layers under it are foundation: at height 5 those
        // are layers 4 and 3. Only the centre column of the cell is looked at.
        return VoxelIn(world, centre, c.height - 1).content == Content::Foundation &&
            VoxelIn(world, centre, c.height - 2).content == Content::Foundation;
    }
    case Mode::Bridge: {
        if (!world.IsPaved(Below(c)))
            return false;
        if (n == c)
            return true;
        // Between two cells of a bridge the fine cell that joins their centres has to be road too.
        // That is tested only for neighbours at one height; any other pair answers not done.
        if (n.height != c.height || !AreCoarseNeighbours(c.stackID, n.stackID))
            return false;
        const std::uint32_t a = Grid::LowColumns(c).cell[0];
        const std::uint32_t b = Grid::LowColumns(n).cell[0];
        const std::uint32_t joint = BaseGrid::RequireIntersection(Grid::FineNeighbors(a), Grid::FineNeighbors(b));
        return VoxelIn(world, joint, c.height - 1).content == Content::Road;
    }
    default: return true;
    }
}

/// The next route cell after the performer's location: the first path cell, or the location.
Cell FirstCell(const Sequence& job, const Cell& otherwise)
{
    return job.path.Count() > 0 ? job.path[0] : otherwise;
}

/// The first layer from layer up that is clear, then down while the layer below is clear.
std::int32_t GroundLevel(const Grid::WorldData& world, Cell c)
{
    // Up first, then down: from height 3 inside ground that reaches layer 5 this climbs to 6 and
    // stays; from height 6 over ground that ends at layer 2 it sinks to 3.
    while (c.height < Grid::CellStack::HalfRange && !world.IsClear(c))
        ++c.height;
    while (c.height >= -Grid::CellStack::HalfRange && world.IsClear(Below(c)))
        --c.height;
    return c.height;
}

std::uint32_t RoundsFor(std::int32_t amount, std::int32_t rate)
{
    if (rate <= 0)
        return 0xFFFFu; // no rate: never done
    // Rounds up, so an amount of 7 at rate 3 takes (7 + 2) / 3 = 3 rounds. The rate is above zero
    // here, which also keeps the division valid.
    return static_cast<std::uint32_t>((amount + rate - 1) / rate);
}

std::uint16_t Clamp16(std::int64_t v)
{
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 0xFFFF));
}

} // namespace

// The target is changed in place: it is raised out of terrain and, except for a bridge, lowered
// onto the ground, so the caller sees the cell that the route was plotted to. True with an empty
// path can mean that the performer is at the target already or that it is no vehicle.
bool UpdateSequencePath(Sequence& job, MobileEntity& performer, const Cell& start, Cell& target)
{
    const std::shared_ptr<Objects::Vehicle> vehicle = AsVehicle(performer);
    if (vehicle) {
        const Grid::WorldData& known = KnownWorld(performer);
        while (target.height < Grid::CellStack::HalfRange && !known.IsAllClear(target))
            ++target.height;
        // A bridge is not lowered, as its target may hang over a gap; further down it is set to
        // the height of the start, so that both ends lie at one height.
        if (job.mode != Mode::Bridge)
            while (target.height > -Grid::CellStack::HalfRange && known.IsClear(Below(target)))
                --target.height;
    }
    // The route is appended to job.path, so an old one must go first. The flag is set before the
    // outcome is known and also holds for a failed route.
    job.path.Clear();
    job.pathUpdated = true;
    if (target == performer.location)
        return true;
    if (!vehicle) {
        static bool reported = false;
        if (!reported) {
            reported = true;
            Logging::LogEntity(programming, &performer, "routing not implemented for non-vehicle mobile entities");
        }
        return true;
    }
    if (job.mode == Mode::Bridge)
        target.height = start.height;
    if (!Grid::IsValid(target) || !Grid::IsValid(start))
        return false; // a column solid to the top, or a cell from outside: no route
    return Objects::AppendShortestConstructionPath(vehicle, job.mode == Mode::Road || job.mode == Mode::Bridge,
                                                   job.mode == Mode::Bridge, start, target, job.path);
}

JobBeginResult BeginSequence(Sequence& job, MobileEntity& performer, const Cell& focus, bool blocked)
{
    const Grid::WorldData& known = KnownWorld(performer);
    const std::shared_ptr<Objects::Vehicle> vehicle = AsVehicle(performer);
    const StringTemplate<char> name = job.GetName();
    const Cell at = performer.location;

    Cell T = focus;
    if (job.mode != Mode::Bridge) {
        while (T.height < Grid::CellStack::HalfRange && !known.IsAllClear(T))
            ++T.height;
    } else if (vehicle && !vehicle->chassis->CanStandOn(known, T, false, true)) {
        ++T.height;
    }
    while (T.height > -Grid::CellStack::HalfRange && known.IsClear(Below(T)))
        --T.height;

    // Standing at the target is not enough; the work of that last cell must be there as well. Zero
    // rounds left lets the job commence as finished.
    if (at == T && IsStepDone(job.mode, Grid::world, at, FirstCell(job, at))) {
        job.roundsToJobCompletion = 0;
        return JobBeginResult::Commence;
    }
    job.roundsToJobCompletion = 1;
    if (!UpdateSequencePath(job, performer, at, T)) {
        Logging::LogEntity(sequenceJobsRefusal, &performer, name + ": Unable to plot path to destination");
        return JobBeginResult::CannotStart;
    }
    const Cell F = FirstCell(job, at);
    const bool single = job.path.Count() <= 1;
    const bool any = job.path.Count() >= 1;

    // With this cell built, or blocked, the performer moves on instead of working. c stops at the
    // first route cell that is unfinished: on a route A, B, C, D from A with B built and C not, it
    // is C. If all are built it ends on the last cell.
    if (blocked || IsStepDone(job.mode, Grid::world, at, F)) {
        Cell c = at;
        for (std::uint64_t i = 0; i < job.path.Count(); ++i) {
            const Cell& p = job.path[i];
            c = p;
            if (p == at)
                continue;
            const Cell& next = i + 1 < job.path.Count() ? job.path[i + 1] : p;
            if (!IsStepDone(job.mode, Grid::world, p, next))
                break;
        }
        if (c == at)
            return JobBeginResult::CannotStart;
        if (performer.PlotFrontCourse(ArrayRef<Cell>(&c, 1), false)) {
            // Remembered so that the next start can tell whether the performer came up from a
            // lower cell (previousLower).
            job.previousCell = at;
            job.firstStepPending = 0;
            return JobBeginResult::Deferred;
        }
        if (Objects::GetStructure(c)) {
            job.roundsToJobCompletion = 0;
            Logging::LogEntity(sequenceJobsRefusal, &performer, name + ": Destination is occupied. Job done");
            return JobBeginResult::CannotStart;
        }
        Logging::LogEntity(sequenceJobsRefusal, &performer, name + ": Unable to plot path to destination. Motion delayed");
        return JobBeginResult::CannotStart;
    }

    const std::int32_t P = at.height;
    // previousLower and nextLower say whether the route drops away behind or ahead. At height 5,
    // coming from 4 and going on to 5, prevStack names a real stack and noStack stands for the
    // level side.
    const bool previousLower = job.previousCell != Cell::Invalid && job.previousCell.height < P;
    const bool nextLower = F.height < P;
    const std::uint32_t prevStack = previousLower ? job.previousCell.stackID : noStack;
    // The new jobs get a weak pointer back to this one, so they don't keep it alive.
    const std::weak_ptr<BaseJob> self = job.weak_from_this();
    switch (job.mode) {
    case Mode::Connectors:
        if (const auto connector = ConnectorPrototype())
            performer.RegisterNewFrontJob(std::make_shared<Construct>(performer, connector), self, at);
        break;
    case Mode::Road:
        if (!previousLower && (single || !nextLower))
            performer.RegisterNewFrontJob(std::make_shared<BuildRoad>(performer), self, std::nullopt);
        else
            performer.RegisterNewFrontJob(
                std::make_shared<BuildRoad>(performer, prevStack, !single && nextLower ? F.stackID : noStack), self,
                std::nullopt);
        break;
    case Mode::Wall: {
        // A wall cell is two jobs and a move: with P = 4 the upward job is focused on layer 5, the
        // horizontal one has no focus, and the course leads to the next route cell.
        // EstimateSequence counts on these two jobs at 2 each.
        Cell moveTo = F;
        performer.PlotFrontCourse(ArrayRef<Cell>(&moveTo, 1), true);
        performer.RegisterNewFrontJob(std::make_shared<BuildHorizontalWall>(performer), self, std::nullopt);
        performer.RegisterNewFrontJob(std::make_shared<BuildWallUp>(performer), self, Cell{at.stackID, P + 1});
        break;
    }
    case Mode::Bridge:
        if (F.height > P)
            performer.RegisterNewFrontJob(std::make_shared<BuildWallUp>(performer), self,
                                          Cell{at.stackID, F.height});
        if (previousLower || (!single && nextLower))
            performer.RegisterNewFrontJob(std::make_shared<BuildRoad>(performer, prevStack, noStack), self,
                                          std::nullopt);
        else
            performer.RegisterNewFrontJob(std::make_shared<BuildRoad>(performer), self, std::nullopt);
        // The route goes straight down within one stack: from height 6 the dig is focused on layer
        // 5. A lower cell in another stack gets no dig.
        if (any && nextLower && F.stackID == at.stackID)
            performer.RegisterNewFrontJob(std::make_shared<Objects::VehicleJob::DigDown>(performer), self, Cell{at.stackID, P - 1});
        break;
    default: break;
    }
    job.firstStepPending = 0;
    return JobBeginResult::Deferred;
}

bool IsSequenceDone(const Sequence& job, MobileEntity& performer, const Cell& focus)
{
    const Cell at = performer.location;
    if (at.stackID != focus.stackID)
        return false;
    // The ground may have moved since the focus was set, for example by a wall built there, so a
    // vehicle is compared with the ground level as now known. With a focus at 4 and two layers
    // added, it has to stand at 6.
    const std::int32_t g = performer.IsVehicle() ? GroundLevel(KnownWorld(performer), focus) : focus.height;
    return at.height == g && IsStepDone(job.mode, Grid::world, at, FirstCell(job, at));
}

void EstimateSequence(const Sequence& job, const MobileEntity& performer, const Cell& start,
                      std::uint64_t tasksBefore, std::uint16_t& rounds, std::uint16_t& cost)
{
    const Grid::WorldData& known = KnownWorld(performer);
    const std::int32_t rate = performer.GetWorkRate(static_cast<std::int32_t>(WorkKind::Digging));
    const std::shared_ptr<Objects::Structure> connector = ConnectorPrototype();
    const std::int32_t connectorCost = connector ? connector->GetCost() : 0;
    std::int64_t r = 0;
    std::int64_t c = 0;
    const Cell F = FirstCell(job, start);
    // Tasks queued before this one may already do the work on the start cell; the count is clamped
    // so that the loops stay inside the task list.
    const std::uint64_t before = std::min<std::uint64_t>(tasksBefore, performer.myTasks.Count());

    if (!IsStepDone(job.mode, known, start, F)) {
        switch (job.mode) {
        case Mode::Connectors: {
            bool queued = false;
            for (std::uint64_t i = 0; i < before && !queued; ++i) {
                const auto& task = performer.myTasks[i];
                const auto* construct = dynamic_cast<const Construct*>(task.job.get());
                queued = construct && construct->prototype &&
                    construct->prototype->GetTypeCode() == Objects::TypeCode::Connector && task.focus.Count() == 1 &&
                    task.focus[0].cell == start;
            }
            if (!queued) {
                c += connectorCost;
                r += RoundsFor(connectorCost, rate);
            }
            break;
        }
        case Mode::Road:
        case Mode::Bridge: {
            bool queued = false;
            // d follows where the performer will be after each queued task, since a road job
            // without a focus builds where it stands at that time. With a move to X queued and
            // then such a road job, a start at X adds nothing.
            Cell d = performer.location;
            for (std::uint64_t i = 0; i < before && !queued; ++i) {
                const auto& task = performer.myTasks[i];
                if (task.job && task.job->GetKind() == Kind::BuildRoad)
                    queued = (task.focus.Count() == 1 && task.focus[0].cell == start) ||
                        (task.focus.IsEmpty() && d == start);
                const bool moves = task.type == MobileEntity::Task::Move || (task.job && task.job->movesPerformer);
                if (moves && task.focus.IsNotEmpty())
                    d = task.LastFocus().cell;
            }
            if (!queued) {
                c += BuildRoad::amount;
                r += RoundsFor(BuildRoad::amount, rate);
            }
            break;
        }
        case Mode::Wall: {
            std::int64_t count = 0;
            for (std::uint64_t i = 0; i < before; ++i) {
                const auto& task = performer.myTasks[i];
                if (!task.job)
                    continue;
                const std::uint8_t kind = task.job->GetKind();
                if (kind != Kind::BuildWallUp && kind != Kind::BuildHorizontalWall)
                    continue;
                if ((task.focus.Count() == 1 && task.focus[0].cell.stackID == start.stackID) ||
                    (task.focus.IsEmpty() && performer.location.stackID == start.stackID))
                    ++count;
            }
            // More than two matching wall jobs already queued leave nothing to add.
            const std::int64_t e = std::max<std::int64_t>(0, 2 - count);
            c += 2 * e;
            r += static_cast<std::int64_t>(RoundsFor(2, rate)) * e;
            break;
        }
        default: break;
        }
    }
    for (std::uint64_t i = 0; i < job.path.Count(); ++i) {
        const Cell& p = job.path[i];
        const Cell& next = i + 1 < job.path.Count() ? job.path[i + 1] : p;
        // The start was dealt with above, so it is skipped when the route contains it; otherwise
        // it would count twice.
        if (p == start || IsStepDone(job.mode, known, p, next))
            continue;
        switch (job.mode) {
        case Mode::Connectors:
            c += connectorCost;
            r += RoundsFor(connectorCost, rate);
            break;
        case Mode::Road:
        case Mode::Bridge:
            c += BuildRoad::amount;
            r += RoundsFor(BuildRoad::amount, rate);
            break;
        case Mode::Wall:
            c += 4;
            // The two jobs are rounded up separately: at rate 4 each takes one round, so the cell
            // takes 2 and not the 1 that 4 / 4 would give.
            r += 2 * static_cast<std::int64_t>(RoundsFor(2, rate));
            break;
        default: break;
        }
    }
    // Summed in 64 bits and cut off only here. With a rate of zero each unfinished route cell adds
    // at least 65535 rounds, and the result stays at 65535 instead of wrapping.
    rounds = Clamp16(r);
    cost = Clamp16(c);
}

} // namespace Rules::JobWork
