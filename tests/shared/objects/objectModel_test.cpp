// The scene flush: the world loses every entity and faction it held, without a signal, and gets
// a new Nexus faction.
#include <gtest/gtest.h>

#include "shared/objects/faction.h"
#include "shared/objects/idMap.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/structures.h"
#include "shared/sphereGrid/created_setups.h"
#include "support/objects/logCapture.h"
#include "support/objects/objectStatics.h"
#include "support/objects/objectsFixture.h"
#include "support/objects/recordingWorld.h"
#include "support/objects/testEntity.h"

namespace {

using namespace Objects;

// Tests of flushing the scene and of clearing the static lists, run on the process-wide tables
// themselves. Each test fills those tables, lets go of its own strong pointers and then flushes,
// so an expired weak pointer shows that the world was the last owner. SetUp saves the Nexus and
// TearDown flushes and puts it back, which keeps one test's world out of the next. The static
// lists lie outside that clean-up, so the test that clears them refills them itself.
class SceneFlush : public ObjectsTest::ObjectsFixture {
protected:
    static void SetUpTestSuite()
    {
        TestGrids::CreateSetups();
        ObjectsTest::EnsureObjectStatics();
    }
    void SetUp() override { savedNexus = Faction::nexus; }
    void TearDown() override
    {
        // The flush comes first because it makes a Nexus of its own, which would replace the
        // restored one.
        FlushScene();
        factions.clear();
        Faction::nexus = savedNexus;
    }

    /// Asserts the state of a freshly flushed world.
    void ExpectEmptyWorld(const std::shared_ptr<Faction>& previousNexus)
    {
        EXPECT_EQ(idMap.Count(), 0u);
        // Back at 4, so the flush also gives up the grown table; emptying it alone would keep the
        // larger capacity.
        EXPECT_EQ(idMap.Capacity(), 4u);
        EXPECT_TRUE(vehicleGrid.IsEmpty());
        EXPECT_TRUE(structureGrid.IsEmpty());
        EXPECT_TRUE(structures.empty());
        EXPECT_TRUE(vehicles.empty());
        EXPECT_TRUE(storedMobileEntities.empty());
        EXPECT_TRUE(factions.empty());
        // Stops here on null, since the name is read through the pointer below.
        ASSERT_TRUE(Faction::nexus);
        EXPECT_NE(Faction::nexus, previousNexus);
        EXPECT_EQ(Faction::nexus->name, StringTemplate<char>("<Nexus>"));
        EXPECT_TRUE(events.records.empty()); // no hook
        EXPECT_TRUE(seam.calls.empty());    // no removal
        EXPECT_EQ(StructurePrototypes().size(), 15u); // prototypes stay
        EXPECT_EQ(Component::GetCatalogue().turrets.Count(), 9u);
    }

    std::shared_ptr<Faction> savedNexus;
    ObjectsTest::ScopedRecordingWorld seam;
};

TEST_F(SceneFlush, DropsEveryEntityAndFactionAndMakesANewNexus)
{
    Faction::CreateNexus();
    auto player = std::make_shared<Faction>(TUniqueID{}, "player");
    factions.push_back(player);
    std::weak_ptr<Faction> playerSeen = player;
    player.reset();

    std::vector<std::weak_ptr<WorldEntity>> dropped;
    // Units 0 to 2 are stored ones without a grid slot; units 3 to 8 are listed as vehicles and
    // hold a slot too.
    for (int i = 0; i < 9; ++i) {
        auto unit = ObjectsTest::MakeTestEntity(Faction::nexus, {static_cast<std::uint32_t>(100 + i), 0});
        ASSERT_TRUE(idMap.SetNew(unit->id, unit));
        (i < 3 ? storedMobileEntities : vehicles).push_back(unit);
        // Layer index 16 is height 0, as the column starts at -16: unit 3 on stack 103 gets slot
        // 16 * 10892 + 103 = 174375.
        if (i >= 3)
            vehicleGrid.Set(100 + i + 16u * GridSetup<5>::CellCount, unit);
        dropped.push_back(unit);
    }
    auto generator = std::static_pointer_cast<Structure>(
        Generator::Prototype()->Instantiate(Faction::nexus, {200, 0}, 0.0f));
    ASSERT_TRUE(idMap.SetNew(generator->id, generator));
    structures.push_back(generator);
    structureGrid.Set(200 + 16u * GridSetup<5>::CellCount, generator);
    std::shared_ptr<Structure> keptElsewhere = generator; // another owner keeps it alive
    generator.reset();
    // Ten ids have outgrown 4, without which the capacity check after the flush would prove
    // nothing.
    ASSERT_GT(idMap.Capacity(), 4u);

    // Holding the old Nexus keeps its address in use, so the new one cannot be allocated there and
    // compare equal.
    const std::shared_ptr<Faction> oldNexus = Faction::nexus;
    ObjectsTest::LogCapture log;
    FlushScene();
    ASSERT_FALSE(log.records.empty());
    EXPECT_EQ(log.records[0].text, "Flushing scene data");
    EXPECT_EQ(log.records[0].type.severity, Logging::Severity::Uncommon);
    ExpectEmptyWorld(oldNexus);
    for (const std::weak_ptr<WorldEntity>& unit : dropped)
        EXPECT_TRUE(unit.expired());
    EXPECT_TRUE(playerSeen.expired());
    // The flush lets go of an entity that is owned elsewhere but does not destroy it: only this
    // pointer is left.
    EXPECT_EQ(keptElsewhere.use_count(), 1);

    const std::shared_ptr<Faction> firstNexus = Faction::nexus;
    // Flushing an already empty world must still replace the Nexus.
    FlushScene();
    ExpectEmptyWorld(firstNexus);
}

TEST_F(SceneFlush, FactionsThatSeeEachOthersUnitsAreReleased)
{
    Faction::CreateNexus();
    auto ada = Faction::CreateServerFaction(TUniqueID{}, "ada");
    auto bob = Faction::CreateServerFaction(TUniqueID{}, "bob");
    factions.push_back(ada);
    factions.push_back(bob);
    // Each sees a unit of the other: the unit holds its owner, the table holds the unit.
    auto adaUnit = ObjectsTest::MakeTestEntity(ada, {301, 0});
    auto bobUnit = ObjectsTest::MakeTestEntity(bob, {302, 0});
    // This closes a ring: ada's tables hold bob's unit, which holds bob, whose table holds ada's
    // unit, which holds ada. Emptying the faction list alone would free none of them, and clearing
    // only seeingReferences would leave the ring closed through gainedVisualAt.
    ada->sight->seeingReferences.Enter(bobUnit) = 1;
    ada->sight->gainedVisualAt.Enter(bobUnit) = 0.5f;
    bob->sight->lostVisualAt.Enter(adaUnit) = 0.25f;
    const std::weak_ptr<Faction> adaSeen = ada, bobSeen = bob;
    const std::weak_ptr<WorldEntity> adaUnitSeen = adaUnit, bobUnitSeen = bobUnit;
    ada.reset();
    bob.reset();
    adaUnit.reset();
    bobUnit.reset();

    FlushScene();
    EXPECT_TRUE(adaSeen.expired());
    EXPECT_TRUE(bobSeen.expired());
    EXPECT_TRUE(adaUnitSeen.expired());
    EXPECT_TRUE(bobUnitSeen.expired());
}

TEST_F(SceneFlush, ClearStaticsEmptiesTheStructuresThePrototypeListAndTheComponentLists)
{
    // A copy, not a reference: it must outlast the clearing to refill the list.
    const std::vector<std::shared_ptr<Structure>> saved = StructurePrototypes();
    structures.push_back(std::static_pointer_cast<Structure>(Mine::Prototype()->Instantiate(nullptr, {9, 0}, 0.0f)));
    ClearStatics();
    EXPECT_TRUE(structures.empty());
    EXPECT_TRUE(StructurePrototypes().empty());
    EXPECT_FALSE(FindStructurePrototype(40));
    const Component::Catalogue& catalogue = Component::GetCatalogue();
    EXPECT_EQ(catalogue.turrets.Count(), 0u);
    EXPECT_EQ(catalogue.producibleTurrets.Count(), 0u);
    EXPECT_EQ(catalogue.vehicleBases.Count(), 0u);
    EXPECT_EQ(TowerPrototypes().size(), 3u); // stays until exit
    EXPECT_EQ(Mine::Prototype(), saved[0]);  // so do the prototypes themselves

    // Back to the state after the set-up, for the other tests.
    AppendStructurePrototypes(saved.data(), saved.size());
    InitComponentCatalogue();
    // Compares pointers, so the same prototype objects must be back in the same order.
    EXPECT_EQ(StructurePrototypes(), saved);
}

} // namespace
