// mirrorWorld.cpp - the client's world and event sink (see mirrorWorld.h).
#include "client/mirror/mirrorWorld.h"

#include <algorithm>

#include "client/mirror/factions.h"
#include "client/mirror/gridMirror.h"
#include "client/mirror/markers.h"
#include "include/except/assert.h"
#include "shared/objects/compound.h"
#include "shared/objects/idMap.h"
#include "shared/objects/mobileEntity.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/structure.h"
#include "shared/runtimeConfig/logging.h"

namespace Client {

namespace {

using Text = StringTemplate<char>;
using Objects::WorldEntity;

// InsertMobile adds this to the caller's running time before stamping the unit, so units inserted
// one after another through the same variable get rising times: from 2.0, the first stands at
// 2.001 and the second at 2.002.
constexpr float insertionStep = 0.001f;

// Compares addresses, not ids, and erases the first match while keeping the order of the rest. An
// absent entity leaves the list unchanged and gives false, which the callers here ignore, so they
// may call it without knowing whether the entity is listed.
template <class T> bool EraseFrom(std::vector<std::shared_ptr<T>>& list, const WorldEntity* e)
{
    const auto it = std::find_if(list.begin(), list.end(), [e](const std::shared_ptr<T>& x) { return x.get() == e; });
    if (it == list.end())
        return false;
    list.erase(it);
    return true;
}

/// Where the client's own entity sees from: a mobile unit from where the animation shows it.
GridSetup<5>::CellIdI SightCell(const WorldEntity& e)
{
    return e.IsMobile() ? e.preAnimationLocation : e.location;
}

} // namespace

// The common end of mobile and structure insertion. The callers fill lists, grid and owner books
// first, because the hook in the last line runs the marker rules at once.
void MirrorWorld::InsertConstructedEntity(const std::shared_ptr<WorldEntity>& e, float& time, bool resetHealth)
{
    QV_ASSERT(e);
    // Remove clears this flag; a second insertion without it would register the entity's sight
    // twice.
    QV_ASSERT(!e->isInserted);
    // A unit checked out of a hangar is registered already, as itself.
    if (Objects::GetEntity(e->id) != e) {
        // Health is reset only for an entity not yet registered, so a unit leaving a hangar keeps
        // its damage even when resetHealth is true.
        if (resetHealth)
            e->health = e->GetMaxHealth();
        const bool registered = Objects::idMap.SetNew(e->id, e);
        QV_ASSERT(registered);
    }
    // Remove takes the sight back from the same SightCell, so both places must keep using one rule
    // for the cell.
    if (e->isOwnedByMe)
        e->RegisterSensory(SightCell(*e), time, true, nullptr);
    e->isInserted = true;
    Objects::SignalInsertion(e);
}

void MirrorWorld::InsertMobile(const std::shared_ptr<WorldEntity>& v, float& time, bool intoGrid, bool fullHealth)
{
    QV_ASSERT(v);
    time += insertionStep;
    v->time = time;
    // Being registered already as this very object marks a stored unit. It must leave the stored
    // lists here, before the steps below book it as active.
    if (Objects::GetEntity(v->id) == v) { // the checkout: the hangar that kept it lets it go
        if (auto* unit = dynamic_cast<Objects::MobileEntity*>(v.get()))
            unit->storedIn.reset();
        if (v->owner)
            v->owner->RegisterStoredMobileLoss(v);
        EraseFrom(Objects::storedMobileEntities, v.get());
    }
    // Without intoGrid the unit still gets listed, booked and registered; it only takes no slot.
    if (intoGrid)
        Objects::InsertIntoGrid(Objects::vehicleGrid, v->location, v);
    if (v->IsVehicle())
        Objects::vehicles.push_back(v);
    if (v->owner)
        v->owner->RegisterActiveMobileGain(v);
    InsertConstructedEntity(v, time, fullHealth);
}

void MirrorWorld::InsertConstructedMobile(const std::shared_ptr<WorldEntity>& v, float& time, bool, bool resetHealth)
{
    InsertMobile(v, time, true, resetHealth);
}

void MirrorWorld::InsertConstructedStructure(const std::shared_ptr<WorldEntity>& entity, float& time,
                                             bool rebuildCompoundsNow, bool resetHealth)
{
    const std::shared_ptr<Objects::Structure> s = std::dynamic_pointer_cast<Objects::Structure>(entity);
    QV_ASSERT(s);
    // The maximum keeps the caller's time from running backwards: with time at 2.0, a returned 1.5
    // leaves 2.0 and a returned 2.5 becomes the new time.
    time = std::max(time, s->OnConstructionFinished(time));
    Objects::structures.push_back(s);
    Objects::InsertIntoGrid(Objects::structureGrid, s->location, s);
    if (s->owner) {
        s->owner->structures.push_back(s);
        if (s->IsTower())
            s->owner->towers.push_back(s);
    }
    // The structure is already in the list and the grid at this point. Setting only the flag lets
    // several insertions share one later rebuild.
    if (rebuildCompoundsNow)
        Objects::RebuildCompounds(time);
    else
        Objects::compoundsOutdated = true;
    InsertConstructedEntity(s, time, resetHealth);
}

// Registers a unit that starts out stored: it gets an id and the stored lists, but no sight, grid
// slot or insertion hook. InsertMobile later recognises it by its id entry.
void MirrorWorld::RegisterNewOffGrid(const std::shared_ptr<WorldEntity>& v, float& time)
{
    QV_ASSERT(v);
    Objects::storedMobileEntities.push_back(v);
    const bool registered = Objects::idMap.SetNew(v->id, v);
    QV_ASSERT(registered);
    // A later time already on the unit is kept: a unit at 5.0 registered at 4.0 stays at 5.0.
    v->time = std::max(v->time, time);
    if (v->owner)
        v->owner->storedMobiles.push_back(v);
}

void MirrorWorld::Remove(const std::shared_ptr<WorldEntity>& e, Objects::RemovalType type, float& time,
                         bool notInGrid, bool)
{
    QV_ASSERT(e);
    Logging::LogEntity({Logging::Severity::Common, 0}, e.get(),
                       "Removing entity (" + Objects::RemovalTypeToString(type) + ")");
    // Entering storage is a move, not an end: the unit keeps its id, joins the stored lists and
    // skips OnRemoval, yet the removal hook still runs.
    const bool move = type == Objects::RemovalType::EnteredStorage;
    // A stored unit gave its sight back when it entered storage, which also cleared isInserted, so
    // its destruction there must not take it back again.
    if (e->isOwnedByMe && e->isInserted)
        e->UnregisterSensory(SightCell(*e), time, true);
    if (!move)
        Objects::idMap.Unset(e->id);
    if (e->IsStructure()) {
        const auto s = std::static_pointer_cast<Objects::Structure>(e);
        if (s->owner)
            s->owner->RegisterStructureLoss(e);
        if (!notInGrid && s->isInsertedIntoGrid)
            Objects::RemoveFromGrid(Objects::structureGrid, s->location, s);
        EraseFrom(Objects::structures, e.get());
        Objects::compoundsOutdated = true;
    } else {
        if (e->owner) {
            // A unit destroyed in storage is booked and listed as stored, so it leaves those
            // books; any other removal starts from the active ones.
            if (type == Objects::RemovalType::DestroyedInStorage) {
                e->owner->RegisterStoredMobileLoss(e);
            } else {
                e->owner->RegisterActiveMobileLoss(e);
                if (move)
                    e->owner->storedMobiles.push_back(e);
            }
        }
        if (!notInGrid && e->isInsertedIntoGrid)
            Objects::RemoveFromGrid(Objects::vehicleGrid, e->location, e);
        if (type == Objects::RemovalType::DestroyedInStorage) {
            EraseFrom(Objects::storedMobileEntities, e.get());
        } else {
            EraseFrom(Objects::vehicles, e.get());
            if (move)
                Objects::storedMobileEntities.push_back(e);
        }
    }
    if (!move)
        e->OnRemoval(type, time);
    e->isInserted = false;
    // Runs last, so the marker rules see lists, grid and id map without the entity's old place.
    Objects::SignalRemoval(e, type, time);
}

void MirrorWorld::ForEachEntity(const Objects::EntityVisitor& visit)
{
    // Copies: a visit may insert or remove, which changes the lists being walked.
    const std::vector<std::shared_ptr<WorldEntity>> placed = Objects::vehicles;
    for (const std::shared_ptr<WorldEntity>& e : placed)
        visit(e);
    // Each list is copied only when its own walk begins, so a structure inserted while the
    // vehicles are visited is still reached, whereas an entity removed during its own list's walk
    // is visited all the same.
    const std::vector<std::shared_ptr<Objects::Structure>> built = Objects::structures;
    for (const std::shared_ptr<Objects::Structure>& s : built)
        visit(s);
    const std::vector<std::shared_ptr<WorldEntity>> ghostStructures = Markers().ghostStructures;
    for (const std::shared_ptr<WorldEntity>& g : ghostStructures)
        visit(g);
    const std::vector<std::shared_ptr<WorldEntity>> ghostMobiles = Markers().ghostMobiles;
    for (const std::shared_ptr<WorldEntity>& g : ghostMobiles)
        visit(g);
}

const Grid::WorldData& MirrorWorld::PlanningTerrain(const Objects::Faction&)
{
    return Grid::world;
}

Grid::ClearRule MirrorWorld::PlanningClearRule()
{
    return Grid::ClearRule::ContentOnly;
}

void MirrorEvents::SignalRemoval(const Objects::EntityRef& entity, Objects::RemovalType type, float)
{
    Markers().OnRemoval(entity, type);
}

void MirrorEvents::SignalInsertion(const Objects::EntityRef& entity)
{
    Markers().OnInsertion(entity);
}

MirrorWorld* InstalledMirror()
{
    // Casting the address gives null for another kind of world, where casting a reference would
    // throw.
    return dynamic_cast<MirrorWorld*>(&Objects::InstalledWorld());
}

void FlushMirror()
{
    Markers().Clear();
    ClearFactions();
    ClearGridMirror();
    Objects::FlushScene();
}

} // namespace Client
