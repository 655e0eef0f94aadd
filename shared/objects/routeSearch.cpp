// routeSearch.cpp - the vehicle route search (see routeSearch.h).
#include "shared/objects/routeSearch.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "shared/objects/faction.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/routeNodes.h"
#include "shared/objects/routeQueue.h"
#include "shared/objects/vehicle.h"
#include "shared/sphereGrid/cell_address.h"
#include "shared/sphereGrid/emp_zone_mask.h"
#include "shared/sphereGrid/grid_access.h"
#include "shared/sphereGrid/grid_setups.h"

namespace Objects {

namespace {

using Cell = GridSetup<5>::CellIdI;
using Voxel = Grid::CellStack::CompactCell;

constexpr std::int32_t routeSearchLowest = -16;
constexpr std::int32_t routeSearchHighest = 15;

/// The vehicle search's record of a node.
struct TNode {
    std::uint32_t parent = noNode;
    std::uint32_t cost = unreachedCost;
    std::uint8_t free = 0; ///< may the vehicle enter the cell as a step (not the goal): 0 not asked yet, 1 yes, 2 no
};

NodeTable<TNode>& Nodes()
{
    static NodeTable<TNode> table;
    return table;
}

/// What expanding a node found, kept for every search of one call (promise 6): the node's cell
/// cost and the standable cells around it, in GatherMoveOptions' order, as a run of Steps().
struct TExpansion {
    std::int32_t cellCost = 0; ///< 0: not computed in this call
    std::uint32_t first = 0;   ///< the run's first step
    std::uint32_t count = 0;   ///< steps in the run
    bool gathered = false;     ///< the run is recorded
};

/// A standable cell around an expanded node, or (stackID noNode) the point where the cells
/// found so far are void because the vehicle cannot rise through its own stack.
struct TStep {
    Cell cell;
    bool isGoal;
};

NodeTable<TExpansion>& Expansions()
{
    static NodeTable<TExpansion> table;
    return table;
}

std::vector<TStep>& Steps()
{
    static std::vector<TStep> steps;
    return steps;
}

/// A new call's expansions: nothing is known of any node.
void StartExpansions()
{
    Expansions().Reset();
    Steps().clear();
}

/// The open list, reused by every search so that a search allocates nothing once it has grown.
RouteQueue& Queue()
{
    static RouteQueue queue;
    return queue;
}

/// A route collected goal first, before it is reversed (reused by every call).
RoutePath& Scratch()
{
    static RoutePath buffer(128);
    return buffer;
}

std::uint32_t popCount = 0;

/// One search's switches (promise 8: the defaults are the plain search).
struct SearchRules {
    bool stopAtLimit = true; ///< fail on the pop after expansionLimit
    bool exceeded = false;   ///< out: more than expansionLimit pops were taken
};

/// The terrain a walk reads and its clear rule, asked once per walk instead of once per probe.
struct Ground {
    const Grid::WorldData& world;
    Grid::ClearRule rule;
};

bool Clear(const Ground& ground, const Grid::TLowColumns& columns, std::int32_t height)
{
    return ground.world.IsClear(columns, height, ground.rule);
}

/// The voxel of a fine column at a layer, the core below the column and open space above it.
const Voxel& VoxelAt(const Grid::WorldData& knownWorld, std::uint32_t column, std::int32_t layer)
{
    if (layer < routeSearchLowest)
        return Grid::voxelBelow;
    if (layer > routeSearchHighest)
        return Grid::voxelAbove;
    return knownWorld[column][layer + Grid::CellStack::HalfRange];
}

std::uint32_t StepCost(const Cell& from, const Cell& to, std::int32_t fromCost, std::int32_t toCost)
{
    const std::int32_t climb = std::max(0, to.height - from.height);
    return static_cast<std::uint32_t>(climb) + static_cast<std::uint32_t>(std::max(fromCost, toCost));
}

} // namespace

bool assumeUnknownPassable = true;

namespace RouteDetail {

void StartCounting()
{
    popCount = 0;
}

bool CountPop()
{
    ++popCount;
    return popCount > expansionLimit;
}

bool InOpenZone(std::uint32_t stackID)
{
    return (Grid::Setup<5>::grid.GetCell(stackID).cornerFlags & Game::empZoneMask) != 0;
}

} // namespace RouteDetail

std::uint32_t LastSearchPops()
{
    return popCount;
}

namespace {

/// CanVehicleStandAt over columns, the LowColumns of cell's stack: the tests of one stack's
/// layers share them.
bool StandsAt(const Ground& ground, const std::shared_ptr<Vehicle>& vehicle, const Grid::TLowColumns& columns,
              const Cell& cell, bool isGoal)
{
    if (!Clear(ground, columns, cell.height) && (!isGoal || !GetOwnEnterableStructure(cell, vehicle)))
        return false;
    const std::int32_t below = cell.height - 1;
    Grid::Content weakest;
    Grid::Content strongest = Grid::Content::Unknown;
    bool read = false;
    if (!assumeUnknownPassable) {
        read = true;
        if (ground.world.GetGroundSupport(columns, below, weakest, strongest))
            return false; // ground not seen yet (promise 8)
    }
    // The chassis' rule with the ground read from columns, once.
    const bool stands = vehicle->chassis->CanStandOnGround(
        ground.world, Cell{cell.stackID, below},
        [&] {
            if (!read)
                ground.world.GetGroundSupport(columns, below, weakest, strongest);
            return strongest;
        },
        false, false);
    return stands && RouteDetail::InOpenZone(cell.stackID);
}

/// GetCellMoveCost over columns, the LowColumns of cell's stack.
std::int32_t CellMoveCost(const Grid::WorldData& knownWorld, const Grid::TLowColumns& columns, const Cell& cell,
                          const std::int32_t (&costs)[4])
{
    std::int32_t nRoad = 0;
    std::int32_t nClear = 0;
    std::int32_t nWater = 0;
    for (std::uint32_t k = 0; k < columns.count; ++k) {
        const std::int32_t weight = k == 0 ? 2 : 1;
        switch (VoxelAt(knownWorld, columns.cell[k], cell.height - 1).content) {
        case Voxel::Foundation:
        case Voxel::Road: nRoad += weight; break;
        case Voxel::Clear: nClear += weight; break;
        case Voxel::Water: nWater += weight; break;
        default: break;
        }
    }
    const std::int32_t n = static_cast<std::int32_t>(columns.count) - 1; // the neighbours
    const std::int32_t nOther = (n + 2) - nRoad - nClear - nWater;
    const float x = static_cast<float>(n + 2);
    // The terms in this order, each product before its division, in single precision.
    float cost = static_cast<float>(costs[1]) * static_cast<float>(nClear) / x;
    cost = cost + static_cast<float>(costs[0]) * static_cast<float>(nRoad) / x;
    cost = cost + static_cast<float>(costs[2]) * static_cast<float>(nWater) / x;
    cost = cost + static_cast<float>(costs[3]) * static_cast<float>(nOther) / x;
    return static_cast<std::int32_t>(std::round(cost)); // std::round: half away from zero
}

} // namespace

bool CanVehicleStandAt(const Grid::WorldData& knownWorld, const std::shared_ptr<Vehicle>& vehicle, const Cell& cell,
                       bool isGoal)
{
    const Ground ground{knownWorld, PlanningClearRule()};
    return StandsAt(ground, vehicle, Grid::LowColumns(cell), cell, isGoal);
}

std::int32_t GetCellMoveCost(const Grid::WorldData& knownWorld, const Cell& cell, const std::int32_t (&costs)[4])
{
    return CellMoveCost(knownWorld, Grid::LowColumns(cell), cell, costs);
}

bool IsCellFreeForFaction(const Cell& cell, const Faction* faction, float time)
{
    const std::shared_ptr<WorldEntity>& occupant = vehicleGrid[CellToGridIndex(cell)]; // no reference taken
    if (!occupant || occupant->owner.get() == faction)
        return true;
    return !faction || !faction->IsVisibleAt(occupant, time);
}

void GatherMoveOptions(const Grid::WorldData& knownWorld, const std::shared_ptr<Vehicle>& vehicle, const Cell& cell,
                       MoveOptions& options, const Cell& goal, bool goalMayBeOccupied, bool ownVehiclesPassable)
{
    GatherMoveOptions(knownWorld, vehicle, cell, options, goal, goalMayBeOccupied, ownVehiclesPassable, false);
}

namespace {

/// Walks the cells one step from cell as GatherMoveOptions looks at them: stand(c, isGoal,
/// columns) for each standable cell (columns: the LowColumns of its stack), voidSoFar() where the
/// cells found so far stop counting. Each stack's columns are found once per walk.
template <class Stand, class VoidSoFar>
void WalkStandable(const Grid::WorldData& knownWorld, const std::shared_ptr<Vehicle>& vehicle, const Cell& cell,
                   const Cell& goal, bool limitDrop, Stand&& stand, VoidSoFar&& voidSoFar)
{
    const Ground ground{knownWorld, PlanningClearRule()};
    const BaseGrid::TNeighbors& around = Grid::CoarseNeighbors(cell.stackID);
    bool open[6] = {true, true, true, true, true, true};
    Grid::TLowColumns columns[6];
    bool found[6] = {false, false, false, false, false, false};
    Grid::TLowColumns own;
    bool ownFound = false;
    const std::int32_t up = vehicle->chassis->maxClimb;
    std::int32_t low = std::max(vehicle->chassis->maxDrop, routeSearchLowest - cell.height);
    if (limitDrop)
        low = std::max(low, -up);
    for (std::int32_t dz = up; dz >= low; --dz) {
        if (dz >= 1 && !ownFound) {
            own = Grid::LowColumns(cell);
            ownFound = true;
        }
        if (dz >= 1 && !Clear(ground, own, cell.height + dz)) {
            voidSoFar(); // it cannot rise through its own stack: higher options are void
            continue;
        }
        bool anyOpen = false;
        for (std::uint8_t k = 0; k < around.count; ++k) {
            if (!open[k])
                continue;
            anyOpen = true;
            const Cell c{around.cell[k], cell.height + dz};
            if (c.height < routeSearchLowest || c.height > routeSearchHighest)
                continue;
            if (!found[k]) {
                columns[k] = Grid::LowColumns(c);
                found[k] = true;
            }
            const bool isGoal = c == goal;
            if (StandsAt(ground, vehicle, columns[k], c, isGoal))
                stand(c, isGoal, columns[k]);
            else if (dz < 1 && !Clear(ground, columns[k], c.height))
                open[k] = false; // ground reached in that direction: nothing lower is looked at
        }
        if (!anyOpen)
            break;
    }
}

/// May vehicle take the standable cell c as its next step?
bool Accepts(const std::shared_ptr<Vehicle>& vehicle, const Cell& c, bool isGoal, bool goalMayBeOccupied,
             bool ownVehiclesPassable)
{
    if (isGoal && goalMayBeOccupied)
        return true;
    if (ownVehiclesPassable && !isGoal)
        return IsCellFreeForFaction(c, vehicle->owner.get(), vehicle->time);
    return IsCellFreeForVehicle(c, *vehicle);
}

/// Adds the standable cell c to options when vehicle may take it and there is room.
void Offer(MoveOptions& options, const std::shared_ptr<Vehicle>& vehicle, const Cell& c, bool isGoal,
           bool goalMayBeOccupied, bool ownVehiclesPassable)
{
    if (Accepts(vehicle, c, isGoal, goalMayBeOccupied, ownVehiclesPassable) && options.count < MoveOptions::capacity)
        options.cells[options.count++] = c;
}

} // namespace

void GatherMoveOptions(const Grid::WorldData& knownWorld, const std::shared_ptr<Vehicle>& vehicle, const Cell& cell,
                       MoveOptions& options, const Cell& goal, bool goalMayBeOccupied, bool ownVehiclesPassable,
                       bool limitDrop)
{
    options.count = 0;
    WalkStandable(
        knownWorld, vehicle, cell, goal, limitDrop,
        [&](const Cell& c, bool isGoal, const Grid::TLowColumns&) {
            Offer(options, vehicle, c, isGoal, goalMayBeOccupied, ownVehiclesPassable);
        },
        [&] { options.count = 0; });
}

namespace {

bool Search(const std::shared_ptr<Vehicle>& vehicle, const Cell& from, const Cell& to, RoutePath& path,
            bool ownVehiclesPassable, SearchRules& rules)
{
    const Grid::WorldData& knownWorld = vehicle->owner ? PlanningTerrain(*vehicle->owner) : Grid::world;
    const std::int32_t(&costs)[4] = vehicle->chassis->movementCost;
    RouteDetail::StartCounting();
    if (!Grid::IsValid(from) || !Grid::IsValid(to))
        return false; // defensive: callers pass grid cells; nothing outside has a node
    if (!CanVehicleStandAt(knownWorld, vehicle, to, true))
        return false;

    NodeTable<TNode>& nodes = Nodes();
    NodeTable<TExpansion>& expansions = Expansions();
    std::vector<TStep>& steps = Steps();
    nodes.Reset();
    RouteQueue& queue = Queue();
    queue.Clear();
    const std::uint32_t start = CellToNode(from);
    const std::uint32_t goal = CellToNode(to);
    nodes[start].cost = 0;
    queue.Insert(start, 0);
    MoveOptions options;
    for (;;) {
        if (queue.IsEmpty())
            return false;
        if (RouteDetail::CountPop()) {
            rules.exceeded = true;
            if (rules.stopAtLimit)
                return false;
        }
        const std::int32_t priority = queue.PriorityAt(queue.Count() - 1);
        const std::uint32_t f = static_cast<std::uint32_t>(queue.Pop());
        const Cell fc = NodeToCell(f);
        TExpansion& fx = expansions[f];
        if (fx.cellCost == 0)
            fx.cellCost = GetCellMoveCost(knownWorld, fc, costs);
        if (f == goal)
            break;
        if (static_cast<std::uint32_t>(priority) > nodes[f].cost)
            continue; // an entry left behind by a cheaper way: f was expanded at that cost already
        if (!fx.gathered) {
            // The standable cells around f depend on the terrain and the goal alone, so a second
            // search of the same call replays them and only asks again who occupies them.
            fx.first = static_cast<std::uint32_t>(steps.size());
            WalkStandable(
                knownWorld, vehicle, fc, to, false,
                [&](const Cell& c, bool isGoal, const Grid::TLowColumns& columns) {
                    steps.push_back({c, isGoal});
                    TExpansion& cx = expansions[CellToNode(c)]; // its cost while its columns are at hand
                    if (cx.cellCost == 0)
                        cx.cellCost = CellMoveCost(knownWorld, columns, c, costs);
                },
                [&] { steps.push_back({Cell{noNode, 0}, false}); });
            fx.count = static_cast<std::uint32_t>(steps.size()) - fx.first;
            fx.gathered = true;
        }
        options.count = 0;
        for (std::uint32_t i = fx.first; i < fx.first + fx.count; ++i) {
            const TStep& step = steps[i];
            if (step.cell.stackID == noNode) {
                options.count = 0;
                continue;
            }
            if (!step.isGoal) {
                // Who occupies a cell, and whether the vehicle may pass, holds for the whole
                // search: asked once per node.
                TNode& sn = nodes[CellToNode(step.cell)];
                if (sn.free == 0)
                    sn.free = Accepts(vehicle, step.cell, false, true, ownVehiclesPassable) ? 1 : 2;
                if (sn.free == 2)
                    continue;
            }
            if (options.count < MoveOptions::capacity)
                options.cells[options.count++] = step.cell;
        }
        const std::uint32_t fCost = nodes[f].cost;
        const std::int32_t fCellCost = fx.cellCost;
        for (std::uint32_t k = 0; k < options.count; ++k) {
            const Cell& oc = options.cells[k];
            const std::uint32_t o = CellToNode(oc);
            TExpansion& ox = expansions[o];
            if (ox.cellCost == 0)
                ox.cellCost = GetCellMoveCost(knownWorld, oc, costs);
            const std::uint32_t newCost = fCost + StepCost(fc, oc, fCellCost, ox.cellCost);
            TNode& on = nodes[o];
            if (newCost < on.cost) {
                on.cost = newCost;
                on.parent = f;
                queue.Insert(o, static_cast<std::int32_t>(newCost));
            }
        }
    }

    // Walk back from the goal to the start, then append in travel order (promise 1).
    RoutePath& scratch = Scratch();
    scratch.Clear();
    for (std::uint32_t n = goal; n < nodeCount;) {
        const TNode record = nodes.Get(n);
        if (record.parent >= nodeCount)
            break; // the start
        scratch.Append(PathNode{NodeToCell(n), static_cast<std::int32_t>(StepCost(
                                                   NodeToCell(record.parent), NodeToCell(n),
                                                   expansions.Get(record.parent).cellCost, expansions.Get(n).cellCost))});
        n = record.parent;
    }
    for (std::uint64_t i = scratch.Count(); i > 0; --i)
        path.Append(scratch[i - 1]);
    return true;
}

} // namespace

bool AppendShortestPath(const std::shared_ptr<Vehicle>& vehicle, const Cell& from, const Cell& to, RoutePath& path,
                        bool ownVehiclesPassable)
{
    SearchRules rules;
    StartExpansions();
    return Search(vehicle, from, to, path, ownVehiclesPassable, rules);
}

bool AppendBestPath(const std::shared_ptr<Vehicle>& vehicle, const Cell& from, const Cell& to, RoutePath& path)
{
    bool longRoute = false;
    return AppendBestPath(vehicle, from, to, path, true, longRoute);
}

bool AppendBestPath(const std::shared_ptr<Vehicle>& vehicle, const Cell& from, const Cell& to, RoutePath& path,
                    bool stopAtLimit, bool& longRoute)
{
    static RoutePath through(128);
    static RoutePath around(128);
    through.Clear();
    around.Clear();
    longRoute = false;
    StartExpansions(); // both searches share what they find of the terrain (promise 6)
    SearchRules first;
    first.stopAtLimit = stopAtLimit;
    if (!Search(vehicle, from, to, through, true, first))
        return false;
    const RoutePath* chosen = &through;
    longRoute = first.exceeded;
    SearchRules second;
    second.stopAtLimit = stopAtLimit;
    if (Search(vehicle, from, to, around, false, second)) {
        std::int64_t a = 0;
        std::int64_t b = 0;
        for (const PathNode& p : through)
            a += p.cost;
        for (const PathNode& p : around)
            b += p.cost;
        if (b < 4 * a) {
            chosen = &around;
            longRoute = second.exceeded;
        }
    }
    for (const PathNode& p : *chosen)
        path.Append(p);
    return true;
}

} // namespace Objects
