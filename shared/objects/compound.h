// compound.h - a faction's resource pool: its member structures, the five totals over them, the
// automatic balance that switches members on and off until nothing would run short, the round's
// production and consumption, and the settling of resource changes over the members' stores and
// shares.
//
// The faction owns its compound by value. Members are held as world entities here (this header
// sits below the structure classes); every entry of workingStructures is a working structure.
//
// Promises:
//   1. A member is running when it is enabled and has no finished product waiting; only running
//      members add their round flow to the totals and to the round.
//   2. After RefreshState the compound is stable, or no enabled member whose switch-off could
//      help is left (then stable stays false). The balance never switches on the structure that
//      was switched off last (lastDisabledStructure).
//   3. A switch-off trial of the balance neither signals the structure nor changes who controls
//      it; only the member finally switched off signals (a Nexus Port keeps its control count).
//   4. TickBegin and Tick do nothing while the compound is unstable.
//   5. The member shares (compoundStock) hold only this round's pooled production: Tick moves
//      what the stores take into them and empties the shares, so nothing is counted twice.
//   6. ChangeStorage keeps every store within 0 and its capacity (asserted); an expense of an
//      unstable compound is settled as far as the stores allow, logged, and the compound
//      refreshed, instead of ending the program.
//
// Invariants:
//   1. allStructures holds every structure added since the last ClearMembers, in the order added;
//      workingStructures the working ones among them, in the same order.
//   2. The lists hold weak references: a member that died reads as expired and is skipped.
//   3. total.storage <= total.storageMax and total.storage >= 0 in every resource.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "include/string/str_class.h"
#include "shared/objects/resources.h"

namespace Objects {

class WorldEntity;
class WorkingStructure;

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

    // ---- the balance ----
    /// The five totals; an enabled member that cannot work is switched off first.
    Totals ComputeTotal();
    /// Recomputes the totals and switches members on or off until the compound is stable
    /// (promise 2); time is handed to every switch and advanced by it.
    void RefreshState(float& time);
    /// May structure be switched on? reason says why not ("generally cannot enable", or
    /// "lacking" and the short resources).
    bool CanSupport(WorkingStructure& structure, StringTemplate<char>& reason);

    // ---- the round ----
    /// The round's production and consumption: flows applied, deficits drawn from the stores,
    /// surpluses shared out to the members (promise 4).
    void TickBegin();
    /// The end of the round: the members' shares are offered to the stores (promise 5).
    void Tick(float time);

    // ---- stores and shares ----
    /// Offers x to the members' stores in passes; x keeps what was not taken.
    void Distribute(ResourceVector& x, float time);
    /// Settles the income (positive) or expense (negative) of change over the members' stores;
    /// change keeps what could not be settled (promise 6).
    void ChangeStorage(ResourceVector& change, float& time);
    /// Takes the amounts of v out of the live members' shares; v keeps what could not be taken.
    void Withdraw(ResourceVector& v);
    /// Sets the live members' shares to an even part of x; the first takes the remainders.
    void Spread(const ResourceVector& x);
    /// The sum of the live members' shares.
    ResourceVector SumStorage() const;
    /// The sum of the live members' shares of one resource.
    std::int32_t SumStorageOf(ResourceWithoutMunition resource) const;

    /// Changes one resource of compound, drawing first on the member shares for an expense.
    static void ChangeResource(Compound& compound, float& time, ResourceWithoutMunition resource,
                               std::int32_t delta);

    std::vector<std::weak_ptr<WorldEntity>> workingStructures; ///< members in the balance (invariant 1)
    std::vector<std::weak_ptr<WorldEntity>> allStructures;     ///< every structure of the faction
    Totals total;        ///< recomputed by the balance
    bool stable = false; ///< the balance is stable; false before the first refresh

private:
    /// The live members that are working structures, in member order.
    std::vector<std::shared_ptr<WorkingStructure>> LiveMembers() const;
    /// The switching-on search; see compound.cpp.
    bool EnableSearch(std::int32_t& best, ResourceVector& balance, std::int32_t depth, std::int32_t scoreSoFar,
                      std::size_t start, std::shared_ptr<WorkingStructure> (&slots)[2]);
};

/// Set when structures were inserted or removed; whoever needs the compounds current clears it
/// and calls RebuildCompounds.
extern bool compoundsOutdated;

/// Rebuilds every faction's member lists (the listed factions in order, then the Nexus faction)
/// and refreshes every compound at time; clears compoundsOutdated.
void RebuildCompounds(float& time);

/// Calls f with the compound of every live listed faction in list order, then with the Nexus
/// faction's. An empty f throws std::bad_function_call.
void ForEachCompound(const std::function<void(Compound&)>& f);

} // namespace Objects
