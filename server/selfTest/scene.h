// scene.h - what the game-rule self-tests share: the scene reset, a test faction, a small base's
// cells beside cell 0, a constructed structure spawned onto the world, and one compound round.
//
// Promises:
//   1. SceneReset leaves no world object behind (Objects::FlushScene, which also recreates the
//      Nexus faction) and sets the structure count of every voxel of the fine grid to 0; the
//      terrain stays as it is.
//   2. NewFaction is a server faction (with its sight) with an empty name and a freshly drawn
//      id, appended to Objects::factions.
//   3. SpawnStructure instantiates the prototype for the owner at the location (time 0), clears
//      the terrain for it and inserts it as a finished structure at time 0.
// Main thread only.
#pragma once

#include <memory>

#include "shared/grid/grid_setup.h"
#include "shared/objects/faction.h"
#include "shared/objects/structure.h"

namespace Test {

using Cell = GridSetup<5>::CellIdI;

void SceneReset();                                 ///< promise 1
std::shared_ptr<Objects::Faction> NewFaction();   ///< promise 2
/// Cell 0 at layer 1 for k -1, else the k-th neighbour of cell 0 (grid order) at layer 1.
Cell BaseCell(int k);

/// promise 3
std::shared_ptr<Objects::Structure> SpawnStructure(const std::shared_ptr<Objects::Faction>& owner,
                                                   const std::shared_ptr<Objects::Structure>& prototype,
                                                   const Cell& location);
/// SpawnStructure with the static prototype of T.
template <class T> std::shared_ptr<T> Spawn(const std::shared_ptr<Objects::Faction>& owner, const Cell& location)
{
    return std::static_pointer_cast<T>(SpawnStructure(owner, T::Prototype(), location));
}

/// One round of the faction's economy: TickBegin, then Tick at time 0.
void CompoundRound(Objects::Faction& faction);

} // namespace Test
