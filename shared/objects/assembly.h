// assembly.h - mobile units made from names, as world files and the journal describe them, and
// new vehicles deployed onto the terrain and into the world.
//
// Promises:
//   1. AssembleMobileEntity and AssembleVehicle build a unit and insert nothing: the unit stands
//      at the given location with the given id and a frame computed from it.
//   2. An unknown chassis or tool name, or a structure's type name given as a mobile unit, is a
//      programming error (a fatal assertion): a loader asks VehicleNamesFault and
//      MobileNameFault (insertionChecks.h) first. The one answer that is a result: an unknown
//      base name without a tool gives an empty unit.
//   3. DeployNewVehicle inserts the vehicle it makes, at full health, on top of the terrain.
// Main thread only.
#pragma once

#include <memory>

#include "include/string/str_class.h"
#include "shared/grid/grid_setup.h"
#include "shared/uniqueID/uniqueID.h"

namespace Objects {

class Faction;
class MobileEntity;
class Vehicle;

namespace Component {
struct Turret;
}

/// A unit of owner at location with id, from the long names of its chassis (or, without a
/// tool, the type name of a mobile prototype) and its tool; empty for an unknown base name
/// without a tool (promises 1 and 2).
std::shared_ptr<MobileEntity> AssembleMobileEntity(const std::shared_ptr<Faction>& owner, const TUniqueID& id,
                                                   const GridSetup<5>::CellIdI& location,
                                                   const StringTemplate<char>& base,
                                                   const StringTemplate<char>& turret);
/// The vehicle case: chassis and tool by their long names, the chassis looked up first.
std::shared_ptr<Vehicle> AssembleVehicle(const std::shared_ptr<Faction>& owner, const TUniqueID& id,
                                         const GridSetup<5>::CellIdI& location, const StringTemplate<char>& base,
                                         const StringTemplate<char>& turret);
/// A new Hoverbase vehicle with tool turret for owner, put on top of the terrain at cell and
/// inserted at time (promise 3).
std::shared_ptr<Vehicle> DeployNewVehicle(const std::shared_ptr<Faction>& owner, const GridSetup<5>::CellIdI& cell,
                                          const Component::Turret* turret, float& time);

} // namespace Objects
