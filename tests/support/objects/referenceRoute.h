// referenceRoute.h - a plain Dijkstra over the vehicle route's step cost (climb plus the larger
// cell cost of the two cells), with a binary heap, a hash map of distances and no expansion
// limit: what the tests and the route benchmark hold the route search against.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <queue>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shared/objects/insertRemove.h"
#include "shared/objects/routeNodes.h"
#include "shared/objects/routeSearch.h"
#include "shared/objects/vehicle.h"

namespace Objects {
using RouteCell = GridSetup<5>::CellIdI;
}

namespace ObjectsTest {

/// The cheapest cost from from to to, or false when to cannot be reached within popLimit pops of
/// the heap (every pop counts, as in the route search).
inline bool ReferenceRouteCost(const std::shared_ptr<Objects::Vehicle>& vehicle, const Objects::RouteCell& from,
                               const Objects::RouteCell& to, bool ownVehiclesPassable, std::uint32_t& cost,
                               std::uint32_t popLimit = 0xFFFFFFFF)
{
    const Grid::WorldData& known = Objects::PlanningTerrain(*vehicle->owner);
    if (!Objects::CanVehicleStandAt(known, vehicle, to, true))
        return false;
    std::unordered_map<std::uint32_t, std::int32_t> cellCosts;
    const auto cellCost = [&](const Objects::RouteCell& c) {
        const auto found = cellCosts.find(Objects::CellToNode(c));
        if (found != cellCosts.end())
            return found->second;
        const std::int32_t k = Objects::GetCellMoveCost(known, c, vehicle->chassis->movementCost);
        cellCosts.emplace(Objects::CellToNode(c), k);
        return k;
    };
    using Entry = std::pair<std::uint32_t, std::uint32_t>; // cost, node
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> open;
    std::unordered_map<std::uint32_t, std::uint32_t> best;
    best[Objects::CellToNode(from)] = 0;
    open.push({0, Objects::CellToNode(from)});
    Objects::MoveOptions options;
    std::uint32_t pops = 0;
    while (!open.empty()) {
        if (++pops > popLimit)
            return false;
        const auto [d, n] = open.top();
        open.pop();
        if (d > best[n])
            continue;
        const Objects::RouteCell c = Objects::NodeToCell(n);
        if (c == to) {
            cost = d;
            return true;
        }
        Objects::GatherMoveOptions(known, vehicle, c, options, to, true, ownVehiclesPassable);
        for (std::uint32_t k = 0; k < options.count; ++k) {
            const Objects::RouteCell& o = options.cells[k];
            const std::uint32_t step = static_cast<std::uint32_t>(std::max(0, o.height - c.height)) +
                                       static_cast<std::uint32_t>(std::max(cellCost(c), cellCost(o)));
            const std::uint32_t node = Objects::CellToNode(o);
            const auto seen = best.find(node);
            if (seen == best.end() || d + step < seen->second) {
                best[node] = d + step;
                open.push({d + step, node});
            }
        }
    }
    return false;
}

} // namespace ObjectsTest
