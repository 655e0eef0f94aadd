// economy.cpp - the storage and production self-tests (see economy.h).
#include "server/selfTest/economy.h"

#include <algorithm>

#include "server/rules/random.h"
#include "server/selfTest/scene.h"
#include "server/selfTest/testSettings.h"
#include "shared/objects/choice.h"
#include "shared/objects/compound.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/structures.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/world_data.h"

namespace Test {

namespace {

using Objects::EnableOptions;
using Objects::Force;
using Objects::RefreshNetwork;
using Objects::SignalStructure;

// Leaves the network alone: used while several structures are put into their starting state, which
// the next CompoundRound then works from.
constexpr EnableOptions plain{RefreshNetwork::No, Force::No, SignalStructure::Yes};
// Used for the generator's switch-on alone. Both tests expect the mine to be enabled right after
// that call, with no compound round in between, so the refresh has to reach the other structures.
constexpr EnableOptions refreshing{RefreshNetwork::Yes, Force::No, SignalStructure::Yes};

/// The owner's compound when the structure is one of its members, else null.
const Objects::Compound* CompoundOf(const Objects::WorkingStructure& s)
{
    // A structure without an owner belongs to no faction, hence to no compound; the test also
    // guards the dereference below.
    if (!s.owner)
        return nullptr;
    const Objects::Compound& c = s.owner->compound;
    // Membership goes by address. A member that has expired locks to null and so never matches.
    // The answer points into the owning faction, so two structures share a compound exactly when
    // their non-null answers are equal.
    for (const auto& member : c.workingStructures)
        if (member.lock().get() == &s)
            return &c;
    return nullptr;
}

} // namespace

// The seed stays unnamed because nothing here is drawn: each run takes the same steps.
void StorageUnits::Run(std::uint32_t&)
{
    SceneReset();
    std::shared_ptr<Objects::Faction> faction = NewFaction();
    auto mine = Spawn<Objects::Mine>(faction, BaseCell(-1));
    auto generator = Spawn<Objects::Generator>(faction, BaseCell(0));
    auto mineralContainer = Spawn<Objects::MineralContainer>(faction, BaseCell(3));
    auto fuelContainer0 = Spawn<Objects::FuelContainer>(faction, BaseCell(1));
    auto fuelContainer1 = Spawn<Objects::FuelContainer>(faction, BaseCell(2));
    QV_TEST_CHECK_NAMED(mine->IsLinkedToCore(), "mine->IsLinkedToCore()");
    mine->fuelYield = 20;
    mine->mineralYield = 10;
    float t = 0.0f;
    // CompoundOf reads the compound's member list, so the rebuild has to come before the
    // comparisons.
    Objects::RebuildCompounds(t);
    QV_TEST_CHECK_EQ(CompoundOf(*mine), CompoundOf(*generator), "&mine->GetCompound()", "&generator->GetCompound()");
    QV_TEST_CHECK_EQ(CompoundOf(*mine), CompoundOf(*mineralContainer), "&mine->GetCompound()",
                     "&mineralContainer->GetCompound()");
    QV_TEST_CHECK_EQ(CompoundOf(*mine), CompoundOf(*fuelContainer0), "&mine->GetCompound()",
                     "&fuelContainer0->GetCompound()");
    QV_TEST_CHECK_EQ(CompoundOf(*mine), CompoundOf(*fuelContainer1), "&mine->GetCompound()",
                     "&fuelContainer1->GetCompound()");
    // The comparisons above would also hold if every answer were null; this check rules that out.
    QV_TEST_CHECK_NAMED(CompoundOf(*mine), "mine->GetCompound()");

    t = 0.0f;
    // Starting state: producer and consumer off, container 1 off. The round that follows must
    // store nothing, since the loop expects exactly 10 of each resource after its first round.
    generator->SetEnabled(false, t, plain);
    mine->SetEnabled(false, t, plain);
    mineralContainer->SetEnabled(true, t, plain);
    fuelContainer0->SetEnabled(true, t, plain);
    fuelContainer1->SetEnabled(false, t, plain);
    CompoundRound(*faction);
    // Only the generator is switched on by hand; the mine, switched off above, must come on as a
    // consequence.
    generator->SetEnabled(true, t, refreshing);
    QV_TEST_CHECK_NAMED(generator->isEnabled, "generator->IsEnabled()");
    QV_TEST_CHECK_NAMED(mine->isEnabled, "mine->IsEnabled()");

    using Objects::Fuel;
    using Objects::Minerals;
    // Expected levels are computed from k, not from the last reading, so a single lost or doubled
    // round shows up in the checks that follow.
    for (std::int32_t k = 1; k <= 100; ++k) {
        CompoundRound(*faction);
        QV_TEST_CHECK_NAMED(generator->isEnabled, "generator->IsEnabled()");
        QV_TEST_CHECK_NAMED(mine->isEnabled, "mine->IsEnabled()");
        const std::int32_t expectedMinerals = 10 * k;
        QV_TEST_CHECK_EQ(std::min(mineralContainer->maxStorage[Minerals], expectedMinerals),
                         mineralContainer->storage[Minerals],
                         "std::min(mineralContainer->maxStorage.level[Objects::Resource::Minerals], expectedMinerals)",
                         "mineralContainer->storage.level[Objects::Resource::Minerals]");
        const std::int32_t expectedFuel = 10 * k;
        // The comparison is strict: at exactly full, container 1 must still be empty. Were the
        // capacity 500, round 50 would expect 500 and 0, round 51 would expect 500 and 10.
        if (expectedFuel > fuelContainer0->maxStorage[Fuel]) {
            QV_TEST_CHECK_EQ(fuelContainer0->maxStorage[Fuel], fuelContainer0->storage[Fuel],
                             "fuelContainer0->maxStorage.level[Objects::Resource::Fuel]",
                             "fuelContainer0->storage.level[Objects::Resource::Fuel]");
            // The overflow is capped in turn by container 1's own capacity; fuel beyond both is
            // expected to be lost.
            const std::int32_t expected1 =
                std::min(expectedFuel - fuelContainer0->storage[Fuel], fuelContainer1->maxStorage[Fuel]);
            QV_TEST_CHECK_EQ(expected1, fuelContainer1->storage[Fuel], "expected1",
                             "fuelContainer1->storage.level[Objects::Resource::Fuel]");
        } else {
            QV_TEST_CHECK_EQ(expectedFuel, fuelContainer0->storage[Fuel], "expectedFuel",
                             "fuelContainer0->storage.level[Objects::Resource::Fuel]");
            QV_TEST_CHECK_EQ(0, fuelContainer1->storage[Fuel], "0",
                             "fuelContainer1->storage.level[Objects::Resource::Fuel]");
        }
    }
    SceneReset();
}

// Chassis and turret are drawn in a fixed order from the caller's seed, which advances with each
// draw, so the same seed repeats the same vehicles. Both lists must be non-empty.
void VehiclePlant::EnqueueRandom(Objects::VehiclePlant& plant, std::uint32_t& seed)
{
    const auto& chassisList = Objects::VehiclePlant::ProducibleChassis();
    const auto& toolList = Objects::VehiclePlant::ProducibleTools();
    const Objects::Component::VehicleBase* chassis = nullptr;
    // Ends only if the list holds at least one chassis that does not require water. The number of
    // draws varies, which shifts all later draws from this seed.
    do {
        chassis = chassisList[Below(seed, static_cast<std::uint32_t>(chassisList.Count()))];
    } while (chassis->requirement == Objects::Component::VehicleBase::Requirement::Water);
    const Objects::Component::Turret* turret = toolList[Below(seed, static_cast<std::uint32_t>(toolList.Count()))];
    const std::shared_ptr<Objects::WorldEntity> rs = plant.EnqueueVehicle(chassis, turret);
    QV_TEST_CHECK_NAMED(rs, "rs");
}

void VehiclePlant::Run(std::uint32_t& seed)
{
    // Must be a named local: it then lasts until the function returns, past the final SceneReset,
    // while an unnamed temporary would end on this line.
    const ScopedUnitLimitsOff unlimited;
    SceneReset();
    std::shared_ptr<Objects::Faction> faction = NewFaction();
    auto mine = Spawn<Objects::Mine>(faction, BaseCell(-1));
    auto generator = Spawn<Objects::Generator>(faction, BaseCell(0));
    auto plant = Spawn<Objects::VehiclePlant>(faction, BaseCell(1));
    const BaseGrid::TNeighbors& around = Grid::Setup<5>::grid.GetCell(plant->location.stackID).neighbors;
    for (std::uint8_t n = 0; n < around.count; ++n) {
        const Cell c{around.cell[n], 1};
        // Cells holding a structure are skipped, or the clearing would hit the base just built.
        if (Objects::GetStructure(c))
            continue;
        Grid::ClearLowCell(c, 0.0f);
        // The planet of an earlier test may lie lower here: a vehicle needs ground under it.
        const Cell below{around.cell[n], 0};
        // Only an open cell gets rock; ground already there stays as it is.
        if (Grid::world.IsClear(below))
            Grid::SetLowCellContent(below, Grid::Content::Rock, 0.0f);
    }
    QV_TEST_CHECK_NAMED(mine->IsLinkedToCore(), "mine->IsLinkedToCore()");
    mine->fuelYield = 10;
    // Tied to the plant's own rate, so the test follows a change of that value. The cast drops any
    // fraction: a rate of 12.5 would give 12.
    mine->mineralYield = static_cast<std::int32_t>(plant->productionRate);
    float t = 0.0f;
    Objects::RebuildCompounds(t);
    QV_TEST_CHECK_EQ(CompoundOf(*mine), CompoundOf(*generator), "&mine->GetCompound()", "&generator->GetCompound()");
    QV_TEST_CHECK_EQ(CompoundOf(*mine), CompoundOf(*plant), "&mine->GetCompound()", "&plant->GetCompound()");
    QV_TEST_CHECK_NAMED(CompoundOf(*mine), "mine->GetCompound()");

    t = 0.0f;
    generator->SetEnabled(false, t, plain);
    mine->SetEnabled(false, t, plain);
    plant->SetEnabled(false, t, plain);
    CompoundRound(*faction);
    generator->SetEnabled(true, t, refreshing);
    QV_TEST_CHECK_NAMED(generator->isEnabled, "generator->IsEnabled()");
    QV_TEST_CHECK_NAMED(mine->isEnabled, "mine->IsEnabled()");
    // With nothing queued, the refresh that wakes the mine must leave the plant off.
    QV_TEST_CHECK_NAMED(!plant->isEnabled, "!plant->IsEnabled()");

    Objects::ChoiceList choices;
    for (int iteration = 0; iteration < 100; ++iteration) {
        EnqueueRandom(*plant, seed);
        EnqueueRandom(*plant, seed);
        // Products in order of completion: the first goes into v0, the next into v1. Fresh handles
        // each iteration keep the null checks below meaningful.
        std::shared_ptr<Objects::WorldEntity> v0;
        std::shared_ptr<Objects::WorldEntity> v1;
        // No SetEnabled call and no round lies between, so queueing itself must have switched the
        // plant on.
        QV_TEST_CHECK_NAMED(plant->isEnabled, "plant->IsEnabled()");
        std::int32_t done = 0;
        std::int32_t total = 0;
        // Serves as the loop condition: it holds while production is under way, and done and total
        // are not otherwise read. Each pass runs one round and deploys a product once it is ready.
        while (plant->GetProductionProgress(done, total)) {
            CompoundRound(*faction);
            if (!plant->HasProductReady())
                continue;
            choices.clear();
            Objects::GetChoices(plant, nullptr, 0, choices);
            QV_TEST_CHECK_NAMED(!choices.empty(), "choices.IsNotEmpty()");
            // Taken before the deployment, so the checks below still reach this vehicle whatever
            // the plant turns to next.
            const std::shared_ptr<Objects::WorldEntity> v = plant->GetCurrentProduct();
            const Cell choice = choices[Below(seed, static_cast<std::uint32_t>(choices.size()))].cell;
            Objects::ProcessChoiceIntersection(plant, choice, 0, nullptr);
            QV_TEST_CHECK_EQ(v->health, v->GetMaxHealth(), "v->health", "v->GetMaxHealth()");
            QV_TEST_CHECK(v->location == choice, StringTemplate<char>("v->location == choice (with v->location.ToString()='") +
                                                     v->location.ToString() + "' and choice.ToString()='" +
                                                     choice.ToString() + "') evaluates to false");
            (v0 ? v1 : v0) = v;
        }
        // With the queue used up the plant must have switched itself off, which makes the enabled
        // check of the next iteration a real one.
        QV_TEST_CHECK_NAMED(!plant->isEnabled, "!plant->IsEnabled()");
        QV_TEST_CHECK_NAMED(v0, "v0");
        QV_TEST_CHECK_NAMED(v1, "v1");
        // Looked up after both deployments, so this also shows that the second vehicle did not
        // displace the first.
        QV_TEST_CHECK_NAMED(Objects::GetVehicle(v0->location) == v0, "Objects::GetVehicle(v0->location) == v0");
        QV_TEST_CHECK_NAMED(Objects::GetVehicle(v1->location) == v1, "Objects::GetVehicle(v1->location) == v1");
        // Frees the cells for the next iteration; otherwise up to 200 vehicles would pile up
        // around the plant.
        Objects::Remove(v0, Objects::RemovalType::ControlledExplosion, t, false, false);
        Objects::Remove(v1, Objects::RemovalType::ControlledExplosion, t, false, false);
        QV_TEST_CHECK_NAMED(Objects::vehicles.empty(), "Objects::vehicles.IsEmpty()");
        // Production and removals must leave the supply running, since the generator and mine are
        // not switched on again between iterations.
        QV_TEST_CHECK_NAMED(generator->isEnabled, "generator->IsEnabled()");
        QV_TEST_CHECK_NAMED(mine->isEnabled, "mine->IsEnabled()");
    }
    SceneReset();
}

} // namespace Test
