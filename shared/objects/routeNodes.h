// routeNodes.h - the nodes of the route searches and the per-node tables they keep.
//
// A node is a coarse cell at one layer, numbered like the slots of the placement grids, so a
// node's record is found by its number in a table over all of them.
//
// Promises:
//   1. CellToNode and NodeToCell are inverse over every cell of layers -16..15; node numbers run
//      from 0 to nodeCount - 1, and any value from nodeCount on (noNode among them) ends a walk
//      along parents.
//   2. After Reset every record of a NodeTable reads as Record{} (its "not reached" value), as
//      if all nodeCount records had been rewritten, but a reset writes only a generation number:
//      a record is brought back to Record{} the first time it is touched after the reset.
//   3. A table allocates its records on its first Reset and keeps them for the program's life.
//
// Invariants:
//   1. stamps[i] == generation exactly when records[i] was written during the current search.
//   2. generation is never 0 after the first Reset, and no stamp is ever ahead of it.
// Main thread only: the tables are the searches' shared static state.
#pragma once

#include <cstdint>
#include <vector>

#include "shared/grid/grid_setup.h"

namespace Objects {

inline constexpr std::uint32_t routeStackCount = GridSetup<5>::CellCount; ///< 10892 coarse stacks
inline constexpr std::uint32_t nodeCount = routeStackCount * 32;         ///< 348544 nodes
inline constexpr std::uint32_t noNode = 0xFFFFFFFF;                      ///< no node / no parent
inline constexpr std::uint32_t unreachedCost = 0xFFFFFFFF;               ///< cost of a node not reached
inline constexpr std::uint32_t expansionLimit = 2000; ///< a search fails on the pop after this many

/// (height + 16) x 10892 + stackID; the cell must lie in layers -16..15.
inline std::uint32_t CellToNode(const GridSetup<5>::CellIdI& cell)
{
    return static_cast<std::uint32_t>(cell.height + 16) * routeStackCount + cell.stackID;
}

/// The cell of a node below nodeCount.
inline GridSetup<5>::CellIdI NodeToCell(std::uint64_t node)
{
    return GridSetup<5>::CellIdI{static_cast<std::uint32_t>(node % routeStackCount),
                                 static_cast<std::int32_t>(node / routeStackCount) - 16};
}

/// One record of Record per node (or per stack, with size routeStackCount), reset per search
/// (promises 2 and 3).
template <class Record, std::uint32_t size = nodeCount> class NodeTable {
public:
    /// Every record reads as Record{} again.
    void Reset()
    {
        if (records.empty()) {
            records.resize(size);
            stamps.assign(size, 0);
        }
        if (++generation == 0) {
            // Wrapped after 2^32 searches: the stamps are rewritten once (invariant 2).
            stamps.assign(size, 0);
            generation = 1;
        }
    }

    /// The record of node (below size), for writing.
    Record& operator[](std::uint64_t node)
    {
        if (stamps[node] != generation) {
            stamps[node] = generation;
            records[node] = Record{};
        }
        return records[node];
    }

    /// The record of node as it reads now.
    Record Get(std::uint64_t node) const { return stamps[node] == generation ? records[node] : Record{}; }

private:
    std::vector<Record> records;
    std::vector<std::uint32_t> stamps; ///< invariant 1
    std::uint32_t generation = 0;      ///< invariant 2
};

} // namespace Objects
