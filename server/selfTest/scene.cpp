// scene.cpp - the shared procedures of the game-rule self-tests (see scene.h).
#include "server/selfTest/scene.h"

#include "shared/objects/compound.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/objectModel.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/world_data.h"

namespace Test {

// Sets up the world for the game-rule tests: it empties the scene, creates factions, picks cells
// of a small base and places finished structures for an owner. A test resets first, then creates
// its factions and spawns for them, since the reset also discards what earlier tests left.
void SceneReset()
{
    Objects::FlushScene();
    for (std::uint32_t c = 0; c < Grid::fineCellCount; ++c)
        for (int k = 0; k < Grid::CellStack::Range; ++k)
            Grid::world[c][k].structureCount = 0;
}

std::shared_ptr<Objects::Faction> NewFaction()
{
    auto faction = Objects::Faction::CreateServerFaction(TUniqueID{}, StringTemplate<char>());
    Objects::factions.push_back(faction);
    return faction;
}

Cell BaseCell(int k)
{
    // Any negative k selects cell 0 itself; the caller must keep k within the neighbour list, as
    // no upper bound is checked.
    if (k < 0)
        return Cell{0, 1};
    return Cell{Grid::Setup<5>::grid.GetCell(0).neighbors.cell[k], 1};
}

std::shared_ptr<Objects::Structure> SpawnStructure(const std::shared_ptr<Objects::Faction>& owner,
                                                   const std::shared_ptr<Objects::Structure>& prototype,
                                                   const Cell& location)
{
    auto structure = std::static_pointer_cast<Objects::Structure>(prototype->Instantiate(owner, location, 0.0f));
    float time = 0.0f;
    structure->ClearTerrainForPlacement(true, time);
    // Insertion starts at time 0 whatever the terrain clearing left in the variable.
    time = 0.0f;
    Objects::InsertConstructed(structure, time, false, true);
    return structure;
}

void CompoundRound(Objects::Faction& faction)
{
    faction.compound.TickBegin();
    faction.compound.Tick(0.0f);
}

} // namespace Test
