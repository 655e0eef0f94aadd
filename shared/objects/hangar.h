// hangar.h - a place that keeps mobile units out of the world: stored units have no cell, no
// sight and take no part in the round, but stay registered and owned. Hangar is the interface
// of such a place and the keeper of its list; the Vehicle Store is the hangar of this system.
//
// A unit enters a hangar when it drives onto an own store (the vehicle's placement offers it
// through TryStore), when a plant produces straight into storage, or when a world file restores
// it; it leaves through LocalCheckout (back onto a cell), OnDestroy (gone with the hangar) or,
// in the client's mirror, Lose (on its way into another hangar).
//
// Time rule: to advance the time is t = max(hangar entity's time, t, unit's time) + 0.001,
// stored back into t, the unit and the hangar entity.
//
// Promises:
//   1. StoreLocally either takes the unit in and answers true, or answers false with nothing
//      changed and nothing logged (empty unit, one CanStore refuses, a full hangar).
//   2. LocalCheckout never ends the process on a failed placement: a refusal by the owner's
//      unit limit or a placement onto the target that fails is logged (NonFatalError) and the
//      unit stays stored, listed and registered, with storedIn unchanged.
//   3. OnDestroy removes every unit still listed (DestroyedInStorage) and skips entries whose
//      unit no longer exists; the list is empty afterwards.
//   4. AcceptsFromImport answers, without side effects, whether StoreLocallyFromImport would
//      take the entity, so a loader can refuse a file instead of tripping the assertion.
//
// Invariants:
//   1. stored lists each unit at most once, in the order the units arrived.
//   2. A unit's storedIn refers to a hangar exactly while that hangar lists it.
//   3. stored never holds more than GetCapacity entries.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/grid/grid_setup.h"

namespace Objects {

class WorldEntity;
class MobileEntity;

/// A keeper of stored units.
class Hangar {
public:
    /// One stored unit; weak, the world lists and the registry keep it alive.
    struct TStored {
        std::weak_ptr<MobileEntity> entity;
    };

    virtual ~Hangar() = default;

    // ---- the virtual operations, in slot order ----
    /// 1. Puts the stored unit v onto targetLocation at time (advanced); promise 2.
    virtual void LocalCheckout(const std::shared_ptr<MobileEntity>& v, const GridSetup<5>::CellIdI& targetLocation,
                               float& time);
    /// 2. The hangar's entity.
    virtual const WorldEntity& ToEntity() const = 0;
    /// 3. The hangar's entity.
    virtual WorldEntity& ToEntity() = 0;
    /// 4. How many units it keeps at most.
    virtual std::uint32_t GetCapacity() const = 0;
    /// 5. May a unit kept in hangar be checked out here? Only when hangar is this one.
    virtual bool Matches(const std::shared_ptr<Hangar>& hangar) const;
    /// 6. Would it keep entity at all (room aside)?
    virtual bool CanStore(const std::shared_ptr<WorldEntity>& entity) const = 0;
    /// 7. Stores entity read from a world file or the journal at time 0; a refusal is a
    /// programming error (AcceptsFromImport tells beforehand).
    virtual void StoreLocallyFromImport(const std::shared_ptr<WorldEntity>& entity) = 0;
    /// 8. Takes entity in at time (advanced by the storing), here or in a hangar that stands in
    /// for this one; false when nothing takes it.
    virtual bool TryStore(const std::shared_ptr<WorldEntity>& entity, float& time) = 0;
    /// 9. Releases the stored unit v (the client's mirror moves a unit to another hangar this
    /// way): v's storedIn must be this hangar and v listed here, both fatal assertions; after it
    /// v is kept nowhere (invariant 2).
    virtual void Lose(const std::shared_ptr<MobileEntity>& v);

    // ---- the common operations ----
    /// Takes e into this hangar at t (promise 1): out of the world when it is in it, registered
    /// off the grid when it is new, moved over when another hangar kept it. flag has no effect;
    /// sharedSelf must be this hangar (a fatal assertion), it becomes e's storedIn.
    bool StoreLocally(const std::shared_ptr<WorldEntity>& e, float& t, bool flag,
                      const std::shared_ptr<Hangar>& sharedSelf);
    /// Destroys every unit still stored, at t (promise 3).
    void OnDestroy(float& t);
    /// Erases the first entry of v, keeping the order of the rest; false when v is not listed.
    bool RemoveStored(const std::shared_ptr<WorldEntity>& v);
    /// unit is in this hangar's own list; an expired entry matches nothing.
    bool HasStoredLocally(const std::shared_ptr<WorldEntity>& unit) const;
    /// Would StoreLocallyFromImport take e (promise 4): e is a unit not kept anywhere, CanStore
    /// takes it and there is room left.
    bool AcceptsFromImport(const std::shared_ptr<WorldEntity>& e) const;

    std::vector<TStored> stored; ///< the stored units in arrival order (invariants 1 and 3)

private:
    /// The time rule of the header for unit.
    void AdvanceTime(WorldEntity& unit, float& t);
};

} // namespace Objects
