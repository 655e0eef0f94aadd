// insertRemove.cpp - the defaults and the installed world (see insertRemove.h).
#include "shared/objects/insertRemove.h"

#include "shared/objects/mobileEntity.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/structure.h"

namespace Objects {

// Routes the shared code's calls for inserting, removing and walking entities to one replaceable
// World object. The free functions fetch the current world from worldSlot on each call and keep no
// copy, so a newly installed world takes effect with the next call. The World methods defined here
// are the fallback: insertion and removal leave entity, lists and time untouched, while the walk
// and the two planning queries work on the live global data.
void World::InsertConstructedStructure(const std::shared_ptr<WorldEntity>&, float&, bool, bool) {}

void World::InsertConstructedMobile(const std::shared_ptr<WorldEntity>&, float&, bool, bool) {}

void World::InsertConstructedEntity(const std::shared_ptr<WorldEntity>&, float&, bool) {}

void World::RegisterNewOffGrid(const std::shared_ptr<WorldEntity>&, float&) {}

void World::Remove(const std::shared_ptr<WorldEntity>&, RemovalType, float&, bool, bool) {}

void World::ForEachEntity(const EntityVisitor& visit)
{
    // Copies: a visit may insert or remove, which changes the lists being walked.
    const std::vector<std::shared_ptr<WorldEntity>> placed = vehicles;
    // The copied references keep each entity alive until its loop ends, so an entity that an
    // earlier visit removed is still visited.
    for (const std::shared_ptr<WorldEntity>& e : placed)
        visit(e);
    // Taken only after the vehicle visits, so it reflects whatever those visits did to the stored
    // units.
    const std::vector<std::shared_ptr<WorldEntity>> stored = storedMobileEntities;
    for (const std::shared_ptr<WorldEntity>& e : stored)
        visit(e);
    const std::vector<std::shared_ptr<Structure>> built = structures;
    // Each Structure reference converts to a temporary WorldEntity reference for the call; a
    // visitor that wants to keep the entity must copy the shared_ptr, not its address.
    for (const std::shared_ptr<Structure>& s : built)
        visit(s);
}

const Grid::WorldData& World::PlanningTerrain(const Faction&)
{
    // The faction plays no part here: all of them get a reference to the same live terrain, so
    // later changes show through it.
    return Grid::world;
}

Grid::ClearRule World::PlanningClearRule()
{
    return Grid::ClearRule::CountsStructures;
}

namespace {
constinit System::InstallSlot<World> worldSlot;
} // namespace

World& InstalledWorld() { return worldSlot.Current(); }

World* InstallWorld(World* world) { return worldSlot.Install(world); }

void InsertConstructed(const std::shared_ptr<Structure>& structure, float& time, bool rebuildCompoundsNow,
                       bool resetHealth)
{
    InstalledWorld().InsertConstructedStructure(structure, time, rebuildCompoundsNow, resetHealth);
}

void InsertConstructedStructure(const std::shared_ptr<WorldEntity>& structure, float& time, bool rebuildCompoundsNow,
                                bool resetHealth)
{
    InstalledWorld().InsertConstructedStructure(structure, time, rebuildCompoundsNow, resetHealth);
}

// Overloads are chosen by the static pointer type. A shared_ptr<WorldEntity> converts to neither
// Structure nor MobileEntity, so callers holding one must name the kind through
// InsertConstructedStructure or InsertConstructedMobile.
void InsertConstructed(const std::shared_ptr<MobileEntity>& unit, float& time, bool rebuildCompoundsNow,
                       bool resetHealth)
{
    InstalledWorld().InsertConstructedMobile(unit, time, rebuildCompoundsNow, resetHealth);
}

void InsertConstructedMobile(const std::shared_ptr<WorldEntity>& unit, float& time, bool rebuildCompoundsNow,
                             bool resetHealth)
{
    InstalledWorld().InsertConstructedMobile(unit, time, rebuildCompoundsNow, resetHealth);
}

void InsertConstructedEntity(const std::shared_ptr<WorldEntity>& entity, float& time, bool resetHealth)
{
    InstalledWorld().InsertConstructedEntity(entity, time, resetHealth);
}

void RegisterNewOffGrid(const std::shared_ptr<WorldEntity>& unit, float& time)
{
    InstalledWorld().RegisterNewOffGrid(unit, time);
}

void Remove(const std::shared_ptr<WorldEntity>& entity, RemovalType type, float& time, bool notInGrid,
            bool ignoreIndestructible)
{
    InstalledWorld().Remove(entity, type, time, notInGrid, ignoreIndestructible);
}

void ForEachEntity(const EntityVisitor& visit)
{
    // Tested before the walk, because with empty lists the default walk would never call visit and
    // the mistake would go unnoticed.
    if (!visit)
        throw std::bad_function_call();
    InstalledWorld().ForEachEntity(visit);
}

const Grid::WorldData& PlanningTerrain(const Faction& faction)
{
    return InstalledWorld().PlanningTerrain(faction);
}

Grid::ClearRule PlanningClearRule()
{
    return InstalledWorld().PlanningClearRule();
}

} // namespace Objects
