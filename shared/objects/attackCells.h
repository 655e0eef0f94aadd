// attackCells.h - the safety of a shot for the shooter's own side: the blast-area test and the
// choice of an aim cell that still covers a target.
//
// Purpose: before a tower or an armed vehicle fires, by order of the automatic targeting, the
// towers' reaction to moving enemies or the danger check after a unit's step, two questions are
// answered: does a shot reach the target, and would its blast spare the shooter's own entities.
// When the target's own cell is unsafe, a cell within the blast radius of the target that the
// shot reaches and whose blast is safe is aimed at instead (TurretBase::CanAttackCell in
// turretBase.h).
//
// Geometry: the centre of a coarse cell is its unit direction times 40 + 0.7 x layer; an aim
// end is TrajectoryEndpoint::ForCell (extra height 0).
//
// Promises:
//   1. Both searches are breadth-first over coarse cells with a first-in-first-out queue and a
//      set of the cells ever queued, keyed by cell index x 31 + layer; a cell is queued at most
//      once. The neighbours of a cell are its same-layer neighbours in cell-record order, then
//      the cell one layer up, then one layer down.
//   2. IsBlastAreaClear does not look at the start cell itself until the fill reaches it again
//      from a neighbour, and never queues a layer outside -16 to 15: with radius 0 it is true
//      whatever stands anywhere.
//   3. CanAttackCell refuses a target beyond 2 x blast radius + attack range without a search;
//      cells of its search that are out of the blast radius of the target, not clear in the live
//      world or out of reach of the shot are not expanded.
//   4. Nothing is changed; the answers depend only on the placement grids, the live terrain and
//      the tool part's range.
// Main thread only.
#pragma once

#include "shared/grid/grid_setup.h"

namespace Objects {

class Faction;

/// No destructible entity of owner (a vehicle there, else a structure based there; indestructible
/// ones such as Nexus Ports do not count) lies in a cell within radius of the centre of cell,
/// the start cell itself only when the fill comes back to it (promise 2).
bool IsBlastAreaClear(const Faction* owner, const GridSetup<5>::CellIdI& cell, float radius);

} // namespace Objects
