// hangar.h - a place that keeps mobile units out of the world: the part of it that placement
// and the consistency check of mobile units use.
//
// A unit that drives onto a cell offering a hangar of its own faction is offered to the hangar
// (TryStore); a stored unit's storedIn refers to the hangar exactly while the hangar lists it.
//
// Invariants:
//   1. stored lists each unit at most once, in the order the units arrived.
//   2. TryStore either takes the unit in and answers true, or answers false with nothing changed.
// Main thread only.
#pragma once

#include <memory>
#include <vector>

namespace Objects {

class WorldEntity;

/// A keeper of stored units.
class Hangar {
public:
    /// One stored unit; weak, the world lists keep it alive.
    struct TStored {
        std::weak_ptr<WorldEntity> entity;
    };

    virtual ~Hangar() = default;
    /// The hangar's entity.
    virtual const WorldEntity& ToEntity() const = 0;
    /// The hangar's entity.
    virtual WorldEntity& ToEntity() = 0;
    /// Takes entity in at time (advanced by the storing); false when it does not (invariant 2).
    virtual bool TryStore(const std::shared_ptr<WorldEntity>& entity, float& time) = 0;

    /// unit is in this hangar's own list.
    bool HasStoredLocally(const std::shared_ptr<WorldEntity>& unit) const
    {
        for (const TStored& s : stored)
            if (s.entity.lock() == unit)
                return true;
        return false;
    }

    std::vector<TStored> stored; ///< the stored units in arrival order (invariant 1)
};

} // namespace Objects
