// compound.h - a faction's resource pool: its member structures, the five totals over them and
// the member-stock operations the faction's resource changes go through.
//
// The faction owns its compound by value. This module holds the record and the member lists;
// the balance, the round steps and the member-stock operations over the working structures'
// shares are the economy's (they see working structures, which this layer does not).
//
// Invariants:
//   1. allStructures holds every structure added since the last ClearMembers, in the order added;
//      workingStructures the working ones among them, in the same order.
//   2. The lists hold weak references: a member that died reads as expired and is skipped.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/objects/resources.h"

namespace Objects {

class WorldEntity;

/// The pool of one faction's resources.
class Compound {
public:
    /// The five totals over the members.
    struct Totals {
        ResourceVector production;  ///< positive round flows of the running members
        ResourceVector consumption; ///< magnitudes of the negative round flows
        ResourceVector balance;     ///< what the compound holds after one round
        ResourceVector storage;     ///< the members' own stores
        ResourceVector storageMax;  ///< the members' store capacities
    };

    /// Appends structure to allStructures, and to workingStructures when it is a working structure.
    void Add(const std::shared_ptr<WorldEntity>& structure);
    /// Empties both member lists (a rebuild adds every structure again).
    void ClearMembers();

    /// Takes the amounts of v out of the live members' shares; v keeps what could not be taken.
    void Withdraw(ResourceVector& v);
    /// Settles the income (positive) or expense (negative) of change over the members' stores;
    /// change keeps what could not be settled.
    void ChangeStorage(ResourceVector& change, float& time);
    /// The sum of the live members' shares of one resource.
    std::int32_t SumStorageOf(ResourceWithoutMunition resource) const;

    /// Changes one resource of compound, drawing first on the member shares for an expense.
    static void ChangeResource(Compound& compound, float& time, ResourceWithoutMunition resource,
                               std::int32_t delta);

    std::vector<std::weak_ptr<WorldEntity>> workingStructures; ///< members in the balance (invariant 1)
    std::vector<std::weak_ptr<WorldEntity>> allStructures;     ///< every structure of the faction
    Totals total;        ///< recomputed by the balance
    bool stable = false; ///< the balance is stable; false before the first refresh
};

} // namespace Objects
