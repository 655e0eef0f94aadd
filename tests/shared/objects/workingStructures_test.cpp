// Working structures: the enable switch and its refusals, the mine's ground and deposits, the
// generator's output, the Nexus Port's control countdown, the plant's finished product, and the
// faults mended around them.
#include <gtest/gtest.h>

#include "economyFixture.h"
#include "shared/objects/worldValues.h"
#include "shared/sphereGrid/resource.h"

namespace {

using namespace EconomyTest;

class WorkingStructures : public EconomyFixture {
protected:
    /// A port of the Nexus at the site captured by my container beside it.
    std::shared_ptr<NexusPort> CapturedPort()
    {
        // The port has to stand before the container is built, because the capture happens during
        // that build. The ownership check does not stop the test, so a port whose capture failed
        // is still returned.
        const auto port = Place<NexusPort>(Faction::nexus, {site, 0});
        Build<MineralContainer>(me, {Beside(0), 0});
        EXPECT_EQ(port->owner, me);
        return port;
    }
};

// A repeated order counts as success, but it ends early: one log line and the Enabled flag are all
// it leaves behind, even though both a network refresh and a structure signal are requested.
TEST_F(WorkingStructures, SwitchingOnAnEnabledStructureOnlyReportsIt)
{
    const auto store = Place<FuelContainer>(me, {site, 0});
    // Writing the field directly leaves the change flags untouched, so the flag checked below can
    // come from the order itself.
    store->isEnabled = true;
    store->time = 3.0f;
    const std::size_t before = log.records.size();
    EXPECT_TRUE(store->SetEnabled(true, t, {.refreshNetwork = RefreshNetwork::Yes,
                                            .signalStructure = SignalStructure::Yes}));
    ASSERT_EQ(log.records.size(), before + 1);
    EXPECT_EQ(log.records.back().text,
              "Requested structure enable-state already set: true. Notifying client. Ignoring command.");
    // Compared for equality rather than masked, so an additional bit such as ResourceFlow would
    // fail here.
    EXPECT_EQ(store->changeFlags, ChangeFlag::Enabled);
    EXPECT_EQ(t, 1.0f);
    EXPECT_EQ(store->time, 3.0f);
}

TEST_F(WorkingStructures, ClientOrdersThatCannotBeMetAreRefusedWithTheirReason)
{
    // A generator without Fuel: the compound cannot supply it.
    const auto generator = Place<Generator>(me, {site, 0});
    // The compound must know the generator before the order, since the refusal is decided by what
    // the compound can supply.
    Rebuild(me);
    EXPECT_FALSE(generator->SetEnabled(true, t, {.refreshNetwork = RefreshNetwork::Yes}));
    EXPECT_FALSE(generator->isEnabled);
    EXPECT_EQ(Lines("Cannot enable"),
              (std::vector<std::string>{"Cannot enable: Insufficient resource supply in compound (lacking Fuel)"}));
    EXPECT_EQ(log.records.back().type.severity, Logging::Severity::NonFatalError);
    EXPECT_EQ(log.records.back().type.kind, 2);

    // An empty plant cannot work at all.
    const auto plant = Place<VehiclePlant>(me, {Beside(3), 0});
    EXPECT_FALSE(plant->SetEnabled(true, t, {.refreshNetwork = RefreshNetwork::Yes}));
    EXPECT_EQ(log.records.back().text, "Cannot enable at this time");
    // A refused order still marks ResourceFlow as changed. The mask ignores other bits that may be
    // set.
    EXPECT_EQ(plant->changeFlags & ChangeFlag::ResourceFlow, ChangeFlag::ResourceFlow);

    // With Fuel in store the same order goes through and the compound is refreshed.
    const auto store = Place<FuelContainer>(me, {Beside(1), 0});
    store->isEnabled = true;
    // The generator burns 10 Fuel and gives 20 energy, so a store of 100 ends in the balance of 90
    // and 20 checked below.
    store->storage = V(100, 0, 0, 0);
    Rebuild(me);
    // Set by hand so that finding it cleared afterwards shows that the order itself refreshed the
    // compound.
    compoundsOutdated = true;
    EXPECT_TRUE(generator->SetEnabled(true, t, {.refreshNetwork = RefreshNetwork::Yes}));
    EXPECT_TRUE(generator->isEnabled);
    EXPECT_FALSE(compoundsOutdated);
    EXPECT_TRUE(me->compound.stable);
    EXPECT_EQ(me->compound.total.balance, V(90, 0, 20, 0));
}

// The mine stands at layer -14, so layers -15 and -16 decide. Each must be Foundation, except that
// a Clear layer is passed over when the world's bottom is Clear too. At least one Foundation must
// remain: with both layers Clear there is nothing to work in.
TEST_F(WorkingStructures, AMineWorksOnFoundationOnly)
{
    const Cell at{site, -14};
    const auto mine = Place<Mine>(me, at);
    struct Case {
        const char* name;
        Grid::Content below;  ///< layer -16
        Grid::Content middle; ///< layer -15
        bool bottomClear;     ///< the world's bottom is Clear
        bool operational;
    };
    using C = Grid::Content;
    for (const Case c : {Case{"foundation down to -16", C::Foundation, C::Foundation, false, true},
                         Case{"earth in between", C::Earth, C::Foundation, false, false},
                         Case{"clear bottom skipped", C::Clear, C::Foundation, true, true},
                         Case{"no column under it", C::Clear, C::Clear, true, false}}) {
        SCOPED_TRACE(c.name);
        // The world's bottom is shared state, so each pass saves it and puts it back. The check in
        // between does not abort the test, so the restoring line is reached even when a case
        // fails.
        const Grid::CellStack::CompactCell savedBottom = Grid::voxelBelow;
        if (c.bottomClear)
            Grid::voxelBelow.content = C::Clear;
        Ground(at, -16).content = c.below;
        Ground(at, -15).content = c.middle;
        EXPECT_EQ(mine->IsOperational(), c.operational);
        Grid::voxelBelow = savedBottom;
    }
}

TEST_F(WorkingStructures, AMineSamplesItsDepositsAndPavesTheGroundUnlessAStructureIsBelow)
{
    // The deposits are found by name and shared beyond this test, which is why the two coverage
    // values changed here are saved first and written back at the end.
    Grid::Resource& fuel = *Grid::Resource::Find("Fuel");
    Grid::Resource& minerals = *Grid::Resource::Find("Minerals");
    const std::uint8_t savedFuel = fuel.coverage[site];
    const std::uint8_t savedMinerals = minerals.coverage[site];
    fuel.coverage[site] = 4;
    minerals.coverage[site] = 2;
    const Cell at{site, -13};
    // Earth in all three layers below means the mine cannot work until its own instantiation has
    // paved them.
    for (int layer = -16; layer < -13; ++layer)
        Ground(at, layer).content = Grid::Content::Earth;

    const auto mine = std::static_pointer_cast<Mine>(Mine::Prototype()->Instantiate(me, at, 2.0f));
    EXPECT_TRUE(mine->operational);
    EXPECT_TRUE(mine->IsOperational());
    // Each yield is three times the coverage under the site: 4 gives 12 for Fuel and 2 gives 6 for
    // Minerals.
    EXPECT_EQ(mine->fuelYield, 12);
    EXPECT_EQ(mine->mineralYield, 6);
    EXPECT_EQ(mine->uraniumYield, 0);
    EXPECT_EQ(Ground(at, -16).content, Grid::Content::Foundation);
    EXPECT_EQ(mine->changeFlags, ChangeFlag::ResourceFlow);

    // Another structure's voxel below its own foundation layer: nothing is sampled.
    const Cell above{Beside(0), -13};
    for (int layer = -16; layer < -13; ++layer)
        Ground(above, layer).content = Grid::Content::Earth;
    // The foreign structure sits in the lowest of the three layers. Paving runs downwards, so the
    // layer directly under the mine is already Foundation when the obstacle is met, while the
    // obstructed layer stays Earth.
    Ground(above, -16).structureCount = 1;
    const auto blocked = std::static_pointer_cast<Mine>(Mine::Prototype()->Instantiate(me, above, 2.0f));
    EXPECT_FALSE(blocked->operational);
    EXPECT_EQ(blocked->fuelYield, 0);
    EXPECT_EQ(Ground(above, -14).content, Grid::Content::Foundation); // paved before the stop
    EXPECT_EQ(Ground(above, -16).content, Grid::Content::Earth);

    fuel.coverage[site] = savedFuel;
    minerals.coverage[site] = savedMinerals;
}

TEST_F(WorkingStructures, AMineIsSwitchedOnWhenItBecomesOperationalAndOffWhenItStops)
{
    const Cell at{site, -14};
    Pave(at);
    const auto mine = Place<Mine>(me, at);
    // The field holds the last known result, while IsOperational() examines the ground. It is set
    // by hand here so that the signal below finds a change from working to not working.
    mine->operational = true;
    ASSERT_TRUE(mine->SetEnabled(true, t, {}));
    NearbyStructures nearby;

    // Changing the ground does not touch the mine by itself; the signal that follows makes it look
    // again. Foundation still lies at -16, but Earth in between is enough to stop the mine.
    Ground(at, -15).content = Grid::Content::Earth;
    mine->SignalEnvironmentChange(nearby, t);
    EXPECT_FALSE(mine->operational);
    EXPECT_FALSE(mine->isEnabled);

    Ground(at, -15).content = Grid::Content::Foundation;
    // No enable order is given here: regaining its ground is enough to switch the mine back on.
    mine->SignalEnvironmentChange(nearby, t);
    EXPECT_TRUE(mine->operational);
    EXPECT_TRUE(mine->isEnabled);
}

TEST_F(WorkingStructures, AGeneratorGivesTwentyOrFortyWithItsCore)
{
    const auto generator = Build<Generator>(me, {site, 0});
    const auto core = Build<ReactorCore>(me, {Beside(0), 0});
    // The link is made when the core is built, while the core is still off. Output doubles once
    // the core is enabled, so link and switch are separate conditions.
    ASSERT_EQ(generator->linkedCore.lock(), core);
    EXPECT_EQ(generator->GetEnergyOutput(), 20);
    core->isEnabled = true;
    EXPECT_EQ(generator->GetEnergyOutput(), 40);
    ResourceVector flow, store, capacity;
    generator->GetResourceFlow(flow, store, capacity);
    // The core raises energy from 20 to 40 without raising consumption, which stays at 10 Fuel.
    EXPECT_EQ(flow, V(-10, 0, 40, 0));
}

TEST_F(WorkingStructures, AGeneratorDropsACoreThatIsUnlinkedButStaysAndTakesTheNextOne)
{
    const auto generator = Build<Generator>(me, {site, 0});
    const auto core = Build<ReactorCore>(me, {Beside(0), 0});
    core->isEnabled = true;
    ASSERT_EQ(generator->GetEnergyOutput(), 40);

    core->OnRemoval(RemovalType::UncontrolledExplosion, t); // the test still holds the core, enabled
    // The link is a weak pointer, and the test's own reference keeps the core alive. Expiry
    // therefore proves that removal cleared the link explicitly; waiting for the object to die
    // would leave the output at 40.
    EXPECT_TRUE(generator->linkedCore.expired());
    EXPECT_EQ(generator->GetEnergyOutput(), 20);

    const auto second = Build<ReactorCore>(me, {Beside(2), 0});
    second->isEnabled = true;
    EXPECT_EQ(generator->GetEnergyOutput(), 40);
    const auto third = Build<ReactorCore>(me, {Beside(4), 0});
    // Nothing is built after this removal, so the generator has to search its neighbours itself to
    // find the third core.
    second->OnRemoval(RemovalType::UncontrolledExplosion, t);
    EXPECT_EQ(generator->linkedCore.lock(), third); // the next core among its neighbours
}

TEST_F(WorkingStructures, ACapturedPortAcquiresControlAfterTenEnabledRounds)
{
    const auto port = CapturedPort();
    EXPECT_EQ(port->controlCountdown, 10);
    // The port draws 10 energy a round and nothing here produces any, so the order is forced.
    ASSERT_TRUE(port->SetEnabled(true, t, {.force = Force::Yes, .signalStructure = SignalStructure::Yes}));
    EXPECT_EQ(me->nexusPortsAcquiring, 1u);
    EXPECT_EQ(Lines("Acquiring control").size(), 1u);
    // The goal is checked once when acquiring starts and once more when control is gained, which
    // makes two calls by the end. The rounds in between add none.
    EXPECT_EQ(HookCount("CheckNexusPortGoal"), 1);
    EXPECT_EQ(port->changeFlags & ChangeFlag::Control, ChangeFlag::Control);

    // The countdown falls by one per round: after round 9 the port is still being acquired, and
    // round 10 brings it to zero. The resource flow is the same from the first round on, so it
    // does not wait for control.
    for (int round = 1; round <= 10; ++round) {
        ResourceVector balance;
        port->ApplyRoundFlow(balance);
        EXPECT_EQ(balance, V(10, 10, -10, 5));
        EXPECT_EQ(me->nexusPortsControlled, round == 10 ? 1u : 0u) << round;
    }
    // A port counts as either acquiring or controlled, so one counter falls when the other rises.
    EXPECT_EQ(me->nexusPortsAcquiring, 0u);
    EXPECT_EQ(Lines("Control Acquired").size(), 1u);
    EXPECT_EQ(HookCount("CheckNexusPortGoal"), 2);
    ResourceVector balance;
    port->ApplyRoundFlow(balance); // controlled: nothing more to count
    EXPECT_EQ(me->nexusPortsControlled, 1u);
}

TEST_F(WorkingStructures, PortsKeepTheirStateWhileAWorldIsLoaded)
{
    const auto port = Place<NexusPort>(Faction::nexus, {site, 0});
    GetWorldValues().loading = true;
    const auto store = Build<MineralContainer>(me, {Beside(0), 0});
    EXPECT_EQ(port->owner, Faction::nexus);
    // Owner and switch are written directly, as if restored from a saved world. UpdateControl()
    // must then leave the counters and the goal alone, or loading would count as a fresh
    // acquisition.
    port->owner = me;
    port->isEnabled = true;
    port->UpdateControl();
    EXPECT_EQ(me->nexusPortsAcquiring, 0u);
    EXPECT_EQ(HookCount("CheckNexusPortGoal"), 0);
    // The loading flag is global and would suppress captures in later tests if it stayed set.
    GetWorldValues().loading = false;
    (void)store;
}

TEST_F(WorkingStructures, CapturingAControlledPlayerPortLowersTheOldOwnersControlledCount)
{
    const auto port = Place<NexusPort>(them, {site, 0});
    // Enabled, a countdown of zero and the owner's count of one together describe a controlled
    // port; all three are set by hand and must agree for the capture to take the count back.
    port->isEnabled = true;
    port->controlCountdown = 0;
    them->nexusPortsControlled = 1;
    Build<MineralContainer>(me, {Beside(0), 0});
    EXPECT_EQ(port->owner, me);
    EXPECT_EQ(them->nexusPortsControlled, 0u);
    EXPECT_EQ(them->nexusPortsAcquiring, 0u);
    // Progress does not pass to the new owner: the countdown returns to 10 and the port is off
    // until it is enabled again.
    EXPECT_EQ(port->controlCountdown, 10);
    EXPECT_FALSE(port->isEnabled);
}

TEST_F(WorkingStructures, AFullyPaidPlantAddsNoFlowAndAwaitsDeployment)
{
    const auto plant = Place<VehiclePlant>(me, {site, 0});
    plant->queue.Append({TUniqueID{}, Generator::Prototype()->Instantiate(me, {Beside(0), 0}, 0.0f)});
    // With 40 done the queued Generator is paid in full, so the enabled plant has nothing left to
    // consume.
    plant->productionDone = 40;
    plant->isEnabled = true;
    Rebuild(me);
    me->compound.RefreshState(t);
    EXPECT_EQ(me->compound.total.consumption, ResourceVector{});
    EXPECT_EQ(me->compound.total.balance, ResourceVector{});
    EXPECT_TRUE(me->compound.stable);
    // RefreshState() sets this mark on the plant in place of a resource flow.
    EXPECT_TRUE(plant->awaitsDeployment);
}

TEST_F(WorkingStructures, WakingUpSwitchesAnOperationalStructureOnAndAPlantFallingAsleepOff)
{
    const auto store = Place<FuelContainer>(me, {site, 0});
    Rebuild(me);
    // The store starts disabled, so it goes to sleep without being switched off. The last argument
    // asks for the callback that reacts to the change.
    store->SetSleeping(true, t, true);
    store->SetSleeping(false, t, true);
    EXPECT_TRUE(store->isEnabled);
    EXPECT_EQ(Lines("Woke up disabled. Trying to enable").size(), 1u);

    const auto plant = Place<VehiclePlant>(me, {Beside(0), 0});
    plant->isEnabled = true;
    plant->SetSleeping(true, t, true);
    EXPECT_FALSE(plant->isEnabled);
    // The single line belongs to the plant. The store slept earlier in this test but was already
    // off and logged nothing of the kind.
    EXPECT_EQ(Lines("Fell asleep. Disabling").size(), 1u);
}

} // namespace
