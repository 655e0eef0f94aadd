// world.cpp - the server's insertion and removal (see world.h).
#include "shared/rules/world.h"

#include <algorithm>
#include <cfloat>

#include "include/except/assert.h"
#include "shared/objects/faction.h"
#include "shared/objects/idMap.h"
#include "shared/objects/insertionChecks.h"
#include "shared/objects/mobileEntity.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/structures.h"
#include "shared/objects/worldEvents.h"
#include "shared/runtimeConfig/logging.h"

namespace Rules {

namespace {

using Text = StringTemplate<char>;
using Objects::RemovalType;
using Objects::WorldEntity;

// Brings entities into the server's world, registers them in storage and removes them, keeping
// idMap, the global lists, the grids and the owners' lists in step. Mobile and structure insertion
// share InsertConstructedEntity and add their own list, grid and owner work around it. Remove
// takes these entries out again according to the removal type; an entity that enters storage keeps
// its id, and that id is how a later insertion recognises a redeployment. Time is passed by
// reference, so callers get it back brought forward. Broken preconditions are reported through
// QV_FATAL.
constexpr Logging::MessageType commonRecord{Logging::Severity::Common, 0};
constexpr Logging::MessageType worldDebugRecord{Logging::Severity::Debug, 0};

/// Ends the process with the text of a failed precondition (promise 3); nothing when it holds.
#define QV_WORLD_REQUIRE(fault)                 \
    do {                                        \
        const Text qvFault = (fault);           \
        if (!qvFault.IsEmpty())                 \
            QV_FATAL(qvFault.c_str());          \
    } while (0)

/// The later of the caller's and the entity's time, given to both (promise 1).
void BringForward(WorldEntity& e, float& time)
{
    // With the caller at 10 and the entity at 12, both continue at 12.
    time = std::max(time, e.time);
    e.time = time;
}

// Tail of a fault text, to which callers prepend the failed expression. For variable "e" and an
// entity called X it gives " (with e->GetName()='X') evaluates to false".
Text Named(const char* variable, const WorldEntity& e)
{
    return Text(" (with ") + variable + "->GetName()='" + e.GetName() + "') evaluates to false";
}

/// Erases the first occurrence of e; false when there is none.
template <class T> bool FindAndErase(std::vector<std::shared_ptr<T>>& list, const WorldEntity* e)
{
    const auto it = std::find_if(list.begin(), list.end(), [e](const std::shared_ptr<T>& x) { return x.get() == e; });
    if (it == list.end())
        return false;
    // Keeps the order of the rest and drops the list's shared_ptr, so the entity lives on only if
    // something else owns it.
    list.erase(it);
    return true;
}

} // namespace

// The part common to mobiles and structures. An id already in idMap means the entity comes out of
// storage: it skips construction and keeps its health. The callers add it to their lists and grids
// afterwards.
void ServerWorld::InsertConstructedEntity(const std::shared_ptr<WorldEntity>& e, float& time, bool resetHealth)
{
    QV_WORLD_REQUIRE(Objects::NotInsertedFault(*e));
    BringForward(*e, time);
    QV_WORLD_REQUIRE(Objects::BlockingFault(*e));
    e->changeFlags = 0;
    // The lowest finite float stands for no change so far.
    e->changeTime = -FLT_MAX;
    // Read before SetNew below, after which new and redeployed entities could not be told apart.
    const bool known = Objects::idMap.Contains(e->id);
    if (!known) {
        // Finishing construction may return a later time, which then applies to the rest of the
        // insertion and to the caller.
        time = std::max(time, e->OnConstructionFinished(time));
    } else if (!FindAndErase(Objects::storedMobileEntities, e.get())) {
        const Text fault = "storedMobileEntities.FindAndErase(e)" + Named("e", *e);
        QV_FATAL(fault.c_str());
    }
    Logging::LogEntityLazily(commonRecord, e.get(), [&] {
        return Text(known ? "Redeployed" : "Deployed") + " to " + e->location.ToString() + " at t=" +
               Text::FromFloat(time);
    });
    if (!known) {
        if (resetHealth)
            e->health = e->GetMaxHealth();
        // An id that cannot be entered as new is fatal, since lookups depend on one entity per id.
        if (!Objects::idMap.SetNew(e->id, e)) {
            const Text fault = "idMap.SetNew(e->id,e)" + Named("e", *e);
            QV_FATAL(fault.c_str());
        }
    }
    e->RegisterSensory(e->location, time, true, nullptr);
    Objects::ForEachFaction([&](const std::shared_ptr<Objects::Faction>& f) { f->CheckGridVisibility(e, time); });
    // Set last, so the sensory registration and the visibility checks above still run with the
    // entity marked as not inserted.
    e->isInserted = true;
}

// Handles new mobiles and those leaving storage; the unnamed bool is ignored. The owner's stored
// and active records are updated before the shared insertion, the vehicle list and grid after it.
void ServerWorld::InsertConstructedMobile(const std::shared_ptr<WorldEntity>& v, float& time, bool, bool resetHealth)
{
    QV_ASSERT(v);
    v->UpdateSystem();
    QV_WORLD_REQUIRE(Objects::NotInGridFault(*v));
    // Taken before InsertConstructedEntity registers the id; the signal at the end needs the
    // earlier state.
    const bool wasRegistered = Objects::idMap.Contains(v->id);
    if (wasRegistered) { // the check-out: the hangar that kept it lets it go
        if (auto* unit = dynamic_cast<Objects::MobileEntity*>(v.get())) {
            // A registered unit must still have a living holder; an expired link is fatal.
            if (unit->storedIn.expired()) {
                const Text fault = "!v->storedIn.expired()" + Named("v", *v);
                QV_FATAL(fault.c_str());
            }
            unit->storedIn.reset();
        }
        v->owner->RegisterStoredMobileLoss(v);
    }
    v->owner->RegisterActiveMobileGain(v);
    // The owner's signal gets the time from before the step. Called at 10, the insertion runs at
    // 10 + timeStep or later, while the signal carries 10.
    const float before = time;
    time += timeStep;
    InsertConstructedEntity(v, time, resetHealth);
    // Vehicles are the one kind of mobile accepted; others end in the fatal report after the
    // shared insertion has run.
    if (v->IsVehicle()) {
        Objects::vehicles.push_back(v);
        Objects::NoteListEntry(*v); // for the state broadcast's visit
        Objects::InsertIntoGrid(Objects::vehicleGrid, v->location, v);
    } else {
        const Text fault = "Cannot insert. Unexpected mobile: " + v->GetName();
        QV_FATAL(fault.c_str());
    }
    Objects::SignalNewMobileEntityToOwner(v, wasRegistered, before);
}

// Inserts a structure, lists it globally and with its owner, and settles the compounds before a
// working structure is enabled, because enabling may refresh the network.
void ServerWorld::InsertConstructedStructure(const std::shared_ptr<WorldEntity>& entity, float& time,
                                             bool rebuildCompoundsNow, bool resetHealth)
{
    const std::shared_ptr<Objects::Structure> s = std::dynamic_pointer_cast<Objects::Structure>(entity);
    QV_ASSERT(s);
    if (!s)
        return; // reached only when the fatal report returns
    QV_WORLD_REQUIRE(Objects::StructureStackFault(*s));
    InsertConstructedEntity(s, time, resetHealth);
    Objects::structures.push_back(s);
    Objects::NoteListEntry(*s); // for the state broadcast's visit
    Objects::InsertIntoGrid(Objects::structureGrid, s->location, s);
    s->owner->structures.push_back(s);
    if (s->IsTower())
        s->owner->towers.push_back(s);
    // A caller placing many structures can pass false and leave one rebuild for later, signalled
    // by the flag.
    if (rebuildCompoundsNow)
        Objects::RebuildCompounds(time);
    else
        Objects::compoundsOutdated = true;
    Objects::SignalNewStructureToOwner(s, time);
    if (!s->IsWorkingStructure())
        return;
    // The cast is unchecked and relies on the IsWorkingStructure test above.
    auto& working = static_cast<Objects::WorkingStructure&>(*s);
    using Objects::EnableOptions;
    using Objects::Force;
    using Objects::RefreshNetwork;
    using Objects::SignalStructure;
    // A structure that arrives already enabled is enabled again with Force::Yes, as its flag is
    // set before the enabling work has run here. This is allowed only with a deferred rebuild.
    if (working.isEnabled) {
        if (rebuildCompoundsNow)
            QV_FATAL("this should not happen anymore");
        else
            working.SetEnabled(true, time, {RefreshNetwork::No, Force::Yes, SignalStructure::Yes});
    }
    // The network is refreshed here only if the compounds were just rebuilt; otherwise the call is
    // forced and the refresh left out.
    if (working.IsEnabledOnPlacement())
        working.SetEnabled(true, time,
                           {rebuildCompoundsNow ? RefreshNetwork::Yes : RefreshNetwork::No,
                            rebuildCompoundsNow ? Force::No : Force::Yes, SignalStructure::Yes});
}

// Registers a new mobile directly in storage: it gets an id and a place in both stored lists, but
// no grid entry and no sensory registration. Before InsertConstructedMobile can deploy such a
// unit, its storedIn must refer to a living holder.
void ServerWorld::RegisterNewOffGrid(const std::shared_ptr<WorldEntity>& v, float& time)
{
    QV_ASSERT(v);
    QV_WORLD_REQUIRE(Objects::NotInGridFault(*v));
    QV_WORLD_REQUIRE(Objects::NotInsertedFault(*v, "v"));
    Objects::storedMobileEntities.push_back(v);
    Objects::NoteListEntry(*v); // for the state broadcast's visit
    time = std::max(time, v->OnConstructionFinished(time));
    Logging::LogEntity(commonRecord, v.get(), "Deployed into storage");
    if (!Objects::idMap.SetNew(v->id, v)) {
        const Text fault = "idMap.SetNew(v->id,v)" + Named("v", *v);
        QV_FATAL(fault.c_str());
    }
    // Comes after OnConstructionFinished so that the entity also receives the finishing time.
    BringForward(*v, time);
    v->owner->storedMobiles.push_back(v);
}

// Undoes an insertion or a storage entry. The type decides whether the id is released, which lists
// change and whether OnRemoval runs; notInGrid skips the grid removal for entities that are not
// there.
void ServerWorld::Remove(const std::shared_ptr<WorldEntity>& e, RemovalType t, float& time, bool notInGrid,
                         bool ignoreIndestructible)
{
    QV_ASSERT(e);
    if (!e)
        return; // reached only when the fatal report returns
    time = std::max(time, e->time) + timeStep;
    e->time = time;
    // One comparison catches both mistakes: destroying an inserted entity as if stored, and
    // removing one by another type when it is not inserted.
    if (e->isInserted == (t == RemovalType::DestroyedInStorage)) {
        const Text fault = "e->isInserted != ( t == RemovalType::DestroyedInStorage )" + Named("e", *e);
        QV_FATAL(fault.c_str());
    }
    if (!ignoreIndestructible && e->IsIndestructible()) {
        const Text fault = "ignoreIndestructible || !e->IsIndestructible()" + Named("e", *e);
        QV_FATAL(fault.c_str());
    }
    Logging::LogEntityLazily(commonRecord, e.get(), [&] {
        return "Removing entity (" + Objects::RemovalTypeToString(t) + ") at time=" + Text::FromFloat(time);
    });
    const bool move = t == RemovalType::EnteredStorage;
    if (!move) {
        // Storage keeps the id for redeployment; other types release it. A change of ownership
        // leaves health alone, while the remaining types set it to -1.
        Objects::idMap.Unset(e->id);
        if (t != RemovalType::ChangingOwnership)
            e->health = -1;
    }
    const std::shared_ptr<Objects::Structure> s = std::dynamic_pointer_cast<Objects::Structure>(e);
    if (s) {
        if (move) {
            const Text fault = "!move" + Named("e", *e);
            QV_FATAL(fault.c_str());
        }
        s->owner->RegisterStructureLoss(e);
        if (!notInGrid)
            Objects::RemoveFromGrid(Objects::structureGrid, s->location, s);
        // A structure missing from the list is fatal, whereas the mobile lists below tolerate a
        // miss.
        if (!FindAndErase(Objects::structures, e.get())) {
            const Text fault = "structures.FindAndErase(e)" + Named("e", *e);
            QV_FATAL(fault.c_str());
        }
    } else if (e->IsMobile()) {
        if (t == RemovalType::DestroyedInStorage) {
            e->owner->RegisterStoredMobileLoss(e);
        } else {
            e->owner->RegisterActiveMobileLoss(e);
            // Entering storage moves the mobile from the owner's active record to its stored list;
            // the matching global move follows further down.
            if (move)
                e->owner->storedMobiles.push_back(e);
        }
        if (e->IsVehicle() && !notInGrid)
            Objects::RemoveFromGrid(Objects::vehicleGrid, e->location, e);
        if (t == RemovalType::DestroyedInStorage) {
            FindAndErase(Objects::storedMobileEntities, e.get()); // a miss is no fault
        } else if (e->IsVehicle()) {
            FindAndErase(Objects::vehicles, e.get()); // a miss is no fault
            if (move) {
                Objects::storedMobileEntities.push_back(e);
                Objects::NoteListEntry(*e); // for the state broadcast's visit
            }
        } else {
            const Text fault = "Type not supported at this point: " + e->GetName();
            QV_FATAL(fault.c_str());
        }
    } else {
        const Text fault = "Trying to remove unsupported entity " + e->GetName();
        QV_FATAL(fault.c_str());
    }
    // An entity entering storage still exists, so its removal hook does not run.
    if (!move) {
        Logging::LogEntity(worldDebugRecord, e.get(), "OnDestroy()");
        e->OnRemoval(t, time);
    }
    Objects::SignalRemoval(e, t, time);
    if (s)
        Objects::compoundsOutdated = true;
    // A stored entity has no sensory registration left to undo and is not visible to factions, so
    // this is skipped for it.
    if (t != RemovalType::DestroyedInStorage) {
        e->UnregisterSensory(e->location, time, true);
        Objects::ForEachFaction(
            [&](const std::shared_ptr<Objects::Faction>& f) { f->SignalDisappearance(e, time, true, false); });
    }
    e->isInserted = false;
}

// Returns a faction's own known terrain while it has sight data, and the base class's answer
// otherwise. The result is a reference into that data and must not outlive it.
const Grid::WorldData& ServerWorld::PlanningTerrain(const Objects::Faction& faction)
{
    if (faction.sight)
        return faction.sight->knownWorld;
    return World::PlanningTerrain(faction);
}

} // namespace Rules
