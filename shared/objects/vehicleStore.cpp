// vehicleStore.cpp - the Vehicle Store's hangar answers and its park (see structures.h).
#include "shared/objects/structures.h"

#include <algorithm>

#include "include/except/assert.h"
#include "shared/objects/vehicle.h"

namespace Objects {

namespace {

using Text = StringTemplate<char>;

} // namespace

// Lets a structure take in vehicles and share them with connected stores through a common Park
// object. A unit is offered to the store itself first and then to the park's members in list
// order. Connecting to a store at the same height records a link and creates, joins or merges
// parks, while disconnecting drops only the link. Removal hands the stored units to other members
// and then regroups the survivors by spreading fresh parks along the links that remain, so the
// links must be up to date before that step.
std::shared_ptr<Hangar> VehicleStore::SelfHangar()
{
    // Aliasing the store's own ownership: a unit's storedIn expires with the store.
    return std::shared_ptr<Hangar>(shared_from_this(), static_cast<Hangar*>(this));
}

std::shared_ptr<Hangar> VehicleStore::GetHangarFor(const std::shared_ptr<Vehicle>& vehicle)
{
    // Only the kind of entity is tested, not the room left; whether the unit is really taken is
    // decided later by StoreLocally.
    if (!CanStore(std::static_pointer_cast<WorldEntity>(vehicle)))
        return nullptr;
    return SelfHangar();
}

// ---- hangar answers ----

const WorldEntity& VehicleStore::ToEntity() const
{
    return *this;
}

WorldEntity& VehicleStore::ToEntity()
{
    return *this;
}

std::uint32_t VehicleStore::GetCapacity() const
{
    return capacity;
}

bool VehicleStore::Matches(const std::shared_ptr<Hangar>& hangar) const
{
    // The cast gives null for an empty reference as well as for another class of hangar, and
    // neither matches.
    const auto* other = dynamic_cast<const VehicleStore*>(hangar.get());
    if (!other)
        return false;
    if (!park)
        return other == this; // two lone stores share no park, even though both have none
    // Stores match when they share the same Park object, so a unit's hangar may be another member.
    // A store without a park never equals this non-null one.
    return other->park == park;
}

bool VehicleStore::CanStore(const std::shared_ptr<WorldEntity>& entity) const
{
    return entity && entity->IsVehicle();
}

void VehicleStore::StoreLocallyFromImport(const std::shared_ptr<WorldEntity>& e)
{
    QV_ASSERT(e);
    if (!e)
        return; // reached only when the fatal report returns
    if (!e->IsVehicle()) {
        const Text fault = "e->IsVehicle() (with e->GetName()='" + e->GetName() + "') evaluates to false";
        QV_FATAL(fault.c_str());
        return;
    }
    // The time is a local that is dropped afterwards. Only this store is tried, never the park,
    // and a refusal is fatal.
    float t = 0.0f;
    if (!Hangar::StoreLocally(e, t, false, SelfHangar()))
        QV_FATAL("[Hangar::StoreLocally(e,t,false,To<VehicleStore>::Cast(shared_from_this()))] evaluates to false");
}

bool VehicleStore::TryStore(const std::shared_ptr<WorldEntity>& entity, float& time)
{
    return entity && CanStore(entity) && StoreHereOrInPark(entity, time);
}

// ---- the park ----

bool VehicleStore::StoreHereOrInPark(const std::shared_ptr<WorldEntity>& e, float& t)
{
    if (StoreLocally(e, t, false, SelfHangar()))
        return true;
    if (!park)
        return false;
    const std::vector<std::weak_ptr<VehicleStore>> members = park->members; // storing may not change it; kept safe
    // Members are held weakly, so entries of stores that are gone fail to lock and are skipped.
    // The hangar passed along is the member's own, not this store's.
    for (const std::weak_ptr<VehicleStore>& entry : members)
        if (const std::shared_ptr<VehicleStore> s = entry.lock(); s && s->StoreLocally(e, t, false, s->SelfHangar()))
            return true;
    return false;
}

void VehicleStore::OnConnected(const std::shared_ptr<Structure>& neighbour, std::uint32_t, float&)
{
    const std::shared_ptr<VehicleStore> n = std::dynamic_pointer_cast<VehicleStore>(neighbour);
    if (!n || n->location.height != location.height)
        return;
    // Records this store's side of the link only. PropagatePark later follows links in the
    // direction in which they are held.
    linkedStores.push_back(n);
    if (n->park) {
        // Covers both remaining cases: without a park this store enters the neighbour's, and with
        // a different one the neighbour's whole park is merged into this store's.
        JoinPark(n->park);
    } else if (park) {
        park->members.push_back(n);
        n->park = park;
    } else {
        const auto fresh = std::make_shared<Park>();
        const std::shared_ptr<VehicleStore> self = std::static_pointer_cast<VehicleStore>(shared_from_this());
        fresh->members = {self, n};
        park = fresh;
        n->park = fresh;
    }
}

void VehicleStore::OnDisconnected(const std::shared_ptr<Structure>& neighbour, std::uint32_t, float&)
{
    if (!dynamic_cast<const VehicleStore*>(neighbour.get()))
        return;
    // An expired link locks to null and cannot equal the neighbour, which is non-null after the
    // cast above. The park stays as it is; regrouping happens in OnRemoval.
    const auto it = std::find_if(linkedStores.begin(), linkedStores.end(), [&](const std::weak_ptr<VehicleStore>& s) {
        return s.lock().get() == neighbour.get();
    });
    if (it != linkedStores.end())
        linkedStores.erase(it);
}

void VehicleStore::JoinPark(std::shared_ptr<Park> other)
{
    // By value: moving the members over drops their references, which may be the last ones.
    if (!other || other == park)
        return;
    if (!park) {
        park = other;
        park->members.push_back(std::static_pointer_cast<VehicleStore>(shared_from_this()));
        return;
    }
    // This store's park survives the merge: {A, B} joined with {C, D} becomes {A, B, C, D}, and C
    // and D are pointed to it. Expired entries are left behind.
    for (const std::weak_ptr<VehicleStore>& entry : other->members) {
        if (const std::shared_ptr<VehicleStore> s = entry.lock()) {
            park->members.push_back(s);
            s->park = park;
        }
    }
}

void VehicleStore::PropagatePark(const std::shared_ptr<Park>& target)
{
    // Ends the recursion where stores are linked in a ring or back to the caller, because each
    // store enters the target before its links are followed.
    if (park == target)
        return;
    JoinPark(target);
    if (park != target)
        return; // defensive: a linked store of another park would fill back and forth for ever
    const std::vector<std::weak_ptr<VehicleStore>> links = linkedStores;
    for (const std::weak_ptr<VehicleStore>& entry : links)
        if (const std::shared_ptr<VehicleStore> s = entry.lock())
            s->PropagatePark(target);
}

void VehicleStore::OnRemoval(RemovalType type, float& t)
{
    Structure::OnRemoval(type, t); // the other stores drop this one from their links here
    if (const std::shared_ptr<Park> old = park) {
        const std::vector<std::weak_ptr<VehicleStore>> members = old->members;
        for (const std::weak_ptr<VehicleStore>& entry : members) {
            const std::shared_ptr<VehicleStore> s = entry.lock();
            if (!s || s.get() == this)
                continue;
            // Every survivor loses its park in this pass, so that a null park in the next loop
            // marks a store not yet regrouped.
            s->park.reset();
            while (!stored.empty()) {
                const std::shared_ptr<MobileEntity> unit = stored.back().entity.lock();
                if (!unit) {
                    stored.pop_back(); // a unit that is gone needs no new place
                    continue;
                }
                // A unit is popped only after another store has accepted it. If the first member
                // takes 2 of 5 units and refuses the next, the remaining 3 are offered to the
                // following member; units nobody takes are still in stored when OnDestroy runs.
                if (!s->StoreLocally(unit, t, false, s->SelfHangar()))
                    break;
                stored.pop_back();
            }
        }
        for (const std::weak_ptr<VehicleStore>& entry : members) {
            const std::shared_ptr<VehicleStore> s = entry.lock();
            // A store that already has a park was reached from an earlier one. When B leaves the
            // chain A-B-C, A gets a fresh park, the links do not lead from A to C, and C therefore
            // gets its own.
            if (!s || s.get() == this || s->park)
                continue;
            const auto fresh = std::make_shared<Park>();
            s->JoinPark(fresh);
            const std::vector<std::weak_ptr<VehicleStore>> links = s->linkedStores;
            for (const std::weak_ptr<VehicleStore>& link : links)
                if (const std::shared_ptr<VehicleStore> l = link.lock())
                    l->PropagatePark(fresh);
        }
        park.reset();
    }
    // Runs last, with or without a park, once the units that found a new place have left stored.
    OnDestroy(t);
}

} // namespace Objects
