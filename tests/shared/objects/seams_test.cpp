// The seams of the shared game code: the world-event sink, the round services and the world reach
// what is installed (or the empty defaults), scopes nest and unwind; the rule and world values start at
// the settings' defaults; removal types have their fixed names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/objects/removalType.h"
#include "shared/objects/ruleValues.h"
#include "shared/objects/worldValues.h"
#include "shared/sphereGrid/emp_zone_mask.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/structures.h"
#include "support/objects/grids.h"
#include "support/objects/recordingRoundServices.h"
#include "support/objects/recordingWorld.h"
#include "support/objects/recordingWorldEvents.h"
#include "support/objects/testEntity.h"

namespace {

using ObjectsTest::RecordingRoundServices;
using ObjectsTest::RecordingWorldEvents;

// Recorders stand in for the world-event sink, the round services and the world. Each is installed
// by a scope object, the shared code is called, and the recorded texts or calls are compared with
// the arguments that went in. When a scope ends, the installation it found must be back; the tests
// check this by address or by a call that must not reach the recorder. The two makers set just the
// first id byte, so an id prints as a prefix such as ab000000. The last tests read
// default-constructed values and the removal names.
std::shared_ptr<Objects::Faction> MakeFaction(unsigned char first)
{
    TUniqueID id;
    id.bytes[0] = first;
    return std::make_shared<Objects::Faction>(id, "F");
}

std::shared_ptr<ObjectsTest::TestEntity> MakeEntity(unsigned char first)
{
    auto e = ObjectsTest::MakeTestEntity();
    // Replaces the whole id that MakeTestEntity left, so that apart from the first byte nothing of
    // it shows in the expected texts.
    e->id = TUniqueID{};
    e->id.bytes[0] = first;
    return e;
}

TEST(WorldEvents, WithoutASinkTheHooksDoNothingAndTheDefaultsAnswer)
{
    Objects::WorldEvents& defaults = Objects::InstalledWorldEvents();
    // With nothing installed, both calls must return the same object, not a fresh one. The address
    // comparisons in the later tests rely on that.
    EXPECT_EQ(&defaults, &Objects::InstalledWorldEvents());
    // These three calls have no expectation of their own: the test passes when they return,
    // although they get a null entity, an empty attack and a null faction.
    Objects::SignalRemoval(nullptr, Objects::RemovalType::Vanished, 0.0f);
    Objects::SignalExplosion(Objects::AttackDescription{}, {0, 0, 0}, 1.0f, false, false, 0.0f);
    Objects::CheckNexusPortGoal(nullptr);
}

TEST(WorldEvents, EveryHookReachesTheInstalledSinkWithItsArgumentsInOrder)
{
    const auto unit = MakeEntity(0xab);
    const auto faction = MakeFaction(0x0c);
    // The values come back in the texts as target, flight, angle and directHitOnly. 1.25 and 0.5
    // are exact in binary, so they print without rounding digits.
    Objects::AttackDescription attack{unit, {1, 2, 3}, 1.25f, 0.5f, true};
    RecordingWorldEvents sink;
    {
        Objects::ScopedWorldEvents scope(sink);
        // Nearly every call carries a different time, 1 to 7, so a dropped or swapped argument
        // changes the text of its line.
        Objects::SignalNewStructureToOwner(unit, 1.0f);
        Objects::SignalNewMobileEntityToOwner(unit, true, 2.0f);
        Objects::SignalAppearanceToHostileFaction(faction, unit, 3.0f);
        Objects::SignalDisappearanceToHostileFaction(faction, unit, 4.0f);
        Objects::SignalRemoval(unit, Objects::RemovalType::EnteredStorage, 5.0f);
        // A cell id is a stack and a layer: {972, -3} prints as 972[h=-3]. The last two numbers
        // are the start time and the duration.
        Objects::SignalMotion(unit, {972, -3}, {973, -2}, 6.0f, 0.5f);
        Objects::SignalTurretRotation(unit, {0, 0, 1}, 0.5f);
        Objects::SignalAttack(attack);
        Objects::SignalExplosion(attack, {4, 5, 6}, 2.0f, true, false, 7.0f);
        Objects::CheckNexusPortGoal(faction);
        Objects::SignalInsertion(unit);
    }
    Objects::SignalInsertion(unit); // after the scope: the defaults again
    const std::vector<std::string> expected = {
        "SignalNewStructureToOwner Generator ab000000 t=1",
        "SignalNewMobileEntityToOwner Generator ab000000 wasRegistered=true t=2",
        "SignalAppearanceToHostileFaction Generator ab000000 faction=0c000000 t=3",
        "SignalDisappearanceToHostileFaction Generator ab000000 faction=0c000000 t=4",
        "SignalRemoval Generator ab000000 type=EnteredStorage t=5",
        "SignalMotion Generator ab000000 972[h=-3]->973[h=-2] start=6 duration=0.5",
        "SignalTurretRotation Generator ab000000 direction=(0, 0, 1) duration=0.5",
        "SignalAttack Generator ab000000 target=(1, 2, 3) flight=1.25 angle=0.5 "
        "directHitOnly=true",
        "SignalExplosion Generator ab000000 target=(1, 2, 3) flight=1.25 angle=0.5 "
        "directHitOnly=true centre=(4, 5, 6) radius=2 emp=true doomsday=false t=7",
        "CheckNexusPortGoal faction=0c000000",
        "SignalInsertion Generator ab000000",
    };
    // Comparing whole vectors checks order and count as well. Eleven calls were made inside the
    // scope, so if the sink were still installed, the insertion after it would appear as a twelfth
    // line.
    EXPECT_EQ(sink.Texts(), expected);
    // The typed fields are checked apart from the texts. Indices follow the call order: 4 is the
    // removal, 2 the appearance, 0 the new structure.
    EXPECT_EQ(sink.records[4].removalType, Objects::RemovalType::EnteredStorage);
    EXPECT_EQ(sink.records[2].factionID, faction->id);
    EXPECT_EQ(sink.records[0].entityID, unit->id);
    EXPECT_EQ(sink.records[0].entity.lock(), unit);
}

TEST(WorldEvents, ScopesNestAndPutBackWhatTheyFound)
{
    RecordingWorldEvents outer;
    RecordingWorldEvents inner;
    {
        Objects::ScopedWorldEvents a(outer);
        // A null entity is enough here, since what matters is which recorder gets the call.
        Objects::SignalInsertion(nullptr);
        {
            Objects::ScopedWorldEvents b(inner);
            Objects::SignalInsertion(nullptr);
            EXPECT_EQ(&Objects::InstalledWorldEvents(), &inner);
        }
        Objects::SignalInsertion(nullptr);
    }
    // The outer recorder gets the calls before and after the inner block. If the inner scope put
    // back the defaults instead of what it found, this would be 1.
    EXPECT_EQ(outer.records.size(), 2u);
    EXPECT_EQ(inner.records.size(), 1u);
    EXPECT_NE(&Objects::InstalledWorldEvents(), &outer);
}

TEST(WorldEvents, TheRecorderDoesNotKeepEntitiesAlive)
{
    RecordingWorldEvents sink;
    Objects::ScopedWorldEvents scope(sink);
    std::weak_ptr<Objects::WorldEntity> watch;
    {
        auto unit = MakeEntity(1);
        watch = unit;
        // The description is a temporary and dies with this statement. After the block, a strong
        // pointer inside the recorder would be the one thing left that could keep the unit alive.
        Objects::SignalAttack(Objects::AttackDescription{unit, {0, 0, 0}, 0, 0, false});
    }
    EXPECT_TRUE(watch.expired());
    // The attack is still recorded, but without its attacker: that field is a strong pointer in
    // the description and has to be emptied in the copy kept.
    EXPECT_EQ(sink.records[0].attack.attacker, nullptr);
}

TEST(RoundServices, EveryServiceReachesTheInstalledProvider)
{
    const auto faction = MakeFaction(0x0c);
    // Runs before the provider is installed, so an explosion at t=0 must be missing from the
    // expected list.
    Objects::InstalledRoundServices().QueueExplosion({1, 2}, 4.0f, 14, 0.0f); // defaults: nothing
    RecordingRoundServices provider;
    {
        Objects::ScopedRoundServices scope(provider);
        // Fetched after the scope has begun, so the reference is the provider itself. Taken
        // earlier, it would still name the defaults and nothing would be recorded.
        Objects::RoundServices& s = Objects::InstalledRoundServices();
        s.QueueExplosion({17, -1}, 4.0f, 14, 2.5f);
        s.SendResourceUpdate(faction, {18, 0}, 2.0f, 3.0f);
        s.SendDirtyFamilies(faction);
        s.BroadcastDirtyFamilies();
        // One byte per family, all zero at first. The recorder lists the indices of the set
        // entries, hence families=3,40 below.
        std::uint8_t families[BaseGrid::NumFamilies] = {};
        families[3] = families[40] = 1;
        s.SendKnownFamilies(faction, families);
        s.UpdateFactionFolders();
        s.NoteNewFaction(faction);
    }
    const std::vector<std::string> expected = {
        "QueueExplosion 17[h=-1] radius=4 damage=14 t=2.5",
        "SendResourceUpdate faction=0c000000 18[h=0] radius=2 t=3",
        "SendDirtyFamilies faction=0c000000",
        "BroadcastDirtyFamilies",
        "SendKnownFamilies faction=0c000000 families=3,40",
        "UpdateFactionFolders",
        "NoteNewFaction faction=0c000000",
    };
    EXPECT_EQ(provider.Texts(), expected);
    EXPECT_NE(&Objects::InstalledRoundServices(), &provider);
}

TEST(World, EveryOperationReachesTheInstalledWorldAndScopesNest)
{
    ObjectsTest::EnsureGrids(); // a structure's frame reads its cell
    const auto unit = MakeEntity(0x01);
    const auto store = std::make_shared<Objects::Connector>(nullptr, GridSetup<5>::CellIdI{0, 0});
    // A variable and not a literal, because Remove advances the time it is given.
    float t = 1.0f;
    Objects::InsertConstructed(store, t, false, true); // the defaults insert nothing
    EXPECT_FALSE(store->isInserted);
    ObjectsTest::ScopedRecordingWorld outer;
    {
        ObjectsTest::ScopedRecordingWorld inner;
        Objects::InsertConstructed(store, t, true, false);
        Objects::InsertConstructedMobile(unit, t, false, true);
        Objects::InsertConstructedEntity(unit, t, true);
        Objects::RegisterNewOffGrid(unit, t);
        Objects::Remove(unit, Objects::RemovalType::EnteredStorage, t, true, false);
        EXPECT_EQ(inner.Whats(), (std::vector<std::string>{"InsertStructure", "InsertMobile", "InsertEntity",
                                                           "RegisterOffGrid", "Remove"}));
        // Call 0 is InsertConstructed with the flags true, false. As the two differ, passing them
        // on in the wrong order would fail one of these checks.
        EXPECT_TRUE(inner.calls[0].rebuildCompoundsNow);
        EXPECT_FALSE(inner.calls[0].resetHealth);
        EXPECT_EQ(inner.calls[4].type, Objects::RemovalType::EnteredStorage);
        EXPECT_TRUE(inner.calls[4].notInGrid);
        // Four insertions and registrations leave t at 1; the removal adds 0.001.
        EXPECT_FLOAT_EQ(t, 1.001f); // only the removal moved it on
    }
    // With the inner scope gone this goes to the outer world. Its count of one also shows that
    // none of the five inner calls leaked through.
    Objects::Remove(unit, Objects::RemovalType::Vanished, t, false, true);
    ASSERT_EQ(outer.calls.size(), 1u);
    EXPECT_TRUE(outer.calls[0].ignoreIndestructible);
}

TEST(World, TheDefaultsWalkTheWorldListsAndPlanOnTheLiveTerrain)
{
    ObjectsTest::EnsureGrids();
    const auto a = MakeEntity(0x0a);
    const auto b = MakeEntity(0x0b);
    const auto s = std::make_shared<Objects::Connector>(nullptr, GridSetup<5>::CellIdI{0, 0});
    // One entity goes into each of three global lists. The expected order a, b, s is therefore the
    // order of the walk: vehicles, stored mobile entities, structures.
    Objects::vehicles = {a};
    Objects::storedMobileEntities = {b};
    Objects::structures = {s};
    std::vector<std::shared_ptr<Objects::WorldEntity>> seen;
    Objects::ForEachEntity([&](const std::shared_ptr<Objects::WorldEntity>& e) { seen.push_back(e); });
    // The lists outlive the test, so they are emptied right after the walk and before the checks.
    Objects::vehicles.clear();
    Objects::storedMobileEntities.clear();
    Objects::structures.clear();
    EXPECT_EQ(seen, (std::vector<std::shared_ptr<Objects::WorldEntity>>{a, b, s}));
    // The three lists are empty again by now, yet a null callback must still throw, as calling an
    // empty std::function does.
    EXPECT_THROW(Objects::ForEachEntity(nullptr), std::bad_function_call);
    const auto f = MakeFaction(0x0f);
    // Compares addresses: planning must read the live terrain itself, not a copy of it.
    EXPECT_EQ(&Objects::PlanningTerrain(*f), &Grid::world);
    EXPECT_EQ(Objects::PlanningClearRule(), Grid::ClearRule::CountsStructures);
}

TEST(RuleValues, StartAtTheSettingsDefaults)
{
    const Objects::RuleValues rules;
    EXPECT_TRUE(rules.bombsExplodeWhenDestroyed);
    EXPECT_EQ(rules.doomsdayWeapons, RuntimeConfig::DoomsdayWeapons::Expose);
    EXPECT_TRUE(rules.limitKelmiteLife);
    EXPECT_TRUE(rules.unitLimitEnabled);
    // An assertion, because with a wrong size the loop below could pass on too few limits, or on
    // none.
    ASSERT_EQ(rules.unitLimits.size(), 62u);
    for (std::uint16_t limit : rules.unitLimits)
        EXPECT_EQ(limit, 0u);
    // The shared instance is checked just for being one object. Its values may have been changed
    // elsewhere, so the defaults are read from a local one.
    EXPECT_EQ(&Objects::GetRuleValues(), &Objects::GetRuleValues());
}

TEST(WorldValues, StartWithEveryZoneOpenAndTheCurrentFileVersion)
{
    const Objects::WorldValues world;
    EXPECT_EQ(world.worldID, TUniqueID{});
    // The mask is a global and not a member of WorldValues, so this holds only while no earlier
    // test in the process has changed it.
    EXPECT_EQ(Game::empZoneMask, 0xFFFF);
    EXPECT_EQ(world.maxFactionCount, 0u);
    EXPECT_EQ(world.fileDataVersion, 1045u);
    EXPECT_FALSE(world.loading);
}

TEST(RemovalType, NamesOfEveryValueAndOfValuesOutside)
{
    // The keys are plain ints so that 7, one past ChangingOwnership, and -1 can be cast to the
    // enumeration and tried as well.
    const std::vector<std::pair<int, std::string>> table = {
        {0, "Vanished"},           {1, "BeingReplaced"},      {2, "ControlledExplosion"},
        {3, "UncontrolledExplosion"}, {4, "EnteredStorage"},  {5, "DestroyedInStorage"},
        {6, "ChangingOwnership"},  {7, "<Invalid Enumeration Value>"}, {-1, "<Invalid Enumeration Value>"},
    };
    for (const auto& [value, name] : table)
        EXPECT_EQ(std::string(Objects::RemovalTypeToString(static_cast<Objects::RemovalType>(value)).c_str()), name)
            << value;
}

} // namespace
