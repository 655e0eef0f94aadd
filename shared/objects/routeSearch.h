// routeSearch.h - the route of a vehicle over the coarse grid: a uniform-cost search through
// the terrain its faction knows, with a step cost of the climb plus a cell cost that depends on
// the chassis, and the choice between driving around the faction's own units and through them.
//
// Both programs plan on the terrain the installed world gives for the vehicle's owner
// (Objects::PlanningTerrain: the faction's known world on the server) with the installed clear
// rule, never on what the faction has not seen.
//
// Promises:
//   1. A route is appended in travel order, from the first cell after the start to the goal; the
//      start is never part of it, and a caller's buffer is never cleared. A failed search leaves
//      the buffer as it was.
//   2. The step costs of a route add up to the search's cost of the goal; each step costs
//      max(0, climb) + max(cell cost before, cell cost after).
//   3. A search pops at most 2000 queue entries: the 2001st pop fails it, whatever it holds.
//   4. An unstandable goal (terrain, a closed EMP zone, no own hangar in a solid cell) fails at
//      once, without a search. No route is a result (false), never an error; nothing is logged.
//   5. Among equally cheap ways the newest queue entry is expanded first, and a node's parent
//      changes only for a strictly lower cost, so equal inputs give equal routes.
//   6. Cell costs, and the standable cells around a node, are found once per node and call (a
//      cost when the cell is first found standable or popped): the two searches of
//      AppendBestPath share them (the terrain does not change between them) and ask again only
//      who occupies a cell, once per cell and search.
//   7. AppendBestPath keeps the route around the faction's own units unless it costs 4 times the
//      route through them or more.
//   8. The client's planning forms change nothing while their switches stand at their defaults
//      (assumeUnknownPassable set, no drop limit, the pop limit kept), so the server's routes are
//      those of the plain forms: clearing assumeUnknownPassable only takes standing places away
//      (ground with an Unknown voxel), the drop limit only takes lower options away, and a search
//      past the pop limit finds what the limited one finds and more.
// Main thread only: the node table and the scratch routes are shared static state; the searches
// are not reentrant.
#pragma once

#include <cstdint>
#include <memory>

#include "shared/objects/mobileEntity.h"
#include "shared/sphereGrid/world_data.h"

namespace Objects {

class Vehicle;
class Faction;

using RoutePath = MobileEntity::Task::Path; ///< a route: PathNode records in travel order

/// Cells whose ground holds a voxel of terrain Unknown count as standable (true at start). The
/// client's AI clears it around its floods, so it plans only over ground it has seen (promise 8).
extern bool assumeUnknownPassable;

/// The cells one step away, as GatherMoveOptions finds them.
struct MoveOptions {
    static constexpr std::uint32_t capacity = 6; ///< one cell per neighbour direction (maxClimb 1)
    GridSetup<5>::CellIdI cells[capacity];
    std::uint32_t count = 0;
};

/// May vehicle occupy cell as far as terrain, EMP zone and own hangars go (occupants are
/// tested separately)? A solid cell counts only as the goal, holding an own structure whose
/// hangar takes the vehicle.
bool CanVehicleStandAt(const Grid::WorldData& knownWorld, const std::shared_ptr<Vehicle>& vehicle,
                       const GridSetup<5>::CellIdI& cell, bool isGoal);

/// The cost of being in cell for a chassis of those movementCost values: the ground one layer
/// below the cell's seven columns (the centre counted twice), weighted in single precision,
/// rounded half away from zero (promise 6 keeps it once per call).
std::int32_t GetCellMoveCost(const Grid::WorldData& knownWorld, const GridSetup<5>::CellIdI& cell,
                             const std::int32_t (&costs)[4]);

/// No vehicle at cell, or it belongs to faction, or faction could not see it at time.
bool IsCellFreeForFaction(const GridSetup<5>::CellIdI& cell, const Faction* faction, float time);

/// The cells vehicle may move to from cell in one step: one layer up to the chassis' drop down,
/// per neighbour direction the first standable free cell; the goal is taken occupied or not when
/// goalMayBeOccupied. With ownVehiclesPassable the faction's own units do not block.
void GatherMoveOptions(const Grid::WorldData& knownWorld, const std::shared_ptr<Vehicle>& vehicle,
                       const GridSetup<5>::CellIdI& cell, MoveOptions& options, const GridSetup<5>::CellIdI& goal,
                       bool goalMayBeOccupied, bool ownVehiclesPassable);
/// The same; with limitDrop no step goes down more layers than the chassis may climb (the
/// client's floods step that way first).
void GatherMoveOptions(const Grid::WorldData& knownWorld, const std::shared_ptr<Vehicle>& vehicle,
                       const GridSetup<5>::CellIdI& cell, MoveOptions& options, const GridSetup<5>::CellIdI& goal,
                       bool goalMayBeOccupied, bool ownVehiclesPassable, bool limitDrop);

/// One uniform-cost search from from to to; appends the route and answers true, or answers
/// false with path unchanged (promises 1 to 6).
bool AppendShortestPath(const std::shared_ptr<Vehicle>& vehicle, const GridSetup<5>::CellIdI& from,
                        const GridSetup<5>::CellIdI& to, RoutePath& path, bool ownVehiclesPassable);

/// The route vehicles drive: around the own units, or through them when the detour is too
/// dear (promise 7); false when there is no route even through them.
bool AppendBestPath(const std::shared_ptr<Vehicle>& vehicle, const GridSetup<5>::CellIdI& from,
                    const GridSetup<5>::CellIdI& to, RoutePath& path);
/// The same; without stopAtLimit both searches go on past the pop limit (promise 3 does not
/// hold), and longRoute tells whether the chosen route's search popped more than 2000 entries.
bool AppendBestPath(const std::shared_ptr<Vehicle>& vehicle, const GridSetup<5>::CellIdI& from,
                    const GridSetup<5>::CellIdI& to, RoutePath& path, bool stopAtLimit, bool& longRoute);

/// Pops of the last search of this module or of paths.h (for tests and benchmarks).
std::uint32_t LastSearchPops();

namespace RouteDetail {
/// Counts one pop of the running search; true when the search must fail (promise 3).
bool CountPop();
/// Starts the pop count of a new search.
void StartCounting();
/// The open-EMP-zone test of a coarse stack.
bool InOpenZone(std::uint32_t stackID);
} // namespace RouteDetail

} // namespace Objects
