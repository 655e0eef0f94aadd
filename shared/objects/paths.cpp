// paths.cpp - the direct and construction paths (see paths.h).
#include "shared/objects/paths.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "include/except/assert.h"
#include "include/math/vector.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/routeNodes.h"
#include "shared/objects/routeQueue.h"
#include "shared/objects/vehicle.h"
#include "shared/sphereGrid/cell_address.h"
#include "shared/sphereGrid/grid_access.h"

namespace Objects {

namespace {

using Cell = GridSetup<5>::CellIdI;

// Finds paths between coarse cells with two searches: a direct one that ignores terrain, and a
// construction one that follows what a vehicle's chassis can cross. Both give cells a cost and a
// parent in a node table, take cells from a queue until the goal comes out, then walk the parents
// back and append the cells in travel order. The tables and scratch paths are static and reset by
// each search, so two runs of the same search must not overlap. The construction search also uses
// an angle measured once by InitPathHeuristic.
constexpr std::int32_t pathsLowest = -16;
constexpr std::int32_t pathsHighest = 15;
constexpr std::uint32_t repeatedVerticalStep = 100001; ///< a second vertical step in one direction
constexpr std::uint32_t goalFromBelow = 10000;         ///< added when the goal is entered upwards

/// The record of the direct and construction searches.
struct SearchNode {
    // A parent of nodeCount or above means no previous cell. The start keeps this default, and
    // that is what ends the walk back from the goal.
    std::uint32_t parent = noNode;
    std::uint32_t cost = unreachedCost;
};

NodeTable<SearchNode>& DirectNodes()
{
    static NodeTable<SearchNode> table;
    return table;
}

NodeTable<SearchNode>& ConstructionNodes()
{
    static NodeTable<SearchNode> table;
    return table;
}

/// One flag per coarse stack: expanded in this search.
NodeTable<std::uint8_t, routeStackCount>& VisitedStacks()
{
    static NodeTable<std::uint8_t, routeStackCount> table;
    return table;
}

// Zero means not measured yet; ConstructionEstimate then measures it before dividing.
float maxNeighbourAngle = 0.0f;

bool PathClear(const Grid::WorldData& knownWorld, const Cell& cell)
{
    return knownWorld.IsClear(cell, PlanningClearRule());
}

bool InLayers(std::int32_t height)
{
    return height >= pathsLowest && height <= pathsHighest;
}

} // namespace

// Appends the cells after from, up to and including to, and leaves path untouched on failure.
// Equal ends succeed with nothing appended. The search stays in the layers between the two
// heights, so ends at the same height give a purely horizontal path.
bool AppendShortestDirectPath(const Cell& from, const Cell& to, RoutePath& path, bool penalizeVertical)
{
    RouteDetail::StartCounting();
    if (!Grid::IsValid(from) || !Grid::IsValid(to))
        return false; // defensive: callers pass grid cells; nothing outside has a node
    const std::int32_t bottom = std::min(from.height, to.height);
    const std::int32_t top = std::max(from.height, to.height);
    NodeTable<SearchNode>& nodes = DirectNodes();
    nodes.Reset();
    RouteQueue queue;
    const std::uint32_t start = CellToNode(from);
    const std::uint32_t goal = CellToNode(to);
    nodes[start].cost = 0;
    queue.Insert(start, 0);
    for (;;) {
        // A true answer from CountPop ends the search as a failure, just as an empty queue does.
        if (queue.IsEmpty() || RouteDetail::CountPop())
            return false;
        const std::uint32_t f = static_cast<std::uint32_t>(queue.Pop());
        if (f == goal)
            break;
        const Cell fc = NodeToCell(f);
        const std::int32_t h = fc.height;
        const SearchNode record = nodes.Get(f);
        // Falling back to the cell's own height keeps the first step from counting as a repeated
        // vertical one.
        const std::int32_t parentHeight =
            record.parent < nodeCount ? NodeToCell(record.parent).height : h; // the start: no previous step

        // Room for the cells below and above and at most six neighbours.
        Cell candidates[8];
        std::uint32_t count = 0;
        if (h - 1 >= pathsLowest)
            candidates[count++] = Cell{fc.stackID, h - 1};
        const BaseGrid::TNeighbors& around = Grid::CoarseNeighbors(fc.stackID);
        for (std::uint8_t k = 0; k < around.count; ++k)
            candidates[count++] = Cell{around.cell[k], h};
        if (h + 1 <= pathsHighest)
            candidates[count++] = Cell{fc.stackID, h + 1};

        for (std::uint32_t k = 0; k < count; ++k) {
            const Cell& c = candidates[k];
            if (c.height < bottom || c.height > top)
                continue;
            std::uint32_t step = 1;
            if (penalizeVertical && c.height != h) {
                const bool up = h < c.height;
                // Compares this step with the one that reached the cell. Climbing from layer 2 to
                // 3 to 4 costs 1 + 100001, while a sideways step between the two climbs brings the
                // total to 3, so climbs get spread along the path.
                if ((up && parentHeight < h) || (!up && parentHeight > h))
                    step = repeatedVerticalStep;
                if (up && c == to)
                    step += goalFromBelow;
            }
            const std::uint32_t o = CellToNode(c);
            const std::uint32_t newCost = record.cost + step;
            SearchNode& on = nodes[o];
            // Only a strictly lower cost replaces the record, so the first parent found wins a
            // tie.
            if (newCost < on.cost) {
                on.cost = newCost;
                on.parent = f;
                queue.Insert(o, static_cast<std::int32_t>(newCost));
            }
        }
    }

    static RoutePath scratch(128);
    scratch.Clear();
    for (std::uint32_t n = goal; n < nodeCount;) {
        const SearchNode record = nodes.Get(n);
        if (record.parent >= nodeCount)
            break; // the start
        scratch.Append(PathNode{NodeToCell(n), 1});
        n = record.parent;
    }
    // The walk collected the cells from the goal backwards, so they are appended in reverse.
    for (std::uint64_t i = scratch.Count(); i > 0; --i)
        path.Append(scratch[i - 1]);
    return true;
}

void InitPathHeuristic()
{
    float largest = 0.0f;
    for (std::uint32_t i = 0; i < routeStackCount; ++i) {
        const BaseGrid::TNeighbors& around = Grid::CoarseNeighbors(i);
        for (std::uint8_t k = 0; k < around.count; ++k) {
            const std::uint32_t n = around.cell[k];
            // The test i < n measures a pair of neighbours once, although each lists the other.
            if (i < n)
                largest = std::max(largest, Math::AngleDegrees(Grid::CoarseDirection(i), Grid::CoarseDirection(n)));
        }
    }
    maxNeighbourAngle = largest;
}

float MaxNeighbourAngle()
{
    return maxNeighbourAngle;
}

// One sideways step turns by at most maxNeighbourAngle, so the rounded-down quotient is a low
// guess at the sideways steps left: 10 degrees with a largest angle of 4 gives 2.
std::uint32_t ConstructionEstimate(std::uint32_t stack, std::uint32_t goalStack)
{
    if (!(maxNeighbourAngle > 0.0f))
        InitPathHeuristic(); // defensive: the set-up normally did it; the estimate divides by it
    const float angle = Math::AngleDegrees(Grid::CoarseDirection(stack), Grid::CoarseDirection(goalStack));
    return static_cast<std::uint32_t>(std::floor(angle / maxNeighbourAngle));
}

// Replaces the contents of options with the cells the vehicle can step to from cell, and returns
// their number. The vehicle and its chassis must exist, as both are dereferenced untested.
std::uint32_t GatherConstructionOptions(const Grid::WorldData& knownWorld, bool waterIsGround, bool horizontal,
                                        bool atStart, const std::shared_ptr<Vehicle>& vehicle, const Cell& cell,
                                        ConstructionOptions& options, const Cell& goal)
{
    options.count = 0;
    const Component::VehicleBase& chassis = *vehicle->chassis;
    // The goal may be solid, but it still needs footing in the layer below and an open zone. Cells
    // beyond the capacity are dropped.
    const auto accept = [&](const Cell& c, bool acceptClear) {
        if ((PathClear(knownWorld, c) || c == goal) &&
            chassis.CanStandOn(knownWorld, Cell{c.stackID, c.height - 1}, waterIsGround, acceptClear) &&
            RouteDetail::InOpenZone(c.stackID) && options.count < ConstructionOptions::capacity)
            options.cells[options.count++] = c;
    };
    const BaseGrid::TNeighbors& around = Grid::CoarseNeighbors(cell.stackID);
    if (horizontal) {
        if (InLayers(cell.height))
            for (std::uint8_t k = 0; k < around.count; ++k)
                accept(Cell{around.cell[k], cell.height}, true);
        return options.count;
    }
    for (std::int32_t dz = -1; dz <= 1; ++dz) {
        // maxDrop is compared as a signed height: -1 allows the step down and 0 bars it. A
        // maxClimb of 0 leaves level steps but no climb.
        if (dz == -1 ? dz < chassis.maxDrop : dz > chassis.maxClimb)
            continue;
        for (std::uint8_t k = 0; k < around.count; ++k) {
            const Cell c{around.cell[k], cell.height + dz};
            if (!InLayers(c.height))
                continue;
            if (dz == -1 && !PathClear(knownWorld, Cell{around.cell[k], cell.height}))
                continue; // it cannot go down through a solid cell beside it
            if (dz == 1 && !PathClear(knownWorld, Cell{cell.stackID, cell.height + 1}))
                continue; // nor rise through its own stack
            accept(c, false);
        }
    }
    // Only the start may sink within its own stack, one layer at a time: from height 3 it can
    // reach height 2 if the chassis can stand on layer 1.
    if (atStart && cell.height - 1 >= pathsLowest && PathClear(knownWorld, cell))
        accept(Cell{cell.stackID, cell.height - 1}, false);
    return options.count;
}

// Appends the cells after from, ending at to, or at the cell before it when to is solid. Failure
// leaves path untouched.
bool AppendShortestConstructionPath(const std::shared_ptr<Vehicle>& vehicle, bool waterIsGround, bool horizontal,
                                    const Cell& from, Cell to, CellPath& path)
{
    RouteDetail::StartCounting();
    // Done before the comparison below, so a goal in the same stack at another height counts as
    // already reached.
    if (horizontal)
        to.height = from.height;
    if (to == from)
        return true;
    if (!Grid::IsValid(from) || !Grid::IsValid(to))
        return false; // defensive: callers pass grid cells; nothing outside has a node
    const Grid::WorldData& knownWorld = vehicle->owner ? PlanningTerrain(*vehicle->owner) : Grid::world;
    // GatherConstructionOptions asks the same of the goal at every step, so without footing there
    // the search could only fail after using up its pops or its queue.
    if (!horizontal &&
        !vehicle->chassis->CanStandOn(knownWorld, Cell{to.stackID, to.height - 1}, waterIsGround, false))
        return false;
    NodeTable<SearchNode>& nodes = ConstructionNodes();
    NodeTable<std::uint8_t, routeStackCount>& visited = VisitedStacks();
    nodes.Reset();
    visited.Reset();
    RouteQueue queue;
    const std::uint32_t start = CellToNode(from);
    const std::uint32_t goal = CellToNode(to);
    nodes[start].cost = 0;
    queue.Insert(start, 0);
    ConstructionOptions possibilities;
    for (;;) {
        if (queue.IsEmpty() || RouteDetail::CountPop())
            return false;
        const std::uint32_t f = static_cast<std::uint32_t>(queue.Pop());
        const Cell fc = NodeToCell(f);
        // The mark covers the whole stack, not just this layer: once stack 7 is expanded at layer
        // 2, its layer 3 is no longer offered from a neighbouring stack.
        visited[fc.stackID] = 1;
        if (f == goal)
            break;
        const std::uint32_t ways =
            GatherConstructionOptions(knownWorld, waterIsGround, horizontal, f == start, vehicle, fc, possibilities, to);
        QV_ASSERT_LE(ways, (sizeof(possibilities.cells) / sizeof(possibilities.cells[0])));
        const std::uint32_t fCost = nodes.Get(f).cost;
        for (std::uint32_t k = 0; k < ways; ++k) {
            const Cell& oc = possibilities.cells[k];
            if (oc.stackID != fc.stackID && visited.Get(oc.stackID) != 0)
                continue;
            // A level move to a neighbour costs 1, a move to a neighbour one layer up or down
            // costs 2, and sinking in the start's own stack costs 1.
            const std::uint32_t step =
                static_cast<std::uint32_t>(std::abs(oc.height - fc.height)) + (oc.stackID != fc.stackID ? 1u : 0u);
            const std::uint32_t o = CellToNode(oc);
            SearchNode& on = nodes[o];
            if (fCost + step < on.cost) {
                on.cost = fCost + step + static_cast<std::uint32_t>(std::abs(oc.height - to.height)) +
                          ConstructionEstimate(oc.stackID, to.stackID);
                on.parent = f;
                queue.Insert(o, static_cast<std::int32_t>(on.cost));
            }
        }
    }

    static CellPath scratch(128);
    scratch.Clear();
    std::uint32_t n = goal;
    // If the solid goal lies right beside the start, this parent is the start itself, so nothing
    // is appended and the search still succeeds.
    if (!PathClear(knownWorld, to))
        n = nodes.Get(goal).parent; // a solid goal is worked from the cell before it
    while (n < nodeCount) {
        const SearchNode record = nodes.Get(n);
        if (record.parent >= nodeCount)
            break; // the start
        scratch.Append(NodeToCell(n));
        n = record.parent;
    }
    for (std::uint64_t i = scratch.Count(); i > 0; --i)
        path.Append(scratch[i - 1]);
    return true;
}

} // namespace Objects
