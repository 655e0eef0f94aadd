// hangar.cpp - storing, checking out and destroying stored units (see hangar.h).
#include "shared/objects/hangar.h"

#include <algorithm>

#include "include/except/assert.h"
#include "shared/objects/faction.h"
#include "shared/objects/idMap.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/mobileEntity.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/vehicle.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/cell_address.h"
#include "shared/sphereGrid/world_data.h"

namespace Objects {

namespace {

using Text = StringTemplate<char>;
using Result = MobilePlacementResult;

constexpr Logging::MessageType storedRecord{Logging::Severity::Common, 0};
constexpr Logging::MessageType debugRecord{Logging::Severity::Debug, 0};
constexpr Logging::MessageType refusedRecord{Logging::Severity::NonFatalError, 4};

/// " (with a='..' and b='..') evaluates to false" for the named entities of a failed check.
Text With(std::initializer_list<std::pair<const char*, const WorldEntity*>> named)
{
    Text text = " (with ";
    bool first = true;
    for (const auto& [expr, entity] : named) {
        if (!first)
            text += " and ";
        first = false;
        text += Text(expr) + "='" + WorldEntity::GetName(entity) + "'";
    }
    return text + ") evaluates to false";
}

void Require(bool holds, const Text& check)
{
    if (!holds)
        QV_FATAL(check.c_str());
}

} // namespace

void Hangar::AdvanceTime(WorldEntity& unit, float& t)
{
    WorldEntity& self = ToEntity();
    t = std::max({self.time, t, unit.time}) + 0.001f;
    unit.time = t;
    self.time = t;
}

bool Hangar::Matches(const std::shared_ptr<Hangar>& hangar) const
{
    return hangar.get() == this;
}

bool Hangar::StoreLocally(const std::shared_ptr<WorldEntity>& e, float& t, bool,
                          const std::shared_ptr<Hangar>& sharedSelf)
{
    Require(sharedSelf.get() == this,
            "sharedSelf.get() == this" +
                With({{"ToEntity().GetName()", &ToEntity()},
                      {"sharedSelf->ToEntity().GetName()", sharedSelf ? &sharedSelf->ToEntity() : nullptr}}));
    if (!e || !CanStore(e))
        return false;
    const std::shared_ptr<MobileEntity> unit = std::dynamic_pointer_cast<MobileEntity>(e);
    if (!unit)
        return false; // defensive: only mobile units carry the storedIn link
    if (stored.size() >= GetCapacity())
        return false;
    AdvanceTime(*e, t);
    if (e->isInserted)
        Remove(e, RemovalType::EnteredStorage, t, !e->isInsertedIntoGrid, true);
    else if (!GetEntity(e->id))
        RegisterNewOffGrid(e, t); // produced straight into storage; a unit moved between stores is neither
    Logging::LogEntity(storedRecord, e.get(), " Now stored in " + ToEntity().GetName());
    unit->storedIn = sharedSelf;
    stored.push_back(TStored{unit});
    e->NoteChange(ChangeFlag::Store, t);
    Require(!e->isInsertedIntoGrid,
            "!e->isInsertedIntoGrid" + With({{"ToEntity().GetName()", &ToEntity()}, {"e->GetName()", e.get()}}));
    return true;
}

void Hangar::LocalCheckout(const std::shared_ptr<MobileEntity>& v, const GridSetup<5>::CellIdI& targetLocation,
                           float& t)
{
    Require(v != nullptr, "v" + With({{"ToEntity().GetName()", &ToEntity()}}));
    AdvanceTime(*v, t);
    Text reason;
    if (!ToEntity().owner->CanSpawnType(v, reason)) {
        Logging::LogEntity(refusedRecord, &ToEntity(),
                           "Failed to check out " + WorldEntity::GetDisplayName(v.get()) + ": " + reason);
        return;
    }
    const auto named = With({{"v->GetName()", v.get()}, {"ToEntity().GetName()", &ToEntity()}});
    Require(!v->isInsertedIntoGrid, "!v->isInsertedIntoGrid" + named);
    Require(v->storedIn.lock().get() == this, "v->storedIn.lock().get() == this" + named);
    Require(HasStoredLocally(v), "HasStoredLocally(v)" + named);
    Logging::LogEntity(debugRecord, &ToEntity(),
                       "Checking out " + v->GetName() + " to " + targetLocation.ToString());

    // A dead unit cannot be placed anywhere: it leaves the store for good instead of staying in
    // it forever, and goes the way of a unit destroyed in storage.
    if (v->health < 1) {
        Require(RemoveStored(v), "RemoveStored(v)" + named);
        v->storedIn.reset();
        Logging::LogEntity(debugRecord, &ToEntity(),
                           v->GetName() + " did not survive checkout to " + targetLocation.ToString());
        Remove(v, RemovalType::DestroyedInStorage, t, true, false);
        return;
    }

    // The target comes from the live world, yet a placement that fails must lose nothing: a
    // blocked or taken cell is refused before placing, and the unit starts from the target
    // itself, so the placement can neither hand it on to another hangar nor send it back to
    // where it stood before it was stored. It leaves the list only once it stands.
    // A target without footing would be a fall inside the unit's own stack, which placement
    // reports as the unit's destruction: it is refused here, and nothing is destroyed.
    Result r = Result::PlacementOkay;
    const GridSetup<5>::CellIdI before = v->location;
    const auto* vehicle = dynamic_cast<const Vehicle*>(v.get());
    if (!Grid::IsValid(targetLocation) || !Grid::world.IsClear(targetLocation)) {
        r = Result::PlacementFailedHarmfulOrBlocked;
    } else if (const std::shared_ptr<WorldEntity> occupant = GetVehicle(targetLocation);
               occupant && occupant != v) {
        r = Result::PlacementFailedPermanentlyObstructed;
    } else if (vehicle && !vehicle->HasFootingAt(targetLocation)) {
        Logging::LogEntity(refusedRecord, &ToEntity(),
                           "Checkout of " + v->GetName() + " to " + targetLocation.ToString() +
                               " refused: no footing there; the unit stays stored");
        return;
    } else {
        v->SetLocation(targetLocation);
        v->PlaceExactlyAt(r, targetLocation, 0.0f, 0.0f, false, false, false);
    }
    if (r != Result::PlacementOkay && r != Result::PlacementOkayFellDown) {
        v->SetLocation(before);
        Logging::LogEntity(refusedRecord, &ToEntity(),
                           "Checkout of " + v->GetName() + " failed unexpectedly: " +
                               Text(static_cast<std::int32_t>(r)));
        return;
    }
    Require(RemoveStored(v), "RemoveStored(v)" + named);
    v->NoteChange(ChangeFlag::Moved, t);
    Require(v->location.stackID == targetLocation.stackID,
            "v->location.stackID == targetLocation.stackID" + named);
    InsertConstructed(v, t, false, true); // a registered unit keeps its health and leaves storedIn there
    v->hasMoved = true;
    v->workActionLeft = 128;
    v->movementActionLeft = 1.0f;
    v->attackActionLeft = 0.0f; // out of the store, it may still drive but not fire this round
    v->NoteChange(ChangeFlag::Budgets, 0.0f);
    QV_ASSERT(v->storedIn.expired());
}

void Hangar::Lose(const std::shared_ptr<MobileEntity>& v)
{
    Require(v != nullptr, "v" + With({{"ToEntity().GetName()", &ToEntity()}}));
    const std::shared_ptr<Hangar> keeper = v->storedIn.lock();
    if (keeper.get() != this) {
        const WorldEntity* keeperEntity = keeper ? &keeper->ToEntity() : nullptr;
        Require(false, "v->storedIn.lock().get() == this (with v->GetName()='" + v->GetName() +
                           "', v->storedIn.lock()->ToEntity().GetName()='" + WorldEntity::GetName(keeperEntity) +
                           "', and ToEntity().GetName()='" + ToEntity().GetName() + "') evaluates to false");
    }
    v->storedIn.reset();
    Require(RemoveStored(v), "RemoveStored(v)" + With({{"v->GetName()", v.get()}, {"ToEntity().GetName()", &ToEntity()}}));
}

void Hangar::OnDestroy(float& t)
{
    WorldEntity& self = ToEntity();
    t = std::max(t, self.time);
    self.time = t;
    std::vector<TStored> units;
    units.swap(stored);
    for (const TStored& entry : units) {
        const std::shared_ptr<MobileEntity> unit = entry.entity.lock();
        if (!unit)
            continue; // a unit that is gone already has nothing left to destroy
        Remove(unit, RemovalType::DestroyedInStorage, t, true, false);
    }
}

bool Hangar::RemoveStored(const std::shared_ptr<WorldEntity>& v)
{
    if (!v)
        return false;
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        if (it->entity.lock() == v) {
            stored.erase(it);
            return true;
        }
    }
    return false;
}

bool Hangar::HasStoredLocally(const std::shared_ptr<WorldEntity>& unit) const
{
    if (!unit)
        return false;
    for (const TStored& s : stored)
        if (s.entity.lock() == unit)
            return true;
    return false;
}

bool Hangar::AcceptsFromImport(const std::shared_ptr<WorldEntity>& e) const
{
    const auto* unit = dynamic_cast<const MobileEntity*>(e.get());
    return unit && unit->storedIn.expired() && CanStore(e) && stored.size() < GetCapacity();
}

} // namespace Objects
