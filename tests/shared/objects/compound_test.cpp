// Compounds: the automatic balance (switching on, switching off, priority, the last switched-off
// structure), the supply test, the round steps, the settling of changes over the stores and
// shares, the faction's resource change and amount, and the vector operations.
#include <gtest/gtest.h>

#include "economyFixture.h"

namespace {

using namespace EconomyTest;

// Place only enters a structure in the grid and in its owner's books. The compound sees it after
// Rebuild, and the balance acts on it in RefreshState, so the tests keep to that order. Amounts
// written as V(...) run Fuel, Minerals, Energy, Uranium.
class Compounds : public EconomyFixture {
protected:
    /// An enabled Fuel Container holding fuel.
    std::shared_ptr<FuelContainer> FuelStore(const Cell& at, std::int32_t fuel)
    {
        const auto store = Place<FuelContainer>(me, at);
        store->isEnabled = true;
        store->storage = V(fuel, 0, 0, 0);
        return store;
    }
    /// An enabled, operational mine without deposits: Energy -10.
    std::shared_ptr<Mine> EmptyMine(const Cell& at)
    {
        // The foundation fills the column beneath the mine, which keeps it without deposits. Its
        // only part in the balance is then the 10 Energy it draws.
        Pave(at);
        const auto mine = Place<Mine>(me, at);
        mine->operational = true;
        mine->isEnabled = true;
        return mine;
    }
    /// The names of the structures the balance switched off, in order.
    std::vector<std::string> Disabled() const
    {
        std::vector<std::string> names;
        // The log records come in the order they were written, so the names give the order of
        // switching off. Each record holds only a pointer to its entity, so the structures must
        // still be alive when this is called.
        for (const ObjectsTest::LoggedRecord& r : log.records)
            if (r.text == "Auto-balance: Structure disabled ")
                names.push_back(static_cast<const WorldEntity*>(r.entity)->GetName().c_str());
        return names;
    }
    static std::string NameOf(const std::shared_ptr<Structure>& s) { return s->GetName().c_str(); }
};

// With no Fuel in store the generator's own draw of 10 cannot be met, and the 20 Energy it yields
// does not make up for that. Switching it off leaves a compound with no flows, which is stable,
// and the structure is remembered in lastDisabledStructure.
TEST_F(Compounds, ALoneGeneratorWithoutFuelIsSwitchedOff)
{
    const auto generator = Place<Generator>(me, {site, 0});
    generator->isEnabled = true;
    Rebuild(me);
    me->compound.RefreshState(t);
    EXPECT_FALSE(generator->isEnabled);
    EXPECT_TRUE(me->compound.stable);
    EXPECT_EQ(Disabled(), (std::vector<std::string>{NameOf(generator)}));
    EXPECT_EQ(lastDisabledStructure.lock(), generator);
}

TEST_F(Compounds, OnEqualDeficitsTheNexusPortIsKeptLongest)
{
    const auto port = Place<NexusPort>(me, {site, 0});
    port->isEnabled = true;
    // A countdown of 0 together with a count of 1 in the faction describes a port that is already
    // controlled. The two are set by hand because Place does not run the steps that lead to
    // control.
    port->controlCountdown = 0;
    me->nexusPortsControlled = 1;
    const auto mine = EmptyMine({Beside(0), 0});
    Rebuild(me);
    me->compound.RefreshState(t);
    const std::vector<std::string> off = Disabled();
    ASSERT_FALSE(off.empty());
    // Port and mine draw 10 Energy each and nothing supplies it, so the mine going off does not
    // yet cover the port. Only the first name is therefore checked, and the port may follow it in
    // the list.
    EXPECT_EQ(off[0], NameOf(mine));
}

// To find what to switch off, the balance tries structures in turn. Such a trial must not run the
// real consequences of a port going off and on again, so the port's countdown, the faction's
// counts, the hooks, the log and the change flags are all compared afterwards.
TEST_F(Compounds, TrialsLeaveAControlledPortsCountAlone)
{
    // Energy -10 overall; switching off the plant alone makes the compound stable.
    const auto port = Place<NexusPort>(me, {site, 0});
    port->isEnabled = true;
    port->controlCountdown = 0;
    me->nexusPortsControlled = 1;
    const auto plant = Place<VehiclePlant>(me, {Beside(0), 0});
    // A plant with an empty queue cannot be enabled at all, so it needs something to build before
    // it can take part in the balance.
    plant->queue.Append({TUniqueID{}, Generator::Prototype()->Instantiate(me, {Beside(1), 0}, 0.0f)});
    plant->isEnabled = true;
    const auto generator = Place<Generator>(me, {Beside(2), 0});
    generator->isEnabled = true;
    const auto factory = Place<MunitionFactory>(me, {Beside(3), 0});
    factory->isEnabled = true;
    Rebuild(me);

    me->compound.RefreshState(t);

    EXPECT_TRUE(me->compound.stable);
    EXPECT_EQ(Disabled(), (std::vector<std::string>{NameOf(plant)}));
    EXPECT_TRUE(port->isEnabled);
    EXPECT_EQ(port->controlCountdown, 0);
    EXPECT_EQ(me->nexusPortsControlled, 1u);
    EXPECT_EQ(me->nexusPortsAcquiring, 0u);
    EXPECT_EQ(HookCount("CheckNexusPortGoal"), 0);
    EXPECT_TRUE(Lines("Lost control").empty());
    EXPECT_TRUE(Lines("Acquiring control").empty());
    // The control flag would report a change of control that did not happen, even if the countdown
    // had been put back to 0.
    EXPECT_EQ(port->changeFlags & ChangeFlag::Control, 0u);
}

TEST_F(Compounds, ASwitchedOffGeneratorIsSwitchedOnWhenItCoversTheDeficit)
{
    EmptyMine({site, 0});
    const auto store = FuelStore({Beside(0), 0}, 100);
    const auto generator = Place<Generator>(me, {Beside(1), 0});
    Rebuild(me);
    me->compound.RefreshState(t);
    EXPECT_TRUE(generator->isEnabled);
    EXPECT_EQ(Lines("Auto-balance: Structure enabled"), (std::vector<std::string>{"Auto-balance: Structure enabled"}));
    EXPECT_TRUE(Disabled().empty());
    EXPECT_TRUE(me->compound.stable);
    // The balance is the stock plus one round of flows: Fuel 100 - 10 = 90, and Energy 20 from the
    // generator less 10 for the mine = 10.
    EXPECT_EQ(me->compound.total.balance, V(90, 0, 10, 0));

    // Scores: the generator -10 + 20 / 10 = -8; a core with Uranium in store -5 + 40 / 10 = -1 wins.
    generator->isEnabled = false;
    // The generator is off again, so the mine's 10 Energy is uncovered and two sources now
    // compete. The Uranium in this store is what lets the core be considered; once it runs, Energy
    // stands at 40 - 10 = 30 and the generator is not needed.
    const auto uranium = Place<UraniumStorage>(me, {Beside(2), 0});
    uranium->isEnabled = true;
    uranium->storage = V(0, 0, 0, 50);
    const auto core = Place<ReactorCore>(me, {Beside(3), 0});
    // The compound still holds the structures of the last rebuild, so the new store and the core
    // would be left out of the choice without this.
    Rebuild(me);
    me->compound.RefreshState(t);
    EXPECT_TRUE(core->isEnabled);
    EXPECT_FALSE(generator->isEnabled);
}

TEST_F(Compounds, TheLastSwitchedOffStructureIsNeverSwitchedBackOn)
{
    const auto mine = EmptyMine({site, 0});
    FuelStore({Beside(0), 0}, 100);
    const auto generator = Place<Generator>(me, {Beside(1), 0});
    // Marks the generator as the one switched off last, which bars it from being switched on
    // again. It would otherwise cover the mine's deficit, as in the test before, so the balance
    // has to give up the mine instead.
    lastDisabledStructure = generator;
    Rebuild(me);
    me->compound.RefreshState(t);
    EXPECT_FALSE(generator->isEnabled);
    EXPECT_EQ(Disabled(), (std::vector<std::string>{NameOf(mine)}));
    EXPECT_TRUE(me->compound.stable);
}

// CanSupport asks whether the compound could carry the structure if it were on, and writes the
// reason when it could not. The three stages are an empty queue, a queue without supplies, and a
// queue whose needs are covered.
TEST_F(Compounds, CanSupportExplainsARefusal)
{
    const auto plant = Place<VehiclePlant>(me, {site, 0});
    Rebuild(me);
    StringTemplate<char> reason;
    EXPECT_FALSE(me->compound.CanSupport(*plant, reason));
    EXPECT_EQ(reason, StringTemplate<char>("generally cannot enable"));

    plant->queue.Append({TUniqueID{}, Generator::Prototype()->Instantiate(me, {Beside(1), 0}, 0.0f)});
    EXPECT_FALSE(me->compound.CanSupport(*plant, reason));
    // The missing resources are listed in the order of the resource kinds, separated by spaces.
    // The text replaces the reason left by the call before.
    EXPECT_EQ(reason, StringTemplate<char>("lacking Minerals Energy"));
    EXPECT_FALSE(plant->isEnabled); // marked only for the test

    // A switched-off generator with Fuel in store would cover the Energy: supported.
    FuelStore({Beside(2), 0}, 100);
    // The generator stays off on purpose: the test must count what it could supply, not only what
    // already runs.
    Place<Generator>(me, {Beside(3), 0});
    const auto minerals = Place<MineralContainer>(me, {Beside(4), 0});
    minerals->isEnabled = true;
    minerals->storage = V(0, 50, 0, 0);
    // Brings the two stores and the generator into the compound; the answer before this was given
    // without them.
    Rebuild(me);
    EXPECT_TRUE(me->compound.CanSupport(*plant, reason));
}

// Shares are kept per resource in compoundStock, apart from a store's own storage. That is why
// Fuel Containers can hold a share of Energy here, although they cannot store it.
TEST_F(Compounds, SpreadSharesEvenlyAndGivesTheRemaindersToTheFirst)
{
    std::vector<std::shared_ptr<FuelContainer>> stores;
    for (int k = 0; k < 3; ++k)
        stores.push_back(FuelStore({Beside(k), 0}, 0));
    const auto dead = FuelStore({Beside(4), 0}, 0);
    dead->health = 0; // holds no share
    Rebuild(me);
    me->compound.Spread(V(10, 0, 5, 0));
    // Fuel 10 over three stores is 3 each with 1 left over, and Energy 5 is 1 each with 2 left
    // over. The first store takes both remainders: 3 + 1 = 4 and 1 + 2 = 3.
    EXPECT_EQ(stores[0]->compoundStock, V(4, 0, 3, 0));
    EXPECT_EQ(stores[1]->compoundStock, V(3, 0, 1, 0));
    EXPECT_EQ(stores[2]->compoundStock, V(3, 0, 1, 0));
    EXPECT_EQ(dead->compoundStock, ResourceVector{});
    EXPECT_EQ(me->compound.SumStorage(), V(10, 0, 5, 0));
    me->compound.Spread(ResourceVector{}); // nothing happens
    EXPECT_EQ(stores[0]->compoundStock, V(4, 0, 3, 0));

    ResourceVector need = V(6, 0, 4, 0);
    // Withdraw empties the shares in store order and lowers the need by what it got. Fuel 6 is 4
    // from the first and 2 from the second; Energy 4 is 3 and 1.
    me->compound.Withdraw(need);
    EXPECT_EQ(need, V(0, 0, 0, 0));
    EXPECT_EQ(stores[0]->compoundStock, V(0, 0, 0, 0));
    EXPECT_EQ(stores[1]->compoundStock, V(1, 0, 0, 0));
    need = V(100, 0, 0, 0);
    me->compound.Withdraw(need);
    // The shares still hold 1 + 3 = 4 Fuel, so 100 - 4 = 96 stays unmet and is left in the
    // argument.
    EXPECT_EQ(need, V(96, 0, 0, 0));
}

TEST_F(Compounds, DistributeOffersToTheStoresThatTakeAndReturnsTheRest)
{
    const auto store = FuelStore({site, 0}, 390);
    Rebuild(me);
    ResourceVector zero;
    me->compound.Distribute(zero, t);
    EXPECT_EQ(zero, ResourceVector{});
    // An empty change must not mark the store as changed.
    EXPECT_EQ(store->changeFlags, 0u);

    ResourceVector energy = V(0, 0, 50, 0);
    me->compound.Distribute(energy, t);
    EXPECT_EQ(energy, V(0, 0, 50, 0)); // no store takes Energy

    ResourceVector mixed = V(30, 0, 0, 0);
    me->compound.Distribute(mixed, t);
    // The container holds at most 400, so 10 of the 30 fit on top of 390 and 20 come back.
    EXPECT_EQ(mixed, V(20, 0, 0, 0));
    EXPECT_EQ(store->storage, V(400, 0, 0, 0));
    ResourceVector expense = V(-500, 0, 0, 0);
    me->compound.Distribute(expense, t);
    // An expense works the same way with the sign turned: the store gives its 400 and -100 remains
    // to be paid.
    EXPECT_EQ(expense, V(-100, 0, 0, 0));
    EXPECT_EQ(store->storage, ResourceVector{});
}

TEST_F(Compounds, ChangeResourceDrawsOnTheSharesFirst)
{
    const auto store = FuelStore({site, 0}, 100);
    Rebuild(me);
    me->compound.RefreshState(t);
    store->compoundStock = V(30, 0, 0, 0);
    // What the faction owns is stock plus shares, 100 + 30.
    EXPECT_EQ(store->GetOwnerResource(Fuel), 130);

    Compound::ChangeResource(me->compound, t, Fuel, -20);
    EXPECT_EQ(store->compoundStock, V(10, 0, 0, 0));
    EXPECT_EQ(store->storage, V(100, 0, 0, 0));
    // The total counts the stores alone. A payment met from the shares leaves it at 100 while the
    // owned amount falls to 110.
    EXPECT_EQ(me->compound.total.storage, V(100, 0, 0, 0));
    EXPECT_EQ(store->GetOwnerResource(Fuel), 110);

    Compound::ChangeResource(me->compound, t, Fuel, -50); // 10 from the share, 40 from the store
    EXPECT_EQ(store->compoundStock, ResourceVector{});
    EXPECT_EQ(store->storage, V(60, 0, 0, 0));
    EXPECT_EQ(me->compound.total.storage, V(60, 0, 0, 0));

    Compound::ChangeResource(me->compound, t, Fuel, 15);
    // Income goes into the store, 60 + 15, and not into the share, which was used up by the
    // payment before.
    EXPECT_EQ(store->storage, V(75, 0, 0, 0));
    EXPECT_EQ(store->GetOwnerResource(Fuel), 75);
    Compound::ChangeResource(me->compound, t, Fuel, 0);
    EXPECT_EQ(store->GetOwnerResource(Fuel), 75);
}

TEST_F(Compounds, APaymentOfAnUnstableCompoundIsSettledLoggedAndRefreshed)
{
    const auto store = FuelStore({site, 0}, 100);
    const auto generator = Place<Generator>(me, {Beside(0), 0});
    Rebuild(me);
    me->compound.RefreshState(t);
    ASSERT_TRUE(me->compound.stable);
    generator->isEnabled = true; // switched on behind the balance's back
    // Builds a contradictory state by hand: the total is computed afresh so that its storage is
    // right, then the balance and the stable flag are overwritten to look like a shortage. The
    // payment must still be settled before the compound is refreshed.
    me->compound.total = me->compound.ComputeTotal();
    me->compound.total.balance = V(-5, 0, 0, 0);
    me->compound.stable = false;

    Compound::ChangeResource(me->compound, t, Fuel, -30);

    EXPECT_EQ(store->storage, V(70, 0, 0, 0));
    const auto logged = Lines("Resource change in an unstable compound: ");
    ASSERT_EQ(logged.size(), 1u);
    bool kindSix = false;
    // Lines gives only texts, so the records are searched again for the one with this text to
    // check its severity and kind.
    for (const ObjectsTest::LoggedRecord& r : log.records)
        kindSix |= r.text == logged[0] && r.type.severity == Logging::Severity::NonFatalError && r.type.kind == 6;
    EXPECT_TRUE(kindSix);
    EXPECT_TRUE(me->compound.stable); // refreshed
    EXPECT_EQ(me->compound.total.storage, V(70, 0, 0, 0));
}

TEST_F(Compounds, APaymentThatLeavesTheBalanceShortRefreshesTheCompound)
{
    const auto store = FuelStore({site, 0}, 15);
    // With 15 Fuel the generator just fits, since 15 - 10 = 5 is left over. After paying 10 the
    // same sum is 5 - 10 = -5, which is the balance in the logged line.
    const auto generator = Place<Generator>(me, {Beside(0), 0});
    generator->isEnabled = true;
    Rebuild(me);
    me->compound.RefreshState(t);
    ASSERT_TRUE(generator->isEnabled);
    Compound::ChangeResource(me->compound, t, Fuel, -10); // 5 left, the generator needs 10
    EXPECT_EQ(Lines("Compound balance is not stable: balance=Fuel: -5,Energy: 20, storage=Fuel: 5, change=Fuel: -10")
                  .size(),
              1u);
    EXPECT_FALSE(generator->isEnabled);
    EXPECT_TRUE(me->compound.stable);
}

TEST_F(Compounds, StorageBeyondTheCapacityEndsTheProgram)
{
    // In this style the child process runs the test again from its start instead of continuing
    // from a fork, so the setup above the death statement must be repeatable.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto store = FuelStore({site, 0}, 0);
    Rebuild(me);
    me->compound.RefreshState(t);
    // The store has room for the 10 Fuel, so only the check of the totals can stop the change: 10
    // against a maximum of 0.
    me->compound.total.storageMax = ResourceVector{}; // the totals disagree with the store
    ResourceVector income = V(10, 0, 0, 0);
    EXPECT_DEATH(me->compound.ChangeStorage(income, t),
                 "total.storage <= total.storageMax \\(with total.storage.ToString\\(\\)='Fuel: 10' and "
                 "total.storageMax.ToString\\(\\)=''\\) evaluates to false");
}

// A round has two steps. TickBegin settles the flows and leaves what no store takes as shares;
// Tick then moves the shares into the stores.
TEST_F(Compounds, ARoundAppliesTheFlowsAndMovesTheSharesIntoTheStores)
{
    const auto store = FuelStore({site, 0}, 100);
    const auto generator = Place<Generator>(me, {Beside(0), 0});
    generator->isEnabled = true;
    const auto port = Place<NexusPort>(me, {Beside(1), 0});
    port->isEnabled = true;
    port->controlCountdown = 0;
    Rebuild(me);
    me->compound.RefreshState(t);
    ASSERT_TRUE(me->compound.stable);

    // Flows: Fuel -10 + 10, Minerals +10, Energy +20 - 10, Uranium +5.
    me->compound.TickBegin();
    EXPECT_EQ(store->storage, V(100, 0, 0, 0));
    // Fuel cancels out at -10 + 10, so the store is untouched. The other three have no store and
    // wait as shares, where they already count as owned.
    EXPECT_EQ(me->compound.SumStorage(), V(0, 10, 10, 5));
    EXPECT_EQ(store->GetOwnerResource(Minerals), 10);

    // The shares go to the stores that take them; the rest is dropped and nothing is counted twice.
    store->compoundStock[Fuel] += 7;
    me->compound.Tick(t);
    EXPECT_EQ(store->storage, V(107, 0, 0, 0));
    EXPECT_EQ(me->compound.SumStorage(), ResourceVector{});
    EXPECT_EQ(store->GetOwnerResource(Fuel), 107);
    EXPECT_EQ(store->GetOwnerResource(Minerals), 0);
    EXPECT_TRUE(me->compound.stable);

    // An unstable compound neither produces nor consumes.
    me->compound.stable = false;
    me->compound.TickBegin();
    me->compound.Tick(t);
    EXPECT_EQ(store->storage, V(107, 0, 0, 0));
    EXPECT_EQ(me->compound.SumStorage(), ResourceVector{});
}

TEST_F(Compounds, RebuildingVisitsTheListedFactionsThenTheNexus)
{
    Place<FuelContainer>(me, {site, 0});
    Place<FuelContainer>(them, {Beside(0), 0});
    Place<NexusPort>(Faction::nexus, {Beside(3), 0});
    std::vector<Compound*> seen;
    ForEachCompound([&](Compound& c) { seen.push_back(&c); });
    // The order is that of the faction list, with the Nexus last. ForEachFaction differs, as it
    // visits the Nexus first.
    EXPECT_EQ(seen, (std::vector<Compound*>{&me->compound, &them->compound, &Faction::nexus->compound}));
    compoundsOutdated = true;
    RebuildCompounds(t);
    EXPECT_FALSE(compoundsOutdated);
    EXPECT_EQ(me->compound.allStructures.size(), 1u);
    EXPECT_EQ(them->compound.workingStructures.size(), 1u);
    EXPECT_EQ(Faction::nexus->compound.workingStructures.size(), 1u);
    EXPECT_TRUE(me->compound.stable);
    EXPECT_THROW(ForEachCompound(nullptr), std::bad_function_call);
}

// ToString leaves out zero amounts but keeps negative ones. A vector is stable when no component
// is below zero, so zero itself passes. Split sorts the components by sign into two vectors whose
// sum is the original.
TEST(ResourceVectors, TextStabilityAndSplit)
{
    EXPECT_EQ(V(10, 0, -20, 0).ToString(), StringTemplate<char>("Fuel: 10,Energy: -20"));
    EXPECT_EQ(ResourceVector{}.ToString(), StringTemplate<char>(""));
    EXPECT_EQ(V(1, 2, 3, 4).ToString(), StringTemplate<char>("Fuel: 1,Minerals: 2,Energy: 3,Uranium: 4"));
    EXPECT_TRUE(V(0, 1, 0, 0).IsStable());
    EXPECT_FALSE(V(0, 1, -1, 0).IsStable());
    EXPECT_TRUE(ResourceVector{}.IsZero());
    EXPECT_FALSE(V(0, 0, 0, -1).IsZero());
    ResourceVector p, n;
    V(5, -3, 0, 2).Split(p, n);
    EXPECT_EQ(p, V(5, 0, 0, 2));
    EXPECT_EQ(n, V(0, -3, 0, 0));
}

} // namespace
