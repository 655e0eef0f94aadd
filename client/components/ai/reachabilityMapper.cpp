// reachabilityMapper.cpp - the reachability flood (see reachabilityMapper.h).
#include "client/components/ai/reachabilityMapper.h"

#include <algorithm>
#include <climits>

#include "client/components/ai/threat.h"
#include "include/except/assert.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/routeNodes.h"
#include "shared/objects/routeQueue.h"
#include "shared/objects/routeSearch.h"
#include "shared/objects/vehicle.h"
#include "shared/sphereGrid/cell_address.h"

namespace Objects {

// Puts a record back to its reset values on first use after a new generation, so ResetTable need
// not touch the table in stamp mode. Map must therefore reach records through Node and not through
// nodes[n]. The table is not resized during a flood, so returned references stay valid while other
// nodes are fetched.
ReachabilityMapper::MapNode& ReachabilityMapper::Node(std::uint32_t n)
{
    if (reset == Reset::GenerationStamp && stamps[n] != generation) {
        stamps[n] = generation;
        nodes[n] = MapNode{};
    }
    return nodes[n];
}

// Reads without stamping: before the first call, or for a cell the last flood did not touch, it
// returns a default record (cost 0xFFFFFFFF, resultIndex -1).
ReachabilityMapper::MapNode ReachabilityMapper::NodeOf(const Cell& cell) const
{
    const std::uint32_t n = CellToNode(cell);
    if (nodes.empty() || (reset == Reset::GenerationStamp && stamps[n] != generation))
        return MapNode{};
    return nodes[n];
}

void ReachabilityMapper::ResetTable()
{
    if (nodes.empty()) {
        nodes.resize(nodeCount);
        stamps.assign(nodeCount, 0);
    }
    if (reset == Reset::FullRewrite) {
        std::fill(nodes.begin(), nodes.end(), MapNode{});
        return;
    }
    if (++generation == 0) {
        // Wrapped after 2^32 calls: every stamp is rewritten once.
        stamps.assign(nodeCount, 0);
        // Generation 0 is skipped because the cleared stamps hold that value; with it, old records
        // would pass as current.
        generation = 1;
    }
}

void ReachabilityMapper::Map(const std::shared_ptr<Vehicle>& vehicle, const Cell& start, std::uint32_t budget,
                             bool limitDrop)
{
    const Grid::WorldData& knownWorld = vehicle->owner ? PlanningTerrain(*vehicle->owner) : Grid::world;
    const std::int32_t(&costs)[4] = vehicle->chassis->movementCost;
    const Cell noGoal = Cell::Invalid;
    const auto cellCostOf = [&](MapNode& node, const Cell& cell) {
        if (node.cellCost != 0)
            return;
        node.blocked = AI::IsCellDangerous(cell) ? 1 : 0;
        node.cellCost = node.blocked ? blockedCost : GetCellMoveCost(knownWorld, cell, costs);
    };

    ResetTable();
    visited.clear();
    results.clear();
    const std::uint32_t from = CellToNode(start);
    // No later step can be strictly below 0, so the start keeps no backLink, and the result pass
    // leaves it out by this cost.
    Node(from).cost = 0;
    RouteQueue queue;
    queue.Insert(from, 0);
    MoveOptions options;
    std::uint32_t taken = 0;
    while (!queue.IsEmpty()) {
        const std::uint32_t n = static_cast<std::uint32_t>(queue.Pop());
        // Queue entries are counted, not nodes: a node queued again at a lower cost leaves its
        // older entry behind, which counts too when taken.
        if (++taken > maxExpansions)
            break;
        const Cell nc = NodeToCell(n);
        cellCostOf(Node(n), nc);
        // Neighbours are tested before they are queued, so only a blocked start gets here; the
        // flood then ends with no results.
        if (Node(n).blocked)
            continue;
        visited.push_back(n);
        GatherMoveOptions(knownWorld, vehicle, nc, options, noGoal, false, false, limitDrop);
        const std::uint32_t nCost = Node(n).cost;
        const std::int32_t nCellCost = Node(n).cellCost;
        for (std::uint32_t k = 0; k < options.count; ++k) {
            const Cell& oc = options.cells[k];
            const std::uint32_t m = CellToNode(oc);
            MapNode& mn = Node(m);
            cellCostOf(mn, oc);
            if (mn.blocked)
                continue;
            // A descent adds no climb. From height 3 to 5 with cell costs 4 and 6 and 10 already
            // spent: 2 + 6 + 10 = 18.
            const std::uint32_t step = static_cast<std::uint32_t>(std::max(0, oc.height - nc.height)) +
                                       static_cast<std::uint32_t>(std::max(nCellCost, mn.cellCost)) + nCost;
            if (step < mn.cost) {
                mn.cost = step;
                mn.backLink = n;
                // The queue orders signed priorities; no chassis' costs come near the limit.
                if (step < budget && step <= static_cast<std::uint32_t>(INT32_MAX))
                    queue.Insert(m, static_cast<std::int32_t>(step));
            }
        }
    }

    for (const std::uint32_t v : visited) {
        MapNode& node = Node(v);
        // A node taken from the queue twice is in visited twice; the index set the first time
        // keeps it from being listed again.
        if (node.resultIndex != -1 || node.cost == 0)
            continue;
        node.resultIndex = static_cast<std::int64_t>(results.size());
        results.push_back(TReachableNode{NodeToCell(v), node.cost, -1, -1});
    }
    for (const std::uint32_t v : visited) {
        const MapNode& node = Node(v);
        if (node.resultIndex == -1)
            continue;
        // Only the start has no way in, and only the start is an unlisted source of a way.
        if (node.backLink == noNode) {
            QV_DETAIL_CHECK(v == from, ::Except::Detail::ReportText(QV_HERE, "[DESCOF(*t) == from] evaluates to false"));
            continue;
        }
        const std::int64_t parent = Node(node.backLink).resultIndex;
        if (parent == -1)
            QV_DETAIL_CHECK(node.backLink == from,
                            ::Except::Detail::ReportText(QV_HERE, "[DESCOF(n.backLink) == from] evaluates to false"));
        results[static_cast<std::size_t>(node.resultIndex)].parent = parent;
    }
}

// Follows parent from the entry back to -1 and reverses the cells. With parents 5 to 2, 2 to 0 and
// 0 to -1, PathTo(5) gives the cells of entries 0, 2, 5. An index outside the results gives an
// empty path.
std::vector<ReachabilityMapper::Cell> ReachabilityMapper::PathTo(std::int64_t index) const
{
    std::vector<Cell> path;
    for (std::int64_t i = index; i >= 0 && i < static_cast<std::int64_t>(results.size()); i = results[static_cast<std::size_t>(i)].parent)
        path.push_back(results[static_cast<std::size_t>(i)].cell);
    std::reverse(path.begin(), path.end());
    return path;
}

} // namespace Objects
