// insertionChecks.h - the questions the insertion of an entity asserts on, asked without ending
// the process: may this entity be inserted at its location, is its id free, do the names of a
// vehicle's parts exist.
//
// The insertion treats a failed answer as a programming error and ends the process with the
// answer's text. A world file, though, describes entities from outside: its loader asks the same
// questions first and refuses the file with the text the assertion would have given, so a bad
// file costs that file only.
//
// Promises:
//   1. Each check answers the empty text when its condition holds, otherwise exactly the text
//      of the insertion's assertion for it.
//   2. No check changes anything or ends the process, whatever the entity's location (a stack
//      outside the grid or a layer below -16 gets a text of its own).
//   3. InsertionFault asks the checks in the order the insertion asserts them and answers the
//      first failure.
// Main thread only (the placement tables and the registry are read unlocked).
#pragma once

#include "include/string/str_class.h"

namespace Objects {

class WorldEntity;
class Structure;

/// The location lies inside the placement tables: a stack of the coarse grid and a layer of at
/// least -16 (above 15 is left to the checks that name it).
StringTemplate<char> LocationFault(const WorldEntity& entity);
/// Every layer the structure occupies is free of other structures' bases, it stands below
/// layer 16, and one that needs a foundation stands not right above another structure.
StringTemplate<char> StructureStackFault(const Structure& structure);
/// The entity is not inserted yet (variable: the name the assertion gives it, "e" or "v").
StringTemplate<char> NotInsertedFault(const WorldEntity& entity, const char* variable = "e");
/// A mobile unit does not hold a grid slot yet.
StringTemplate<char> NotInGridFault(const WorldEntity& unit);
/// Nothing blocks the entity's cell; a Connector is never blocked.
StringTemplate<char> BlockingFault(const WorldEntity& entity);
/// No entity is registered under the entity's id (variable as above).
StringTemplate<char> IdTakenFault(const WorldEntity& entity, const char* variable = "e");
/// A chassis with the long name base and a tool with the long name turret exist; the chassis
/// is asked first.
StringTemplate<char> VehicleNamesFault(const StringTemplate<char>& base, const StringTemplate<char>& turret);

/// The names of a unit as AssembleMobileEntity takes them: with a tool, VehicleNamesFault;
/// without, a structure's type name fails (an unknown name is no fault: it assembles nothing).
StringTemplate<char> MobileNameFault(const StringTemplate<char>& base, const StringTemplate<char>& turret);

/// The loader's pre-check of a new entity (promise 3): location, then for a structure its stack,
/// for a mobile unit its grid slot, then not inserted, nothing blocking and a free id.
StringTemplate<char> InsertionFault(const WorldEntity& entity);

} // namespace Objects
