// terrainJobs.cpp - roads, wall blocks, terrain alteration, clearing and digging (see jobs.h).
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "shared/objects/placementGrid.h"
#include "shared/objects/vehicle.h"
#include "shared/rules/jobWork.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/grid_access.h"

namespace Rules::JobWork {

using namespace Objects::VehicleJob;
using Objects::MobilePlacementResult;

namespace {

// Carries out the terrain jobs of a mobile entity: paving roads, raising wall blocks, depositing
// or removing voxels, clearing and digging. The Begin and Check functions judge the focus cell and
// the performer and write no voxel; the others change terrain and answer with a JobResult. Edits
// go voxel by voxel through a Touched, stamped once the writes are done, or through Grid's
// low-cell calls, which take the time directly. Except for the wall block, HandleTerrainChange
// follows the writes, so it works on the new terrain. Digging sideways or down then tries to move
// the performer into the opened cell.
constexpr Logging::MessageType terrainJobsRefusal{Logging::Severity::NonFatalError, 4};
constexpr Logging::MessageType terrainJobsCommon{Logging::Severity::Common, 0};
constexpr Logging::MessageType badIndex{Logging::Severity::ClientFatal, 5};

template <class T> StringTemplate<char> NumText(T v)
{
    return StringTemplate<char>(v);
}

/// A stack value that is a coarse cell index joins that cell's seven fine columns.
bool InColumns(std::uint32_t stack, std::uint32_t fineCell)
{
    // A value past the coarse grid joins nothing and is turned away before LowColumns can be asked
    // about it.
    if (stack >= GridSetup<5>::CellCount)
        return false;
    const Grid::TLowColumns c = Grid::LowColumns(Cell{stack, 0});
    for (std::uint32_t k = 0; k < c.count; ++k)
        if (c.cell[k] == fineCell)
            return true;
    return false;
}

// Scans a's neighbour list for b. The callers treat a == b as a case of their own before asking.
bool IsCoarseNeighbour(std::uint32_t a, std::uint32_t b)
{
    const BaseGrid::TNeighbors& n = Grid::CoarseNeighbors(a);
    for (std::uint32_t k = 0; k < n.count; ++k)
        if (n.cell[k] == b)
            return true;
    return false;
}

/// The fine-grid step distances from one centre cell, up to 8; 0xFF beyond. One table serves
/// every alteration and each one fills it anew.
std::vector<std::uint8_t>& DistanceTable(std::uint32_t centre)
{
    // Both buffers outlive the call to save allocations, so the returned reference is overwritten
    // by the next call and two threads must not be in here at once.
    static std::vector<std::uint8_t> distance;
    static std::vector<std::uint32_t> frontier;
    distance.assign(GridSetup<6>::CellCount, 0xFF);
    frontier.clear();
    distance[centre] = 0;
    frontier.push_back(centre);
    // Breadth first: frontier grows while it is read, so it is walked by index; an iterator would
    // not survive a reallocation.
    for (std::size_t i = 0; i < frontier.size(); ++i) {
        const std::uint32_t c = frontier[i];
        // Cells at distance 8 are recorded but not expanded, which ends the search there.
        if (distance[c] >= 8)
            continue;
        const BaseGrid::TNeighbors& n = Grid::FineNeighbors(c);
        for (std::uint32_t k = 0; k < n.count; ++k)
            if (distance[n.cell[k]] == 0xFF) {
                // The queue yields cells in rising distance, so the first value written is the
                // shortest. Writing it before the push also serves as the visited mark and keeps a
                // cell from being queued twice.
                distance[n.cell[k]] = static_cast<std::uint8_t>(distance[c] + 1);
                frontier.push_back(n.cell[k]);
            }
    }
    return distance;
}

} // namespace

// ---- roads ----

JobResult PaveRoad(ServerJobs& rules, const BuildRoad& job, MobileEntity& performer, const Cell& focus)
{
    const std::int32_t h = focus.height;
    // The road surface lies one layer under the focus, and the optional earth filling one layer
    // under that.
    const std::int32_t road = h - 1;
    std::int32_t lowest = road;
    const std::uint8_t core = Grid::voxelBelow.content;
    // When voxelBelow is water or clear, the layer under the road is left as it is.
    const bool fills = core != Content::Water && core != Content::Clear;
    Touched touched;
    const auto pave = [&](std::uint32_t cell) {
        if (Voxel(cell, road).content == Content::Road)
            return;
        touched.Write(cell, road, Content::Road);
        // With the road in the bottom layer, h - 2 is below the grid and must not be read.
        if (!fills || h - 2 < -Grid::CellStack::HalfRange)
            return;
        const Grid::CellStack::CompactCell& under = Voxel(cell, h - 2);
        if (under.structureCount == 0 && (under.content == Content::Water || under.content == Content::Clear)) {
            touched.Write(cell, h - 2, Content::Earth);
            // The reported range reaches one layer below the filling. For h = 5 the road is at 4
            // and the earth at 3, so lowest becomes 2; without filling it stays 4.
            lowest = std::min(lowest, h - 3);
        }
    };

    const Grid::TLowColumns columns = Grid::LowColumns(focus);
    // The centre column is paved whatever the joins are; gaps are possible in the outer columns
    // alone.
    pave(columns.cell[0]);
    // A prevStack equal to the focus switches off the joins on both sides, nextStack included.
    const bool noJoins = job.prevStack == focus.stackID;
    for (std::uint32_t k = 1; k < columns.count; ++k) {
        const std::uint32_t n = columns.cell[k];
        const bool join = !noJoins && (InColumns(job.prevStack, n) || InColumns(job.nextStack, n));
        if (join && Voxel(n, road).content == Content::Clear)
            continue; // the open gap toward a lower joined road
        pave(n);
    }
    // Stamping comes after the last write and before the change handling, so the handling finds
    // the new terrain already stamped.
    touched.Stamp(performer.time);
    // Runs from the bottom up, one call a layer: 2, 3 and 4 in the example above, or 4 alone when
    // nothing was filled.
    for (std::int32_t l = lowest; l <= h - 1; ++l)
        rules.HandleTerrainChange(Cell{focus.stackID, l}, performer.time, nullptr);
    return JobResult::JobDone;
}

// ---- walls ----

JobBeginResult BeginWallUp(BuildWallUp& job, MobileEntity& performer, const Cell& focus, bool blocked)
{
    const StringTemplate<char> name = job.GetName();
    if (blocked) {
        Logging::LogEntity(terrainJobsRefusal, &performer, name + ": Would have to move first. But cannot move");
        return JobBeginResult::CannotStart;
    }
    // The layer under the focus has to be free of structures. When the focus is right above the
    // performer, base is the performer's own cell.
    const Cell base{focus.stackID, focus.height - 1};
    if (const auto s = Objects::GetStructure(base)) {
        Logging::LogEntity(terrainJobsRefusal, &performer, name + ": Destination occupied by " + s->GetName());
        return JobBeginResult::CannotStart;
    }
    const Cell& at = performer.location;
    const bool above = focus.stackID == at.stackID && focus.height == at.height + 1;
    if (above) {
        // Looks for ground under the performer. With the performer at height 4 and the focus at 5,
        // base is at 4 and the voxel tested here is at 3.
        const Grid::CellStack::CompactCell& under = Voxel(Grid::LowColumns(focus).cell[0], at.height - 1);
        if (under.structureCount == 0 && (under.content == Content::Water || under.content == Content::Clear)) {
            // Without ground, a wall job for base goes in front of this one. While the performer
            // stays put, that job's focus is level with it and not above, so it does not defer
            // again here. The parent link is empty unless a shared_ptr owns job.
            performer.RegisterNewFrontJob(std::make_shared<BuildWallUp>(performer), job.weak_from_this(), base);
            return JobBeginResult::Deferred;
        }
    }
    if (Grid::world.IsClear(focus))
        return JobBeginResult::Commence;
    // Clearing is for terrain; a structure in the focus ends the job instead.
    if (Grid::HasStructureAt(focus)) {
        Logging::LogEntity(terrainJobsCommon, &performer, name + ": Obstruction detected. Cannot remove. Aborting.");
        return JobBeginResult::CannotStart;
    }
    Logging::LogEntity(terrainJobsCommon, &performer, name + ": Obstruction detected. Resolution: clearing upper terrain.");
    // An obstruction overhead is cleared by a job put in front of this one. Terrain in a focus
    // elsewhere is not removed and the job is refused below.
    if (above) {
        performer.RegisterNewFrontJob(std::make_shared<Objects::VehicleJob::ClearAbove>(performer),
                                      job.weak_from_this(), focus);
        return JobBeginResult::Deferred;
    }
    Logging::LogEntity(terrainJobsCommon, &performer,
                       name + ": Obstruction detected. Focus cell is not above or horizontal to vehicle. Cannot "
                              "remove. Aborting.");
    return JobBeginResult::CannotStart;
}

// Applies the same two conditions as BeginWallUp, a clear focus and no structure beneath it, but
// neither logs nor defers. error is written on refusal and left untouched otherwise.
bool CheckWall(MobileEntity&, const Cell& focus, StringTemplate<char>& error)
{
    if (!Grid::world.IsClear(focus)) {
        error = "Cannot build wall here: " + focus.ToString() + " is not empty";
        return false;
    }
    const Cell base{focus.stackID, focus.height - 1};
    if (const auto s = Objects::GetStructure(base)) {
        error = "Cannot build wall here: " + base.ToString() + " is occupied by " + s->GetName();
        return false;
    }
    return true;
}

// Fills the centre column of base, then closes the gap to neighbouring blocks so that they form
// one wall. It writes terrain without calling HandleTerrainChange.
JobResult LayWallBlock(MobileEntity& performer, const Cell& base)
{
    const std::int32_t b = base.height;
    const std::uint32_t centre = Grid::LowColumns(base).cell[0];
    Touched touched;
    touched.Write(centre, b, Content::Foundation);
    const BaseGrid::TNeighbors& around = Grid::CoarseNeighbors(base.stackID);
    for (std::uint32_t k = 0; k < around.count; ++k) {
        const std::uint32_t other = Grid::LowColumns(Cell{around.cell[k], 0}).cell[0];
        // A neighbour whose centre is solid at this layer is joined through the fine cell adjacent
        // to both centres. Two solid neighbours make three writes in total, counting the centre.
        if (IsSolid(Voxel(other, b).content))
            touched.Write(BaseGrid::RequireIntersection(Grid::FineNeighbors(centre), Grid::FineNeighbors(other)), b,
                          Content::Foundation);
    }
    touched.Stamp(performer.time);
    return JobResult::JobDone;
}

// ---- terrain alteration ----

JobResult Alter(ServerJobs& rules, const Objects::VehicleJob::AlterTerrain& job, MobileEntity& performer, const Cell& focus)
{
    // Distances count from the focus's centre column. The reference stays valid through the loop
    // because nothing below refills the table.
    const std::vector<std::uint8_t>& distance = DistanceTable(Grid::LowColumns(focus).cell[0]);
    // Other modes write no voxels, yet the change handling still runs for the focus.
    if (job.mode != 3 && job.mode != 4) {
        rules.HandleTerrainChange(focus, performer.time, nullptr);
        return JobResult::JobDone;
    }
    const bool deposit = job.mode == 3;
    // Layers allowed on either side of the focus. At focus height 10, clearing accepts layers 9 to
    // 11, and a deposit with range 2 accepts 8 to 12.
    const std::int32_t reach = deposit ? job.range : 1;
    const std::uint8_t content = deposit ? Content::Foundation : Content::Clear;
    Touched touched;
    for (std::uint64_t i = 0; i < job.cells.Count(); ++i) {
        const auto& voxel = job.cells[i];
        // Must come before the lookup in distance, which has one entry per fine cell.
        if (voxel.stackID >= GridSetup<6>::CellCount) {
            // The voxels changed so far stay, but the job ends as a whole: no family is stamped
            // and no terrain-change handling runs.
            Logging::LogEntity(badIndex, &performer, job.GetName() + ": Invalid block index " + NumText(voxel.stackID));
            return JobResult::JobDone;
        }
        const std::int32_t layer = voxel.height;
        // Voxels out of reach are skipped without ending the job. Unreached cells hold 0xFF and so
        // fail the distance test too; the layer bounds are half open, with HalfRange itself
        // excluded.
        if (distance[voxel.stackID] > 3 || std::abs(layer - focus.height) > reach ||
            layer < -Grid::CellStack::HalfRange || layer >= Grid::CellStack::HalfRange)
            continue;
        touched.Write(voxel.stackID, layer, content);
    }
    touched.Stamp(performer.time);
    rules.HandleTerrainChange(focus, performer.time, nullptr);
    return JobResult::JobDone;
}

// ---- clearing and digging ----

bool CheckClearAbove(MobileEntity& performer, const Cell& focus, StringTemplate<char>& error)
{
    const Cell& at = performer.location;
    // A performer at height 4 can clear at height 5 alone, over its own cell or a direct
    // neighbour.
    if (focus.height != at.height + 1) {
        error = "Focus height (" + NumText(focus.height) + ") expected one above vehicle height (" + NumText(at.height) + ")";
        return false;
    }
    if (focus.stackID != at.stackID && !IsCoarseNeighbour(at.stackID, focus.stackID)) {
        error = "Focus cell (" + NumText(focus.stackID) + ") expected around or on top of vehicle (" + NumText(at.stackID) +
            ")";
        return false;
    }
    return true;
}

// Opens the cell and leaves the performer where it is, unlike the two digging jobs.
JobResult ClearUpper(ServerJobs& rules, MobileEntity& performer, const Cell& focus)
{
    Grid::ClearLowCell(focus, performer.time);
    rules.HandleTerrainChange(focus, performer.time, nullptr);
    return JobResult::JobDone;
}

bool CheckDigHorizontal(MobileEntity& performer, const Cell& focus, StringTemplate<char>& error)
{
    const Cell& at = performer.location;
    if (focus.height != at.height) {
        error = "Focus height (" + NumText(focus.height) + ") does not match vehicle height (" + NumText(at.height) + ")";
        return false;
    }
    // Tested ahead of the neighbour check so that digging into the own cell gets its own message.
    if (focus.stackID == at.stackID) {
        error = "Focus location (" + NumText(focus.stackID) + ") matches vehicle location (" + NumText(at.stackID) +
            "). Should diverge";
        return false;
    }
    if (!IsCoarseNeighbour(at.stackID, focus.stackID)) {
        error = "Focus location (" + NumText(focus.stackID) + ") is not in neighborhood of vehicle location (" +
            NumText(at.stackID) + ")";
        return false;
    }
    return true;
}

JobResult DigAcross(ServerJobs& rules, MobileEntity& performer, const Cell& focus)
{
    Grid::ClearLowCell(focus, performer.time);
    const auto* vehicle = dynamic_cast<const Objects::Vehicle*>(&performer);
    // A performer that is no vehicle gives a null pointer and skips this. For a vehicle that
    // requires water, the layer below the tunnel is made water before the handling and the move.
    if (vehicle && vehicle->chassis->requirement == Objects::Component::VehicleBase::Requirement::Water)
        Grid::SetLowCellContent(Cell{focus.stackID, focus.height - 1}, Content::Water, performer.time);
    rules.HandleTerrainChange(focus, performer.time, nullptr);
    // Asked again because the handling ran in between; if the focus is no longer clear, the
    // performer stays and the job still counts as done.
    if (Grid::world.IsClear(focus)) {
        MobilePlacementResult placed = MobilePlacementResult::PlacementOkay;
        performer.PlaceExactlyAt(placed, focus, 0.5f, performer.time, true, true, false);
        // Destruction is the one placement result that changes the answer; after other failures
        // the digging itself is still done.
        if (placed == MobilePlacementResult::PlacementFailedMobileDestroyed)
            return JobResult::JobPerformerLost;
    }
    return JobResult::JobDone;
}

bool CheckDigDown(MobileEntity& performer, const Cell& focus, StringTemplate<char>& error)
{
    const Cell& at = performer.location;
    // The performer must stand directly on the cell: for a focus at height 3 it has to be at
    // height 4 in the same stack.
    if (at.height != focus.height + 1) {
        error = "MobileEntity expected at height " + NumText(focus.height + 1) + " but found at " + NumText(at.height);
        return false;
    }
    if (at.stackID != focus.stackID) {
        error = "MobileEntity expected at cell " + NumText(focus.stackID) + " but found at " + NumText(at.stackID);
        return false;
    }
    return true;
}

JobResult DigBelow(ServerJobs& rules, MobileEntity& performer, const Cell& focus)
{
    Grid::ClearLowCell(focus, performer.time);
    // Unlike the other jobs, this passes the performer along and uses a time half a unit before
    // the stamp and the placement below.
    rules.HandleTerrainChange(focus, performer.time - 0.5f, &performer);
    // Falling further down after the ground opened is also a success.
    const auto standing = [](MobilePlacementResult r) {
        return r == MobilePlacementResult::PlacementOkay || r == MobilePlacementResult::PlacementOkayFellDown;
    };
    MobilePlacementResult placed = MobilePlacementResult::PlacementOkay;
    performer.PlaceExactlyAt(placed, focus, 0.5f, performer.time, true, true, false);
    if (standing(placed))
        return JobResult::JobDone;
    if (placed == MobilePlacementResult::PlacementFailedMobileDestroyed)
        return JobResult::JobPerformerLost;
    // The opened cell did not take the performer, so it is put back where it is. The copy keeps
    // the target independent of performer.location during the call.
    const Cell own = performer.location;
    placed = MobilePlacementResult::PlacementOkay;
    performer.PlaceExactlyAt(placed, own, 0.0f, performer.time, true, true, false);
    // There is no third attempt: a failure of this placement, of whatever kind, loses the
    // performer.
    return standing(placed) ? JobResult::JobDone : JobResult::JobPerformerLost;
}

} // namespace Rules::JobWork
