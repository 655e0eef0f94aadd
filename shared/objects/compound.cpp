// compound.cpp - the compound's member lists, its balance, its round steps and the settling of
// resource changes (see compound.h).
#include "shared/objects/compound.h"

#include <algorithm>
#include <limits>

#include "include/except/assert.h"
#include "shared/objects/faction.h"
#include "shared/objects/structures.h"
#include "shared/objects/worldEntity.h"
#include "shared/runtimeConfig/logging.h"

namespace Objects {

// RebuildCompounds clears this before its work and not after it, so a mark set while the rebuild
// runs is kept.
bool compoundsOutdated = false;

namespace {

using Text = StringTemplate<char>;

// The records for a member switched on or off by RefreshState are ordinary events; the two below
// them report an unbalanced compound as errors.
constexpr Logging::MessageType enabledRecord{Logging::Severity::Uncommon, 1};
constexpr Logging::MessageType disabledRecord{Logging::Severity::Uncommon, 2};
constexpr Logging::MessageType unstableRecord{Logging::Severity::NonFatalError, 0};
constexpr Logging::MessageType notStableRecord{Logging::Severity::NonFatalError, 6};

// Scores are mostly negative, since consumption counts against a set. Starting at 0 would refuse
// each set whose consumption outweighs a tenth of its production.
constexpr std::int32_t noScoreYet = -1000; ///< the switching-on search starts below every real score
// The lowest score is switched off, so a priority member leaving 5 short scores 25 and is spared
// if another member leaves 24 or less.
constexpr std::int32_t priorityPenalty = 20; ///< added to the switch-off score of a priority member

/// The round flow of a working structure alone.
ResourceVector FlowOf(const WorkingStructure& s)
{
    // Does not ask Running, because EnableSearch needs the flow of members that are still switched
    // off.
    ResourceVector flow;
    ResourceVector store;
    ResourceVector capacity;
    s.GetResourceFlow(flow, store, capacity);
    return flow;
}

/// Works this round (promise 1).
bool Running(const WorkingStructure& s)
{
    // A member holding a finished product stays enabled but stands still, so ComputeTotal gives it
    // no flow.
    return s.isEnabled && !s.HasProductReady();
}

/// Counts for the member-stock operations: alive in the world.
bool HoldsShare(const WorkingStructure& s)
{
    return s.health > 0;
}

/// The sum of the magnitudes of the negative amounts.
std::int32_t Shortfall(const ResourceVector& v)
{
    std::int32_t sum = 0;
    // A surplus of one resource does not make up for a lack of another: amounts of -3, 5 and -2
    // give 5.
    for (std::int32_t a : v.amount)
        sum += std::max(-a, 0);
    return sum;
}

// For switches meant to last, including those ComputeTotal makes on members that can no longer
// operate.
constexpr EnableOptions balanceSwitch{.signalStructure = SignalStructure::Yes};
constexpr EnableOptions trialSwitch{}; ///< promise 3: a trial does not signal the structure

} // namespace

void Compound::Add(const std::shared_ptr<WorldEntity>& structure)
{
    allStructures.push_back(structure);
    // The test keeps an invariant the rest relies on: entries of workingStructures are cast to
    // WorkingStructure without a check. Null and other entities go into allStructures alone.
    if (structure && structure->IsWorkingStructure())
        workingStructures.push_back(structure);
}

void Compound::ClearMembers()
{
    workingStructures.clear();
    allStructures.clear();
}

// Returns owning pointers in member order, so the members live through the caller's loop and the
// list may change meanwhile. Expired entries are skipped but not removed.
std::vector<std::shared_ptr<WorkingStructure>> Compound::LiveMembers() const
{
    std::vector<std::shared_ptr<WorkingStructure>> live;
    live.reserve(workingStructures.size());
    for (const std::weak_ptr<WorldEntity>& entry : workingStructures)
        if (std::shared_ptr<WorldEntity> e = entry.lock())
            live.push_back(std::static_pointer_cast<WorkingStructure>(std::move(e)));
    return live;
}

// ---------------------------------------------------------------- the balance

Compound::Totals Compound::ComputeTotal()
{
    Totals t;
    for (const std::weak_ptr<WorldEntity>& entry : workingStructures) {
        const std::shared_ptr<WorldEntity> e = entry.lock();
        if (!e)
            continue;
        auto& s = static_cast<WorkingStructure&>(*e);
        // The computation has a side effect, even when it is called for a trial: enabled members
        // that cannot operate are switched off before their flow is read.
        if (s.isEnabled && !s.IsOperational()) {
            float at = 0.0f;
            s.SetEnabled(false, at, balanceSwitch);
        }
        ResourceVector flow;
        ResourceVector store;
        ResourceVector capacity;
        s.GetResourceFlow(flow, store, capacity);
        // Only the flow is dropped; the store and capacity of a member that is off still count
        // below.
        if (!Running(s))
            flow = ResourceVector{};
        for (std::int32_t r = 0; r < resourceCount; ++r) {
            // Splits by sign so that both sums are held as positive numbers: a flow of 3 adds to
            // production, a flow of -2 adds 2 to consumption.
            if (flow.amount[r] >= 1)
                t.production.amount[r] += flow.amount[r];
            else
                t.consumption.amount[r] -= flow.amount[r];
        }
        // Stock counts towards the balance: a drain of 4 with 10 stored gives 6, so a compound may
        // live on its stores until they no longer cover the next round.
        t.balance += flow + store;
        t.storage += store;
        t.storageMax += capacity;
    }
    return t;
}

// The switching-on search: walks the switched-off members after start; a member's score is the
// score so far plus its consumption plus a tenth of its production, so cheap sets win. A set
// replaces the best only with a strictly greater score, so among equals the one found first wins
// (members in order, each single member before the pairs starting with it). slots[0] holds the
// top level's choice, slots[1] the second; depth 1 allows one more level.
bool Compound::EnableSearch(std::int32_t& best, ResourceVector& balance, std::int32_t depth, std::int32_t scoreSoFar,
                            std::size_t start, std::shared_ptr<WorkingStructure> (&slots)[2])
{
    const std::size_t level = depth > 0 ? 0 : 1;
    // Keeps the search from switching the member held in lastDisabledStructure straight back on.
    const std::shared_ptr<WorkingStructure> lastOff = lastDisabledStructure.lock();
    bool found = false;
    for (std::size_t i = start; i < workingStructures.size(); ++i) {
        const std::shared_ptr<WorldEntity> e = workingStructures[i].lock();
        if (!e)
            continue;
        auto m = std::static_pointer_cast<WorkingStructure>(e);
        if (m->isEnabled || !m->IsOperational() || m == lastOff)
            continue;
        const ResourceVector f = FlowOf(*m);
        // balance is shared with the nested call and the caller. The subtraction at the end of the
        // loop body undoes this, so each candidate is tried against the same start value.
        balance += f;
        std::int32_t consumed = 0;
        std::int32_t produced = 0;
        for (std::int32_t a : f.amount) {
            consumed += std::min(a, 0);
            produced += std::max(a, 0);
        }
        // Consuming 8 and producing 30 scores -8 + 3 = -5; consuming 2 and producing 5 scores -2 +
        // 0 = -2 and is preferred, if it also makes the balance stable.
        const std::int32_t score = scoreSoFar + consumed + produced / 10;
        if (balance.IsStable() && score > best) {
            best = score;
            slots[level] = m;
            // A pair found earlier may have left its second member here; without the reset it
            // would be switched on along with the new single choice.
            if (level == 0)
                slots[1].reset();
            found = true;
        }
        // Starting at i + 1 tries each pair once. The nested call returns true only if it beat
        // best and stored its member in slots[1], so m must then become the first half.
        if (depth > 0 && EnableSearch(best, balance, depth - 1, score, i + 1, slots)) {
            slots[level] = m;
            found = true;
        }
        balance = balance - f;
    }
    return found;
}

// Tries to repair a shortage first by switching on one or two members, so that running ones keep
// working, and only then by switching members off one at a time.
void Compound::RefreshState(float& time)
{
    total = ComputeTotal();
    stable = total.balance.IsStable();
    if (!stable) {
        std::int32_t best = noScoreYet;
        std::shared_ptr<WorkingStructure> slots[2];
        // A copy, because the search adds to and subtracts from it while total must stay as
        // computed.
        ResourceVector balance = total.balance;
        if (EnableSearch(best, balance, 1, 0, 0, slots)) {
            for (const std::shared_ptr<WorkingStructure>& chosen : slots) {
                if (!chosen)
                    continue;
                Logging::LogEntity(enabledRecord, chosen.get(), "Auto-balance: Structure enabled");
                chosen->SetEnabled(true, time, balanceSwitch);
            }
            total = ComputeTotal();
            stable = total.balance.IsStable();
            // The search accepts only sets whose flows make the balance stable, so the recomputed
            // total has to agree.
            QV_ASSERT(stable);
        }
    }
    // Each pass switches one enabled member off and recomputes, so the loop ends with a stable
    // balance or without candidates.
    while (!stable) {
        std::vector<std::shared_ptr<WorkingStructure>> candidates;
        for (const std::shared_ptr<WorkingStructure>& m : LiveMembers()) {
            if (!m->isEnabled)
                continue;
            const ResourceVector f = FlowOf(*m);
            for (std::int32_t r = 0; r < resourceCount; ++r) {
                // Only a member that uses a resource in shortage can help by stopping. The break
                // keeps it from being listed twice.
                if (f.amount[r] < 0 && total.balance.amount[r] < 0) {
                    candidates.push_back(m);
                    break;
                }
            }
        }
        if (candidates.empty())
            break; // nothing left that could help: the compound stays unstable
        std::shared_ptr<WorkingStructure> chosen;
        std::int32_t lowest = std::numeric_limits<std::int32_t>::max();
        for (const std::shared_ptr<WorkingStructure>& c : candidates) {
            // The member is really switched off for the trial, so the recomputed total includes
            // every effect of that. It must be on again before the next candidate is judged, or
            // the trials would add up.
            c->SetEnabled(false, time, trialSwitch);
            const std::int32_t score = Shortfall(ComputeTotal().balance) + (c->HasBalancePriority() ? priorityPenalty : 0);
            c->SetEnabled(true, time, trialSwitch);
            // With a strict comparison the earliest member wins among equals, which keeps the
            // choice repeatable.
            if (score < lowest) {
                lowest = score;
                chosen = c;
            }
        }
        Logging::LogEntity(disabledRecord, chosen.get(), "Auto-balance: Structure disabled ");
        chosen->SetEnabled(false, time, balanceSwitch);
        total = ComputeTotal();
        stable = total.balance.IsStable();
    }
    // Comes after the balancing because it depends on isEnabled: a member switched off above no
    // longer awaits deployment.
    for (const std::shared_ptr<WorkingStructure>& m : LiveMembers())
        m->awaitsDeployment = m->HasProductReady() && m->isEnabled;
}

bool Compound::CanSupport(WorkingStructure& structure, StringTemplate<char>& reason)
{
    // Must come before the marking below: ComputeTotal would switch off a member that is marked
    // enabled but not operational.
    if (!structure.IsOperational()) {
        reason = "generally cannot enable";
        return false;
    }
    const bool wasEnabled = structure.isEnabled;
    structure.isEnabled = true; // marked for the computation only, without switching
    const Totals trial = ComputeTotal();
    if (trial.balance.IsStable()) {
        // The mark is taken back on every path after the computation, so the question itself
        // leaves the structure's switch as it was.
        structure.isEnabled = wasEnabled;
        return true;
    }
    std::int32_t best = noScoreYet;
    std::shared_ptr<WorkingStructure> slots[2];
    ResourceVector balance = trial.balance;
    // The structure is still marked enabled and is therefore skipped as a helper for itself. Only
    // the existence of a set matters; the slots are dropped.
    const bool found = EnableSearch(best, balance, 1, 0, 0, slots);
    structure.isEnabled = wasEnabled;
    if (found)
        return true; // the refresh after the switch-on enables that set
    reason = "lacking";
    // Names each resource that is short in the trial with the structure on, before any helpers.
    for (std::int32_t r = 0; r < resourceCount; ++r)
        if (trial.balance.amount[r] < 0)
            reason = reason + " " + GetResourceName(r);
    return false;
}

// ---------------------------------------------------------------- the round

void Compound::TickBegin()
{
    if (!stable)
        return;
    ResourceVector v;
    // Flows of all running members are gathered in one vector before any store is touched.
    for (const std::shared_ptr<WorkingStructure>& m : LiveMembers())
        if (Running(*m))
            m->ApplyRoundFlow(v);
    ResourceVector p;
    ResourceVector n;
    v.Split(p, n);
    // Expenses are taken from the stores at once and n keeps what they could not pay. Income goes
    // to the member shares instead and reaches the stores only in Tick, so it can be spent during
    // the round.
    Distribute(n, 0.0f);
    Spread(p);
    // The balance of a stable compound counts its stock, so an unpaid rest means that totals and
    // stores disagree.
    if (!n.IsStable()) {
        Logging::Log(unstableRecord, "Compound resource vector unstable: {" + n.ToString() + "}");
        QV_FATAL("Compound resource vector unstable. Cannot recover. Terminating");
    }
}

void Compound::Tick(float time)
{
    if (!stable)
        return;
    // The sum must be taken before the shares are zeroed below, and both steps use the same
    // HoldsShare test.
    ResourceVector shares = SumStorage();
    Distribute(shares, time); // what no store takes is dropped
    for (const std::shared_ptr<WorkingStructure>& m : LiveMembers())
        if (HoldsShare(*m))
            m->compoundStock = ResourceVector{}; // promise 5
    // Renews the totals without judging them: stable keeps its value whatever happens inside
    // ComputeTotal, and a new shortage is left to RefreshState.
    const bool keep = stable;
    total = ComputeTotal();
    stable = keep;
}

// ---------------------------------------------------------------- stores and shares

void Compound::Distribute(ResourceVector& x, float time)
{
    // Positive amounts are offered to the stores, negative ones are demanded from them. On return
    // x holds what was not settled: -10 against stores that can pay 7 leaves -3.
    if (x.IsZero())
        return;
    ResourceVector p;
    ResourceVector n;
    x.Split(p, n);
    const std::vector<std::shared_ptr<WorkingStructure>> members = LiveMembers();
    const auto offer = [&](ResourceVector& part, std::int32_t pass, bool enabledOnly) {
        for (const std::shared_ptr<WorkingStructure>& m : members) {
            if (part.IsZero())
                return;
            if (enabledOnly && !m->isEnabled)
                continue;
            // Each member gets its own copy, so no change to the time carries over to the next
            // one.
            float at = time;
            m->ExchangeStorage(part, pass, at);
        }
    };
    // Income runs through the passes upwards and expenses downwards, so what is filled first is
    // drained last. Pass 4 closes both and is the only one that includes switched-off members.
    for (std::int32_t pass = 0; pass <= 4 && !p.IsZero(); ++pass)
        offer(p, pass, pass < 4);
    for (std::int32_t pass = 3; pass >= 0 && !n.IsZero(); --pass)
        offer(n, pass, true);
    if (!n.IsZero())
        offer(n, 4, false);
    x = p + n;
}

void Compound::ChangeStorage(ResourceVector& change, float& time)
{
    // An expense of an unstable compound (units pay while the balance is being restored) is
    // settled as far as the stores allow and followed by a refresh (promise 6).
    const bool wasStable = total.balance.IsStable();
    if (!wasStable)
        Logging::Log(notStableRecord, "Resource change in an unstable compound: balance=" + total.balance.ToString() +
                                          ", storage=" + total.storage.ToString() + ", change=" + change.ToString());
    // Distribute overwrites change with the unsettled rest, so the request is kept to work out
    // what really moved: asked -10, rest -3, settled -7. The caller finds the rest in change.
    const ResourceVector asked = change;
    Distribute(change, time);
    const ResourceVector settled = asked - change;
    // Both totals move together because the balance contains the stock. Updating them here spares
    // a full ComputeTotal for each payment.
    total.storage += settled;
    total.balance += settled;
    bool withinMax = true;
    for (std::int32_t r = 0; r < resourceCount; ++r)
        withinMax = withinMax && total.storage.amount[r] <= total.storageMax.amount[r];
    // Totals are carried forward rather than recounted, so this and the next check stop the game
    // when they drift from the stores.
    QV_DETAIL_CHECK(withinMax,
                    ::Except::Detail::Report(QV_HERE, "total.storage <= total.storageMax (with total.storage.ToString()='" +
                                                          total.storage.ToString() +
                                                          "' and total.storageMax.ToString()='" +
                                                          total.storageMax.ToString() + "') evaluates to false"));
    QV_DETAIL_CHECK(total.storage.IsStable(),
                    ::Except::Detail::Report(QV_HERE, "total.storage.IsStable() (with total.storage.ToString()='" +
                                                          total.storage.ToString() + "') evaluates to false"));
    // An unstable compound is refreshed after each change, income included, since new stock may
    // cover the shortage.
    if (!total.balance.IsStable() || !wasStable) {
        if (wasStable)
            Logging::Log(notStableRecord, "Compound balance is not stable: balance=" + total.balance.ToString() +
                                              ", storage=" + total.storage.ToString() +
                                              ", change=" + settled.ToString());
        RefreshState(time);
    }
}

// Adds up the members' compoundStock shares; the contents of the stores are in total.storage.
ResourceVector Compound::SumStorage() const
{
    ResourceVector sum;
    for (const std::shared_ptr<WorkingStructure>& m : LiveMembers())
        if (HoldsShare(*m))
            sum += m->compoundStock;
    return sum;
}

std::int32_t Compound::SumStorageOf(ResourceWithoutMunition resource) const
{
    return SumStorage()[resource];
}

// Takes v from the shares in member order and leaves the uncovered rest in it: a need of 10
// against shares of 4 and 3 leaves 3. Amounts must not be negative, as the minimum below would
// then increase a share.
void Compound::Withdraw(ResourceVector& v)
{
    for (const std::shared_ptr<WorkingStructure>& m : LiveMembers()) {
        if (!HoldsShare(*m))
            continue;
        for (std::int32_t r = 0; r < resourceCount; ++r) {
            std::int32_t& share = m->compoundStock.amount[r];
            if (share <= 0)
                continue;
            const std::int32_t taken = std::min(v.amount[r], share);
            share -= taken;
            v.amount[r] -= taken;
        }
        if (v.IsZero())
            return;
    }
}

void Compound::Spread(const ResourceVector& x)
{
    if (x.IsZero())
        return;
    std::vector<std::shared_ptr<WorkingStructure>> live;
    for (const std::shared_ptr<WorkingStructure>& m : LiveMembers())
        if (HoldsShare(*m))
            live.push_back(m);
    // Also guards the division by k. Without a member to hold it, the income is dropped.
    if (live.empty())
        return;
    const auto k = static_cast<std::int32_t>(live.size());
    // Shares are set and not added to, so Tick must have moved the old ones into the stores. Of 11
    // among three members each gets 3, and the first also gets the rest of 2.
    for (const std::shared_ptr<WorkingStructure>& m : live)
        for (std::int32_t r = 0; r < resourceCount; ++r)
            m->compoundStock.amount[r] = x.amount[r] / k;
    for (std::int32_t r = 0; r < resourceCount; ++r)
        live.front()->compoundStock.amount[r] += x.amount[r] % k;
}

void Compound::ChangeResource(Compound& compound, float& time, ResourceWithoutMunition resource, std::int32_t delta)
{
    // An expense uses the round's shares first and only the rest burdens the stores: -10 with
    // shares of 7 charges 3.
    if (delta < 0) {
        ResourceVector need = ResourceVector::Single(resource, -delta);
        compound.Withdraw(need);
        if (need[resource] == 0)
            return; // the member shares covered all of it
        ResourceVector charge = ResourceVector::Single(resource, -need[resource]);
        compound.ChangeStorage(charge, time);
        return;
    }
    // A delta of 0 passes an empty change, which moves nothing but still refreshes an unstable
    // compound. What the stores cannot take is not reported to the caller.
    ResourceVector income = delta > 0 ? ResourceVector::Single(resource, delta) : ResourceVector{};
    compound.ChangeStorage(income, time);
}

// ---------------------------------------------------------------- all compounds

void ForEachCompound(const std::function<void(Compound&)>& f)
{
    // Rejects an empty function up front, even when there is no compound to call it for.
    if (!f)
        throw std::bad_function_call();
    // Reads the size again on each turn, so f may add factions. Expired ones are skipped, and the
    // nexus is visited last.
    for (std::size_t i = 0; i < factions.size(); ++i)
        if (std::shared_ptr<Faction> faction = factions[i].lock())
            f(faction->compound);
    if (Faction::nexus)
        f(Faction::nexus->compound);
}

void RebuildCompounds(float& time)
{
    compoundsOutdated = false;
    for (std::size_t i = 0; i < factions.size(); ++i)
        if (std::shared_ptr<Faction> faction = factions[i].lock())
            faction->RebuildCompound();
    if (Faction::nexus)
        Faction::nexus->RebuildCompound();
    // Refreshing waits until all member lists are rebuilt, so no balance is computed while another
    // compound still has its old members.
    ForEachCompound([&time](Compound& c) { c.RefreshState(time); });
}

} // namespace Objects
