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
//   2. IsBlastAreaClear keeps clear what the blast of a shot at the cell can touch: the shot
//      strikes within Trajectory::strikeTolerance of the cell's aim point (ForCell) when it
//      counts as reaching, and an explosion measures an entity by the layer boundaries of its
//      column (BlastDistanceSquared), so an own destructible entity counts when a boundary from
//      the floor under it to its top lies within radius + strikeTolerance of the aim point. The
//      fill starts at the cell itself and never queues a layer outside -16 to 15; a radius of 0
//      or less is clear whatever stands anywhere.
//   3. CanAttackCell refuses a target beyond 2 x blast radius + attack range without a search;
//      cells of its search that are out of the blast radius of the target, not clear in the live
//      world or out of reach of the shot are not expanded.
//   4. Nothing is changed; the answers depend only on the placement grids, the live terrain and
//      the tool part's range.
// Main thread only.
#pragma once

#include <cstdint>

#include "include/math/vector.h"
#include "shared/grid/grid_setup.h"

namespace Objects {

class Faction;
class WorldEntity;

/// No destructible entity of owner (a vehicle, else a structure based in a cell; indestructible
/// ones such as Nexus Ports do not count) can be touched by the blast of radius of a shot that
/// reaches cell (promise 2).
bool IsBlastAreaClear(const Faction* owner, const GridSetup<5>::CellIdI& cell, float radius);

/// The least squared distance from point to the layer boundaries of e's column, from layer
/// fromLayer to its top (its layer + its height), on the centre direction of its coarse cell:
/// how an explosion measures whether it reaches e (from e's layer for the damage, from the floor
/// under it for the shaking; shared/rules/explosions.cpp).
float BlastDistanceSquared(const Math::TVec3<float>& point, const WorldEntity& e, std::int32_t fromLayer);

} // namespace Objects
