// paths.h - the two searches beside the vehicle route: the direct path, cell by cell inside the
// band of layers between two cells, ignoring terrain and occupancy; and the construction path of
// a working vehicle to its job's cell, drawn towards the goal by an angular estimate.
//
// Both share the machinery of routeSearch.h: node numbers, the sorted queue, the 2000-pop limit
// and appending to the caller's buffer; each has its own node table.
//
// Promises:
//   1. AppendShortestDirectPath enters only nodes whose layer lies between the two cells' layers
//      and appends PathNode records of cost 1. With penalizeVertical, two vertical steps in a
//      row in one direction, and entering the goal from below, cost so much that any way inside
//      the band without them is taken instead.
//   2. AppendShortestConstructionPath appends bare cells in travel order; to a goal that is solid
//      in the known world it ends one cell before the goal. Once a stack has been expanded it is
//      entered again only vertically from itself. The search is goal-directed (estimates
//      accumulate along a way), not a shortest-path search.
//   3. Failure (no way, more than 2000 pops, an unstandable goal of a non-horizontal
//      construction path) answers false and leaves the buffer as it was.
//   4. The estimate of a stack is floor(angle to the goal's stack / MaxNeighbourAngle()): 0 on the
//      goal's stack and within one maximum neighbour angle of it.
// Main thread only: static tables, not reentrant.
#pragma once

#include <cstdint>
#include <memory>

#include "include/container/buffer.h"
#include "shared/objects/routeSearch.h"

namespace Objects {

using CellPath = Container::BasicBuffer<GridSetup<5>::CellIdI, Strategy::Copy>; ///< bare cells in travel order

/// The construction search's candidate list ("possibilities").
struct ConstructionOptions {
    static constexpr std::uint32_t capacity = 20; ///< the generation yields at most 19
    GridSetup<5>::CellIdI cells[capacity];
    std::uint32_t count = 0;
};

/// A path of single steps from from to to within their band of layers (promises 1 and 3).
bool AppendShortestDirectPath(const GridSetup<5>::CellIdI& from, const GridSetup<5>::CellIdI& to, RoutePath& path,
                              bool penalizeVertical);

/// Sets the largest angle in degrees between two neighbouring coarse cells' directions; once,
/// after the coarse grid exists (the object model's set-up calls it).
void InitPathHeuristic();
/// The value InitPathHeuristic set (0 before).
float MaxNeighbourAngle();
/// The construction search's estimate of a stack towards the goal's stack (promise 4).
std::uint32_t ConstructionEstimate(std::uint32_t stack, std::uint32_t goalStack);

/// The cells a working vehicle may step to from cell, appended to options after emptying it;
/// answers their count.
std::uint32_t GatherConstructionOptions(const Grid::WorldData& knownWorld, bool waterIsGround, bool horizontal,
                                        bool atStart, const std::shared_ptr<Vehicle>& vehicle,
                                        const GridSetup<5>::CellIdI& cell, ConstructionOptions& options,
                                        const GridSetup<5>::CellIdI& goal);

/// The way of a working vehicle to its job's cell (promises 2 to 4); with horizontal the goal is
/// taken at from's layer.
bool AppendShortestConstructionPath(const std::shared_ptr<Vehicle>& vehicle, bool waterIsGround, bool horizontal,
                                    const GridSetup<5>::CellIdI& from, GridSetup<5>::CellIdI to, CellPath& path);

} // namespace Objects
