// routeSearch.cpp - the vehicle route search (see routeSearch.h).
#include "shared/objects/routeSearch.h"

#include <algorithm>
#include <cmath>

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

constexpr std::int32_t lowest = -16;
constexpr std::int32_t highest = 15;

/// The vehicle search's record of a node.
struct TNode {
    std::uint32_t parent = noNode;
    std::uint32_t cost = unreachedCost;
    std::int32_t cellCost = 0; ///< 0: not computed in this search (promise 6)
};

NodeTable<TNode>& Nodes()
{
    static NodeTable<TNode> table;
    return table;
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

bool Clear(const Grid::WorldData& knownWorld, const Cell& cell)
{
    return knownWorld.IsClear(cell, PlanningClearRule());
}

/// The voxel of a fine column at a layer, the core below the column and open space above it.
const Voxel& VoxelAt(const Grid::WorldData& knownWorld, std::uint32_t column, std::int32_t layer)
{
    if (layer < lowest)
        return Grid::voxelBelow;
    if (layer > highest)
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

bool CanVehicleStandAt(const Grid::WorldData& knownWorld, const std::shared_ptr<Vehicle>& vehicle, const Cell& cell,
                       bool isGoal)
{
    if (!Clear(knownWorld, cell) && (!isGoal || !GetOwnEnterableStructure(cell, vehicle)))
        return false;
    const Cell below{cell.stackID, cell.height - 1};
    if (!assumeUnknownPassable) {
        Grid::Content weakest;
        Grid::Content strongest;
        if (knownWorld.GetGroundSupport(below, weakest, strongest))
            return false; // ground not seen yet (promise 8)
    }
    return vehicle->chassis->CanStandOn(knownWorld, below, false, false) && RouteDetail::InOpenZone(cell.stackID);
}

std::int32_t GetCellMoveCost(const Grid::WorldData& knownWorld, const Cell& cell, const std::int32_t (&costs)[4])
{
    const Grid::TLowColumns columns = Grid::LowColumns(cell);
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

bool IsCellFreeForFaction(const Cell& cell, const Faction* faction, float time)
{
    const std::shared_ptr<WorldEntity> occupant = GetVehicle(cell);
    if (!occupant || occupant->owner.get() == faction)
        return true;
    return !faction || !faction->IsVisibleAt(occupant, time);
}

void GatherMoveOptions(const Grid::WorldData& knownWorld, const std::shared_ptr<Vehicle>& vehicle, const Cell& cell,
                       MoveOptions& options, const Cell& goal, bool goalMayBeOccupied, bool ownVehiclesPassable)
{
    GatherMoveOptions(knownWorld, vehicle, cell, options, goal, goalMayBeOccupied, ownVehiclesPassable, false);
}

void GatherMoveOptions(const Grid::WorldData& knownWorld, const std::shared_ptr<Vehicle>& vehicle, const Cell& cell,
                       MoveOptions& options, const Cell& goal, bool goalMayBeOccupied, bool ownVehiclesPassable,
                       bool limitDrop)
{
    options.count = 0;
    const BaseGrid::TNeighbors& around = Grid::CoarseNeighbors(cell.stackID);
    bool open[6] = {true, true, true, true, true, true};
    const std::int32_t up = vehicle->chassis->maxClimb;
    std::int32_t low = std::max(vehicle->chassis->maxDrop, lowest - cell.height);
    if (limitDrop)
        low = std::max(low, -up);
    for (std::int32_t dz = up; dz >= low; --dz) {
        if (dz >= 1 && !Clear(knownWorld, Cell{cell.stackID, cell.height + dz})) {
            options.count = 0; // it cannot rise through its own stack: higher options are void
            continue;
        }
        bool anyOpen = false;
        for (std::uint8_t k = 0; k < around.count; ++k) {
            if (!open[k])
                continue;
            anyOpen = true;
            const Cell c{around.cell[k], cell.height + dz};
            if (c.height < lowest || c.height > highest)
                continue;
            const bool isGoal = c == goal;
            const bool stands = CanVehicleStandAt(knownWorld, vehicle, c, isGoal);
            if (stands) {
                bool accepted;
                if (isGoal && goalMayBeOccupied)
                    accepted = true;
                else if (ownVehiclesPassable && !isGoal)
                    accepted = IsCellFreeForFaction(c, vehicle->owner.get(), vehicle->time);
                else
                    accepted = IsCellFreeForVehicle(c, *vehicle);
                if (accepted && options.count < MoveOptions::capacity)
                    options.cells[options.count++] = c;
            } else if (dz < 1 && !Clear(knownWorld, c)) {
                open[k] = false; // ground reached in that direction: nothing lower is looked at
            }
        }
        if (!anyOpen)
            break;
    }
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
    nodes.Reset();
    RouteQueue queue;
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
        const std::uint32_t f = static_cast<std::uint32_t>(queue.Pop());
        const Cell fc = NodeToCell(f);
        TNode& fn = nodes[f];
        if (fn.cellCost == 0)
            fn.cellCost = GetCellMoveCost(knownWorld, fc, costs);
        if (f == goal)
            break;
        GatherMoveOptions(knownWorld, vehicle, fc, options, to, true, ownVehiclesPassable);
        const std::uint32_t fCost = nodes[f].cost;
        const std::int32_t fCellCost = nodes[f].cellCost;
        for (std::uint32_t k = 0; k < options.count; ++k) {
            const Cell& oc = options.cells[k];
            const std::uint32_t o = CellToNode(oc);
            TNode& on = nodes[o];
            if (on.cellCost == 0)
                on.cellCost = GetCellMoveCost(knownWorld, oc, costs);
            const std::uint32_t newCost = fCost + StepCost(fc, oc, fCellCost, on.cellCost);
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
        const TNode parent = nodes.Get(record.parent);
        scratch.Append(PathNode{NodeToCell(n), static_cast<std::int32_t>(StepCost(NodeToCell(record.parent),
                                                                                   NodeToCell(n), parent.cellCost,
                                                                                   record.cellCost))});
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
