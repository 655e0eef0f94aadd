// reachabilityMapper.h - the flood of the coarse grid from a vehicle's cell: every cell the
// vehicle can reach within a cost budget, with the cost of the cheapest way found and the cell
// that way comes from.
//
// The flood steps as the route search does (Objects::GatherMoveOptions, Objects::GetCellMoveCost,
// a step costing the climb plus the larger cell cost), keeps every reached cell instead of one
// route, and treats the cells AI::IsCellDangerous rejects as impassable.
//
// Promises:
//   1. Results repeat: the queue takes the lowest cost first and, among equal costs, the entry
//      pushed last; a node's way changes only for a strictly lower cost.
//   2. At most 1998 queue entries are expanded per call (the 1999th taken ends the flood).
//   3. A result entry is a node that was expanded and whose cost is not 0, listed once, in the
//      order of its first expansion; its parent is the result index of the node its way comes
//      from, -1 when that is the start. A node reached at cost equal to the budget or more keeps
//      that cost but is not expanded, so it is not listed.
//   4. Cell costs and danger tests are computed once per node and call, on first need (a cell
//      cost of 0 reads as not yet computed and is computed again).
//   5. The node table is brought back to its reset values for every call; the generation-stamp
//      reset (the default) and the full rewrite of all 348544 nodes give identical results.
//   6. The table and the lists are kept across calls: after the first call a call allocates only
//      its queue's storage.
// Main thread only; each caller keeps its own mapper.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/grid/grid_setup.h"

namespace Objects {

class Vehicle;

class ReachabilityMapper {
public:
    using Cell = GridSetup<5>::CellIdI;

    static constexpr std::uint32_t maxExpansions = 1998; ///< promise 2
    static constexpr std::int32_t blockedCost = 1000000; ///< the cell cost of a dangerous cell

    /// One node of the coarse grid's voxels.
    struct MapNode {
        std::uint32_t backLink = 0xFFFFFFFF; ///< node the best way comes from
        std::uint32_t cost = 0xFFFFFFFF;     ///< best known cost from the start
        std::int32_t cellCost = 0;           ///< cost of entering the cell; 0: not computed yet
        std::uint8_t blocked = 0;            ///< the cell is impassable
        std::int64_t resultIndex = -1;       ///< position in the result list
    };

    /// One reachable cell.
    struct TReachableNode {
        Cell cell;                 ///< the cell
        std::uint32_t cost = 0;    ///< cost of the cheapest way found
        std::int32_t spare = -1;   ///< always -1
        std::int64_t parent = -1;  ///< result index of the cell the way comes from; -1: the start
    };

    /// How the node table is reset per call (promise 5).
    enum class Reset { GenerationStamp, FullRewrite };

    /// Floods from start for vehicle within budget; limitDrop is GatherMoveOptions' (no step down
    /// more layers than the chassis climbs). Fills Results().
    void Map(const std::shared_ptr<Vehicle>& vehicle, const Cell& start, std::uint32_t budget, bool limitDrop);

    const std::vector<TReachableNode>& Results() const { return results; }
    /// The node indices in expansion order of the last call.
    const std::vector<std::uint32_t>& Visited() const { return visited; }
    /// The node record of the last call (for tests).
    MapNode NodeOf(const Cell& cell) const;
    /// The cells from the first step after the start to result entry index.
    std::vector<Cell> PathTo(std::int64_t index) const;

    Reset reset = Reset::GenerationStamp;

private:
    MapNode& Node(std::uint32_t n);
    void ResetTable();

    std::vector<MapNode> nodes;         ///< 348544 records, allocated on the first call
    std::vector<std::uint32_t> stamps;  ///< the generation each record was last written in
    std::uint32_t generation = 0;       ///< never 0 after the first reset
    std::vector<std::uint32_t> visited; ///< node indices in expansion order
    std::vector<TReachableNode> results;
};

} // namespace Objects
