// placementGrid.h - what stands where: the queries of the two placement tables (vehicleGrid and
// structureGrid, one slot per coarse cell and layer), their two writers and whole-table check,
// the surface search of a coarse stack, the deploy cells around a structure, and the reaction of
// the entities around a cell whose terrain changed.
//
// Promises:
//   1. A cell's slot is (height + 16) x 10892 + stackID in 64-bit arithmetic, a height below -16
//      counting as -16; the layer form is layer x 10892 + stackID. Both assert the slot is below
//      348544, so a lookup is a multiplication, an addition and one bounds check.
//   2. GetStructure and GetEntityAt answer empty above layer 15; GetVehicle does not test the
//      height (its callers keep it within the column) and fails the slot assertion at 16. Cells
//      from clients or files are checked with Grid::IsValid by their callers first.
//   3. A structure occupies only its base slot, whatever its height.
//   4. InsertIntoGrid and RemoveFromGrid are the game's only writers of a slot; each asserts its
//      preconditions with the texts the fatal report shows, and a failed removal first searches
//      the whole table so the report names the entity's true slot or a clone. They write through
//      CellEntityGrid::Set, which keeps the table's occupancy summary in step (tests' and
//      benchmarks' scenes that place an entity directly use Set too).
//   5. CollectNearbyStructures never allocates and never looks at the centre stack.
//   6. FindSurfaceHeight answers 0x1FFFFFFF (CellStack::noOpenLayer) when there is no surface.
// Main thread only for the writers; the Kelmite workers read the layer forms while the main
// thread waits, and no lock guards the tables.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/grid/grid_setup.h"
#include "shared/objects/choice.h"
#include "shared/objects/components.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/structure.h"

namespace Objects {

inline constexpr std::uint64_t gridSlotCount = 348544; ///< 10892 stacks x 32 layers

using Cell = GridSetup<5>::CellIdI; ///< a coarse cell and layer

/// The slot of a cell (promise 1).
std::uint64_t CellToGridIndex(const Cell& cell);
/// The slot of a stack and a layer index 0..31 (promise 1).
std::uint64_t CellToGridIndex(std::uint32_t stackID, std::uint32_t layer);

// ---- queries (promise 2) ----
/// The structure based at the cell; empty above layer 15.
std::shared_ptr<Structure> GetStructure(const Cell& cell);
/// The structure based at layer index 0..31 of the stack; empty from 32 on.
std::shared_ptr<Structure> GetStructure(std::uint32_t stackID, std::uint32_t layer);
/// The vehicle at the cell; no height test.
std::shared_ptr<WorldEntity> GetVehicle(const Cell& cell);
/// The vehicle at layer index 0..31 of the stack; empty from 32 on.
std::shared_ptr<WorldEntity> GetVehicle(std::uint32_t stackID, std::uint32_t layer);
/// Empty above layer 15; else the vehicle at the cell, or when there is none the structure.
std::shared_ptr<WorldEntity> GetEntityAt(const Cell& cell);
/// The entity GetEntityAt answers, without a reference of its own: for a test of many cells that
/// keeps few of them (valid while the grids are not written).
WorldEntity* PeekEntityAt(const Cell& cell);

// ---- cell tests ----
/// False above layer 15 and on the base of a structure that is not a Connector; otherwise true
/// exactly when no vehicle is there.
bool NothingBlockingHere(const Cell& cell);
/// Neither a structure nor a vehicle is based there.
bool IsCellEmpty(const Cell& cell);
/// No vehicle is there, or the vehicle there is vehicle itself, or vehicle's owner could not see
/// it at vehicle's time of last change (Faction::IsVisibleAt): a unit plans through occupants
/// its faction does not know of.
bool IsCellFreeForVehicle(const Cell& cell, const WorldEntity& vehicle);

// ---- collections ----
/// Fills list with the structures based on the neighbour stacks of cell.stackID, layers
/// cell.height - 1 to cell.height + 1 clamped to -16..15, layer by layer and for each layer the
/// neighbours in cell-record order; a structure is taken when anyFaction, when it connects to
/// any faction (Nexus ports) or when owner owns it (promise 5).
void CollectNearbyStructures(const Faction* owner, bool anyFaction, const Cell& cell, NearbyStructures& list);
/// The cells around structure on which a new unit with chassis (null: none, which stands
/// anywhere and neither climbs nor drops) may be placed, appended to cells after emptying it.
void CollectDeployCells(const Structure& structure, const Component::VehicleBase* chassis, std::vector<Choice>& cells);
/// The layer on the coarse stack of cell on which something can stand, searched upward or
/// downward from cell.height over the live world's centre column and its neighbours, or
/// 0x1FFFFFFF (promise 6).
std::int32_t FindSurfaceHeight(const Cell& cell, bool waterIsGround);

// ---- writers (promise 4) ----
/// Enters entity in the slot of location of grid (vehicleGrid or structureGrid); sets
/// isInsertedIntoGrid.
void InsertIntoGrid(CellEntityGrid<WorldEntity>& grid, const Cell& location, const std::shared_ptr<WorldEntity>& entity);
void InsertIntoGrid(CellEntityGrid<Structure>& grid, const Cell& location, const std::shared_ptr<Structure>& entity);
/// Empties the slot of location, which must hold entity; clears isInsertedIntoGrid.
void RemoveFromGrid(CellEntityGrid<WorldEntity>& grid, const Cell& location, const std::shared_ptr<WorldEntity>& entity);
void RemoveFromGrid(CellEntityGrid<Structure>& grid, const Cell& location, const std::shared_ptr<Structure>& entity);

// ---- checks and reactions ----
/// Asserts that every listed vehicle, then every listed structure, is found at its location.
void VerifyGrid();
/// After the terrain at cell changed at time: every structure based on the cell's stack and its
/// neighbour stacks, layers cell.height - 1 to + 1, other than except, is told of the structures
/// around it (SignalEnvironmentChange), each from time; then every vehicle there other than
/// except gets its own cell cleared (and Water below a naval chassis) and is placed again at its
/// location with signal and grid update; one that fell further than its chassis bears is
/// removed by an uncontrolled explosion.
void HandleTerrainChange(const Cell& cell, float time, const WorldEntity* except);

} // namespace Objects
