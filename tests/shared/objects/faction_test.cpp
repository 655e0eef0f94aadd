// Factions: ids and colours, the Nexus faction and the walks over the faction list (also when a
// callback terminates factions), storage changes, unit limits, the survival test, and the change
// of owner and the termination against a recording world; the table of seen entities.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "factionUnits.h"
#include "shared/objects/ruleValues.h"
#include "shared/objects/seeingTable.h"
#include "shared/objects/worldValues.h"
#include "support/objects/logCapture.h"
#include "support/objects/objectsFixture.h"
#include "support/objects/testEntity.h"

namespace {

using FactionTest::FactionFixture;
using FactionTest::MakeUnit;
using FactionTest::RecordingWorld;
using FactionTest::Unit;
using Objects::Faction;

// Builds an id from three 16-bit values, low byte first. The value 0x1234 becomes the bytes 34 12,
// which is how it later shows up in a short id.
TUniqueID IdOf(std::uint16_t a, std::uint16_t b, std::uint16_t c)
{
    TUniqueID id;
    id.bytes[0] = static_cast<unsigned char>(a);
    id.bytes[1] = static_cast<unsigned char>(a >> 8);
    id.bytes[2] = static_cast<unsigned char>(b);
    id.bytes[3] = static_cast<unsigned char>(b >> 8);
    id.bytes[4] = static_cast<unsigned char>(c);
    id.bytes[5] = static_cast<unsigned char>(c >> 8);
    // Without a byte set here, IdOf(0, 0, 0) would be the all-zero id, which the constructor
    // replaces, and the colour case for it would test some other id.
    id.bytes[15] = 0x77; // beyond the colour bytes
    return id;
}

class FactionIdentity : public FactionFixture {};

TEST_F(FactionIdentity, TheAllZeroIdIsReplacedAndAnyOtherKept)
{
    Faction fresh(TUniqueID{}, "");
    EXPECT_FALSE(fresh.id == TUniqueID{});
    const TUniqueID given = IdOf(1, 2, 3);
    Faction kept(given, "Kept");
    EXPECT_TRUE(kept.id == given);
    EXPECT_FALSE(kept.accessToken == CryptographicID{});
    // Tokens are made per faction, so two factions must not share one.
    EXPECT_FALSE(kept.accessToken == fresh.accessToken);
}

// The colour is a unit vector with at most two components in use, as (1 - d^2) + d^2 = 1. In the
// table i is a % 3 and j is (i + 1 + b % 2) % 3. For a = 5 and b = 1 that is i = 2 and j = (2 + 1
// + 1) % 3 = 1.
TEST_F(FactionIdentity, ColourFollowsTheFirstSixBytes)
{
    struct Case {
        std::uint16_t a, b, c;
        int i, j; // the components that carry sqrt(1 - d^2) and d
    };
    const Case cases[] = {
        {0, 0, 0, 0, 1},     {1, 0, 0, 1, 2},         {2, 0, 0, 2, 0},          {0, 1, 0, 0, 2},
        {5, 1, 0, 2, 1},     {3, 0, 65535, 0, 1},     {4, 3, 32768, 1, 0},      {65535, 65535, 12345, 0, 2},
    };
    for (const Case& k : cases) {
        Faction f(IdOf(k.a, k.b, k.c), "");
        // Maps the third value to the range 0 to 1. At 65535 d is 1, so the first component drops
        // to 0 and the whole colour sits in the second.
        const float d = static_cast<float>(k.c / 65535.0);
        // The three indices add up to 3, so the unused one is what remains: i = 2 and j = 1 leave
        // 0.
        const int third = 3 - k.i - k.j;
        // Two equal indices would put the third out of range, for example 3 - 0 - 0 = 3, so the
        // test stops here before using it.
        ASSERT_NE(k.i, k.j);
        EXPECT_FLOAT_EQ(f.colour[k.i], std::sqrt(1.0f - d * d)) << k.a << "," << k.b << "," << k.c;
        EXPECT_FLOAT_EQ(f.colour[k.j], d) << k.a << "," << k.b << "," << k.c;
        EXPECT_EQ(f.colour[third], 0.0f);
        // With d = 0 the colour is pure, and the component with the full 1.0 follows from the
        // first value alone.
        if (k.c == 0) {
            EXPECT_EQ(f.colour[k.a % 3], 1.0f);
        }
    }
}

// The sight block holds a voxel and visibility entry for the whole grid, so it matters who gets
// one. The constructor and CreateNexus leave it out; CreateServerFaction and an explicit
// CreateSight make it.
TEST_F(FactionIdentity, OnlyTheServerFactoryGivesAFactionItsSight)
{
    // A client hearing of 255 factions builds them with the constructor: no sight anywhere.
    for (int i = 1; i <= 255; ++i)
        EXPECT_EQ(AddFaction(static_cast<unsigned char>(i))->sight, nullptr) << i;
    Faction::CreateNexus();
    EXPECT_EQ(Faction::nexus->sight, nullptr);

    // Taken only now, after the loop has pushed its entries, so that the comparison below shows
    // just what the factory did to the list.
    const std::size_t listed = Objects::factions.size();
    const auto f = Faction::CreateServerFaction(IdOf(1, 2, 3), "Server");
    EXPECT_EQ(Objects::factions.size(), listed); // listing is the caller's
    EXPECT_TRUE(f->id == IdOf(1, 2, 3));
    ASSERT_NE(f->sight, nullptr);
    const Grid::WorldData& known = f->sight->knownWorld;
    // The loop below indexes up to fineCellCount, so a wrong size must end the test before it.
    ASSERT_EQ(known.Count(), Grid::fineCellCount);
    // One flag gathers the result over the whole world, which avoids running a test macro for
    // every voxel.
    bool allClear = true;
    for (std::uint32_t c = 0; c < Grid::fineCellCount; ++c)
        for (int l = 0; l < Grid::CellStack::Range; ++l) {
            const Grid::CellStack::CompactCell v = known[c][l];
            allClear = allClear && v.content == Grid::Content::Clear && v.structureCount == 0;
        }
    EXPECT_TRUE(allClear);
    const Grid::VisibilityState& visibility = f->sight->visibility;
    EXPECT_EQ(visibility.stacks.Count(), Grid::fineCellCount);
    EXPECT_EQ(visibility.lockLevel, 0u);

    // CreateSight keeps a block that exists; the server's Nexus gets one this way.
    const Objects::FactionSight* block = f->sight.get();
    f->CreateSight();
    EXPECT_EQ(f->sight.get(), block);
    Faction::nexus->CreateSight();
    EXPECT_NE(Faction::nexus->sight, nullptr);
}

// The short id is the first four bytes in hexadecimal, in the order they are stored. 0x1234 and
// 0x5678 lie there low byte first and so read 34 12 78 56. A null faction has a name of its own,
// so callers can log without checking first.
TEST_F(FactionIdentity, NamesFallBackToTheShortId)
{
    Faction named(IdOf(0x1234, 0x5678, 0), "Ada");
    Faction unnamed(IdOf(0x1234, 0x5678, 0), "");
    EXPECT_EQ(std::string(Objects::FactionName(&named).c_str()), "Ada");
    EXPECT_EQ(std::string(Objects::FactionName(&unnamed).c_str()), "34127856");
    EXPECT_EQ(std::string(Objects::FactionName(nullptr).c_str()), "<NULL>");
}

class FactionList : public FactionFixture {
protected:
    // Collects the factions of one full walk in order. The returned pointers keep them alive,
    // which matters when a later walk is compared with this one.
    std::vector<std::shared_ptr<Faction>> Visit()
    {
        std::vector<std::shared_ptr<Faction>> seen;
        Objects::ForEachFaction([&](const std::shared_ptr<Faction>& f) { seen.push_back(f); });
        return seen;
    }
};

TEST_F(FactionList, TheNexusIsUnlistedAndVisitedFirst)
{
    const auto a = AddFaction(1);
    const auto b = AddFaction(2);
    // Starting from 0 makes it visible that CreateNexus raises the maximum to the two listed
    // factions and does not count the Nexus among them.
    Objects::GetWorldValues().maxFactionCount = 0;
    Faction::CreateNexus();
    ASSERT_TRUE(Faction::nexus);
    EXPECT_EQ(std::string(Faction::nexus->name.c_str()), "<Nexus>");
    EXPECT_FALSE(Faction::nexus->id == TUniqueID{});
    EXPECT_EQ(Objects::factions.size(), 2u);
    EXPECT_EQ(Objects::GetWorldValues().maxFactionCount, 2u);
    ASSERT_EQ(services.records.size(), 1u);
    EXPECT_EQ(services.records[0].service, "UpdateFactionFolders");
    EXPECT_EQ(Visit(), (std::vector<std::shared_ptr<Faction>>{Faction::nexus, a, b}));
    // Find has to look at the Nexus separately, because it is not in the list.
    EXPECT_EQ(Faction::Find(Faction::nexus->id), Faction::nexus);
    EXPECT_EQ(Faction::Find(b->id), b);
    EXPECT_EQ(Faction::Find(IdOf(9, 9, 9)), nullptr);
}

// The list holds its factions weakly, so an entry outlives its faction until something removes it.
// The walk is what removes it: three entries go in and two are left afterwards.
TEST_F(FactionList, DeadEntriesAreSkippedAndErased)
{
    const auto a = AddFaction(1);
    AddFaction(2); // held by no one: dead at once
    const auto c = AddFaction(3);
    EXPECT_EQ(Visit(), (std::vector<std::shared_ptr<Faction>>{a, c}));
    EXPECT_EQ(Objects::factions.size(), 2u);
}

// Here the entry cannot be recognised by an expired pointer, since the test still holds b.
// Terminate itself has to take the faction out of the list, while the object stays usable until
// its last holder lets go.
TEST_F(FactionList, ATerminatedFactionStillHeldIsNeitherFoundNorVisited)
{
    RecordingWorld world;
    const auto a = AddFaction(1);
    const auto b = AddFaction(2);
    // Set to the current number of factions so that a drop to 1 after the termination would show.
    Objects::GetWorldValues().maxFactionCount = 2;
    b->Terminate();
    EXPECT_EQ(Faction::Find(b->id), nullptr);
    EXPECT_EQ(Visit(), (std::vector<std::shared_ptr<Faction>>{a}));
    EXPECT_EQ(Objects::GetWorldValues().maxFactionCount, 2u); // never lowered
    EXPECT_EQ(b->name, StringTemplate<char>("")); // still valid for its holder
}

// Changes to the list during a walk must neither skip nor repeat a faction. When a is erased, b
// moves into its place, and a walk that simply stepped on would go to c.
TEST_F(FactionList, FactionsTerminatedDuringAWalkAreAllVisitedOnceAndGone)
{
    RecordingWorld world;
    const auto a = AddFaction(1);
    const auto b = AddFaction(2);
    const auto c = AddFaction(3);
    const auto d = AddFaction(4);
    std::vector<std::shared_ptr<Faction>> seen;
    // Keeps the new faction alive beyond the callback; without a holder its weak entry would be
    // dead before the walk reached it.
    std::shared_ptr<Faction> late;
    Objects::ForEachFaction([&](const std::shared_ptr<Faction>& f) {
        seen.push_back(f);
        if (f == a || f == b)
            f->Terminate(); // the visited one: the next must not be skipped
        if (f == c)
            late = AddFaction(5); // created during the walk: visited too
    });
    EXPECT_EQ(seen, (std::vector<std::shared_ptr<Faction>>{a, b, c, d, late}));
    // A second walk shows the list as it was left: a and b are gone, and the late one has its
    // place at the end.
    EXPECT_EQ(Visit(), (std::vector<std::shared_ptr<Faction>>{c, d, late}));
    EXPECT_EQ(Objects::factions.size(), 3u);
}

// The walk must read the list as it goes. Working from a copy made at the start would still visit
// b, which the test keeps alive.
TEST_F(FactionList, AFactionTerminatedAheadOfTheWalkIsNotVisited)
{
    RecordingWorld world;
    const auto a = AddFaction(1);
    const auto b = AddFaction(2);
    const auto c = AddFaction(3);
    std::vector<std::shared_ptr<Faction>> seen;
    Objects::ForEachFaction([&](const std::shared_ptr<Faction>& f) {
        seen.push_back(f);
        if (f == a)
            b->Terminate();
    });
    EXPECT_EQ(seen, (std::vector<std::shared_ptr<Faction>>{a, c}));
}

TEST_F(FactionList, AnEmptyCallableIsRefused)
{
    // A null pointer makes an empty std::function, and calling that throws. The list is empty
    // here, so the refusal must not depend on there being a faction to visit.
    EXPECT_THROW(Objects::ForEachFaction(nullptr), std::bad_function_call);
}

class FactionStorage : public FactionFixture {};

// The two real changes land exactly on the bounds, 5 - 5 = 0 and 0 + 20 = 20, so both ends of the
// range are allowed. A change of 0 leaves no trace in the log or the flags.
TEST_F(FactionStorage, ChangesWithinTheCapacityAreLoggedAndFlagged)
{
    ObjectsTest::LogCapture log;
    const auto owner = AddFaction(1);
    const auto store = MakeUnit(owner, Unit::Kind::Structure);
    Objects::ResourceVector capacity{{10, 20, 30, 40}};
    Objects::ResourceVector level{{5, 0, 0, 0}};

    Objects::ChangeStorage(*store, 1.5f, capacity, level, Objects::Fuel, 0);
    EXPECT_TRUE(log.records.empty());
    EXPECT_EQ(store->changeFlags, 0u);

    Objects::ChangeStorage(*store, 2.0f, capacity, level, Objects::Fuel, -5); // exactly 0
    // This change carries an earlier time than the one before it. The entity must keep the later
    // time, 2.0, as checked at the end.
    Objects::ChangeStorage(*store, 1.0f, capacity, level, Objects::Minerals, 20); // exactly the capacity
    EXPECT_EQ(level, (Objects::ResourceVector{{0, 20, 0, 0}}));
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{"Fuel storage changed by -5 to 0/10",
                                                     "Minerals storage changed by 20 to 20/20"}));
    EXPECT_EQ(log.records[0].entity, store.get());
    EXPECT_EQ(log.records[0].type.severity, Logging::Severity::Common);
    EXPECT_EQ(store->changeFlags, Objects::ChangeFlag::Store);
    EXPECT_EQ(store->changeTime, 2.0f);
}

// The check covers the new level, not the change: 4 + 1 = 5 is above the capacity of 4, and 0 - 1
// = -1 is below zero. Each death statement runs in a child process, so the level here is still {4,
// 0, 0, 0} for the second one.
TEST_F(FactionStorage, LeavingTheCapacityIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto store = MakeUnit(nullptr, Unit::Kind::Structure);
    Objects::ResourceVector capacity{{4, 4, 4, 4}};
    Objects::ResourceVector level{{4, 0, 0, 0}};
    EXPECT_DEATH(Objects::ChangeStorage(*store, 0.0f, capacity, level, Objects::Fuel, 1),
                 "Constraint violation of storage.level\\[res\\] \\(5\\) against constraint \\[0, 4\\]");
    EXPECT_DEATH(Objects::ChangeStorage(*store, 0.0f, capacity, level, Objects::Energy, -1),
                 "Constraint violation of storage.level\\[res\\] \\(-1\\) against constraint \\[0, 4\\]");
}

// Values on both sides of the valid range 0 to 3 must give the fallback text rather than read
// outside the names.
TEST(ResourceNames, EachKindAndTheRest)
{
    EXPECT_STREQ(Objects::GetResourceName(0), "Fuel");
    EXPECT_STREQ(Objects::GetResourceName(1), "Minerals");
    EXPECT_STREQ(Objects::GetResourceName(2), "Energy");
    EXPECT_STREQ(Objects::GetResourceName(3), "Uranium");
    EXPECT_STREQ(Objects::GetResourceName(4), "<Invalid Enumeration Value>");
    EXPECT_STREQ(Objects::GetResourceName(-1), "<Invalid Enumeration Value>");
}

class FactionLimits : public FactionFixture {
protected:
    // Starts with a text so that a successful check can be seen to clear it, and a refusal to
    // replace it.
    StringTemplate<char> reason{"unchanged"};
};

TEST_F(FactionLimits, WithLimitsOffTheLimitIs65535)
{
    Objects::GetRuleValues().unitLimitEnabled = false;
    const auto f = AddFaction(1);
    const auto prototype = MakeUnit(f, Unit::Kind::Structure, Objects::TypeCode::Generator);
    const auto other = MakeUnit(f, Unit::Kind::Structure, Objects::TypeCode::Mine);
    // The check counts entries, not distinct entities, so one live structure can fill the list
    // cheaply. With the mine there are 65535 entries, but only the 65534 of the asked type count,
    // which leaves room for one more.
    f->structures.assign(65534, prototype); // weak entries of one live structure
    f->structures.push_back(other);
    EXPECT_TRUE(f->CanSpawnType(prototype, reason));
    EXPECT_TRUE(reason.IsEmpty());
    // The entry that brings the type to 65535; a count equal to the limit already refuses.
    f->structures.push_back(prototype);
    EXPECT_FALSE(f->CanSpawnType(prototype, reason));
    EXPECT_EQ(std::string(reason.c_str()), "Unit limit reached (65535)");
}

// For mobile units the limit is looked up by tool id, and only active units with the same tool
// count towards it.
TEST_F(FactionLimits, ALimitOfZeroRefusesAtOnceAndStoredUnitsDoNotCount)
{
    const auto f = AddFaction(1);
    const auto tank = MakeUnit(f, Unit::Kind::Mobile, 5);
    EXPECT_FALSE(f->CanSpawnType(tank, reason));
    EXPECT_EQ(std::string(reason.c_str()), "Unit limit reached (0)");

    Objects::GetRuleValues().unitLimits[5] = 2;
    const auto active = MakeUnit(f, Unit::Kind::Mobile, 5);
    const auto otherTool = MakeUnit(f, Unit::Kind::Mobile, 6);
    const auto stored = MakeUnit(f, Unit::Kind::Mobile, 5);
    f->activeMobiles = {active, otherTool};
    f->storedMobiles = {stored, stored};
    // One active unit has tool 5; the one with tool 6 and the two stored entries do not count, so
    // 1 is below the limit of 2.
    EXPECT_TRUE(f->CanSpawnType(tank, reason));
    // The same unit counts once it is listed as active, which brings the number to 2.
    f->activeMobiles.push_back(stored);
    EXPECT_FALSE(f->CanSpawnType(tank, reason));
    EXPECT_EQ(std::string(reason.c_str()), "Unit limit reached (2)");
}

// No limit is set for the plant here, and the faction may still have it, because the Nexus is
// exempt from the unit limits.
TEST_F(FactionLimits, TheNexusFactionAlwaysMay)
{
    Faction::CreateNexus();
    const auto plant = MakeUnit(Faction::nexus, Unit::Kind::Structure, Objects::TypeCode::VehiclePlant);
    EXPECT_TRUE(Faction::nexus->CanSpawnType(plant, reason));
}

// The entity is neither a structure nor a mobile unit, so there is no list to count it in and no
// limit to look up. That ends the program instead of allowing or refusing the unit.
TEST_F(FactionLimits, AnEntityOfNoKnownKindIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto f = AddFaction(1);
    const auto odd = MakeUnit(f, Unit::Kind::Other);
    EXPECT_DEATH(f->CanSpawnType(odd, reason), "Unknown type: Generator");
}

// A station needs a fuel mine, a mineral mine and a generator, and then either a vehicle plant or
// a terraformer. The first three are checked before the vehicles: the row that lacks two mines and
// both vehicle makers names only the mines. A compound replaces none of them, as the third row
// shows.
TEST_F(FactionLimits, StationRequirementsNameWhatIsMissing)
{
    struct Case {
        bool fuel, mineral, generator, plant, terraformer, compound;
        bool passes;
        const char* reason;
    };
    const Case cases[] = {
        {true, true, true, true, false, false, true, ""},
        {true, true, true, false, true, false, true, ""},
        {true, true, true, false, false, true, false, "Lacking vehicle production facility (Vehicle Plant)"},
        {false, true, true, true, true, true, false, "Lacking endless mineral production facility (Fuel Mine)"},
        {true, false, true, true, true, true, false, "Lacking endless mineral production facility (Mineral Mine)"},
        {true, true, false, true, true, true, false, "Lacking endless mineral production facility (Generator)"},
        {false, false, true, false, false, false, false,
         "Lacking endless mineral production facility (Fuel Mine, Mineral Mine)"},
        {false, true, false, true, true, true, false,
         "Lacking endless mineral production facility (Fuel Mine, Generator)"},
        {false, false, false, false, false, true, false,
         "Lacking endless mineral production facility (Fuel Mine, Mineral Mine, Generator)"},
    };
    const auto f = AddFaction(1);
    for (const Case& k : cases) {
        // The same faction serves every row, so all six flags are set each time; one left out
        // would carry over from the row before.
        f->hasFuelMine = k.fuel;
        f->hasMineralMine = k.mineral;
        f->hasGenerator = k.generator;
        f->hasVehiclePlant = k.plant;
        f->hasTerraformer = k.terraformer;
        f->hasCompound = k.compound;
        // A fresh string for each row, so that an empty reason is the result of this call.
        StringTemplate<char> why;
        EXPECT_EQ(f->MeetsStationRequirements(why), k.passes) << k.reason;
        EXPECT_EQ(std::string(why.c_str()), k.reason);
    }
}

class FactionOwnership : public FactionFixture {
protected:
    RecordingWorld world;
};

// The early return must come before the log, the removal and the advance of the time, since a
// removal would disturb an entity that is staying where it is.
TEST_F(FactionOwnership, ToTheCurrentOwnerNothingHappens)
{
    ObjectsTest::LogCapture log;
    const auto f = AddFaction(1, "Ada");
    const auto tank = MakeUnit(f, Unit::Kind::Mobile, 5);
    float time = 3.0f;
    Objects::ChangeOwnership(tank, f, time);
    EXPECT_EQ(time, 3.0f);
    EXPECT_TRUE(world.calls.empty());
    EXPECT_TRUE(log.records.empty());
}

// Each change makes two calls into the world, first the removal under the old owner and then the
// insertion under the new one. The tank gives calls 0 and 1, the plant calls 2 and 3.
TEST_F(FactionOwnership, RemovalThenTheDelayThenInsertion)
{
    ObjectsTest::LogCapture log;
    const auto ada = AddFaction(1, "Ada");
    const auto bob = AddFaction(2, "Bob");
    const auto tank = MakeUnit(ada, Unit::Kind::Mobile, 5);
    const auto plant = MakeUnit(ada, Unit::Kind::Structure, Objects::TypeCode::VehiclePlant);
    // Both are entered in the old owner's books first, as they would be for entities that stand in
    // the world.
    Book(tank);
    Book(plant);

    float time = 1.0f;
    Objects::ChangeOwnership(tank, bob, time);
    Objects::ChangeOwnership(plant, bob, time);

    // The checks below index the calls up to 3, so a missing one must end the test here.
    ASSERT_EQ(world.calls.size(), 4u);
    EXPECT_EQ(world.calls[0].what, "Remove");
    EXPECT_EQ(world.calls[0].type, Objects::RemovalType::ChangingOwnership);
    EXPECT_EQ(world.calls[0].owner, ada);
    EXPECT_FALSE(world.calls[0].notInGrid);
    // A change of owner removes indestructible entities too; otherwise they could not change
    // hands.
    EXPECT_TRUE(world.calls[0].ignoreIndestructible);
    EXPECT_EQ(world.calls[1].what, "InsertMobile");
    EXPECT_EQ(world.calls[1].owner, bob);
    // Both parts of the delay lie between the removal and the insertion: 1.0 + 0.001 + 0.025 =
    // 1.026.
    EXPECT_FLOAT_EQ(world.calls[1].time, 1.0f + 0.001f + 0.025f);
    EXPECT_FALSE(world.calls[1].resetHealth); // health kept
    EXPECT_EQ(world.calls[3].what, "InsertStructure");
    EXPECT_TRUE(world.calls[3].rebuildCompoundsNow);
    EXPECT_FALSE(world.calls[3].resetHealth); // health kept
    // The time is passed by reference and carries over, so the second change starts at 1.026 and
    // ends at 1.052.
    EXPECT_FLOAT_EQ(time, 1.0f + 2 * (0.001f + 0.025f));
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{"Changing ownership ('Ada' -> 'Bob')",
                                                     "Changed ownership ('Ada' -> 'Bob')",
                                                     "Changing ownership ('Ada' -> 'Bob')",
                                                     "Changed ownership ('Ada' -> 'Bob')"}));
    EXPECT_EQ(log.records[0].type.severity, Logging::Severity::Important);
    EXPECT_EQ(log.records[0].type.kind, 2);
    EXPECT_EQ(log.records[1].type.kind, 1);
}

// The kind is looked at only after the removal, so an entity that is neither structure nor mobile
// unit has already left the world and bears the new owner when the error is logged. No insertion
// follows.
TEST_F(FactionOwnership, AnEntityOfNoOtherKindStaysRemoved)
{
    ObjectsTest::LogCapture log;
    const auto ada = AddFaction(1, "Ada");
    const auto bob = AddFaction(2, "Bob");
    const auto odd = MakeUnit(ada, Unit::Kind::Other);
    float time = 0.0f;
    Objects::ChangeOwnership(odd, bob, time);
    ASSERT_EQ(world.calls.size(), 1u);
    EXPECT_EQ(world.calls[0].what, "Remove");
    EXPECT_EQ(odd->owner, bob);
    EXPECT_EQ(log.Texts().back(), "Unexpected entity type. Cannot change ownership");
    EXPECT_EQ(log.records.back().type.severity, Logging::Severity::NonFatalError);
}

// The units are booked as port, tank, tower, but the tower must go before the tank: structures are
// removed first, whatever the order of booking. The indestructible port and the stored unit are
// not removed.
TEST_F(FactionOwnership, TerminatingRemovesDestructibleStructuresThenActiveUnits)
{
    ObjectsTest::LogCapture log;
    const auto f = AddFaction(1, "Ada");
    const auto port = MakeUnit(f, Unit::Kind::Structure, Objects::TypeCode::NexusPort);
    port->indestructible = true;
    const auto tower = MakeUnit(f, Unit::Kind::Tower, Objects::TypeCode::CannonTower);
    const auto tank = MakeUnit(f, Unit::Kind::Mobile, 5);
    const auto kept = MakeUnit(f, Unit::Kind::Mobile, 5);
    Book(port);
    Book(tank);
    Book(tower);
    f->storedMobiles.push_back(kept);

    f->Terminate();
    ASSERT_EQ(world.calls.size(), 2u);
    EXPECT_EQ(world.calls[0].entity, tower);
    EXPECT_EQ(world.calls[1].entity, tank);
    for (const auto& call : world.calls) {
        EXPECT_EQ(call.type, Objects::RemovalType::ControlledExplosion);
        EXPECT_EQ(call.time, 0.0f);
    }
    EXPECT_TRUE(f->towers.empty());
    // The port is the structure that remains; the tower has left both the towers and the
    // structures.
    EXPECT_EQ(f->structures.size(), 1u);
    EXPECT_TRUE(Objects::factions.empty());
    // The id is logged before the removals begin, and the full description comes as the last line
    // when they are done.
    EXPECT_EQ(log.Texts().front(), "Erasing faction " + std::string(f->id.ToString().c_str()));
    EXPECT_EQ(log.Texts().back(), "Faction terminated: " + std::string(Objects::DescribeFaction(f.get()).c_str()));
    EXPECT_EQ(log.records.back().type.severity, Logging::Severity::FactionFatal);
    EXPECT_EQ(services.Texts().size(), 1u);
}

// The Nexus goes through the same removals as a player faction, but it must still be in place and
// be found by its id afterwards. Ending with an error line instead of a termination is what sets
// it apart.
TEST_F(FactionOwnership, TheNexusFactionLosesItsDestructibleEntitiesAndStays)
{
    ObjectsTest::LogCapture log;
    Faction::CreateNexus();
    // A holder of its own, so that the comparison after Terminate has the original faction to
    // compare with.
    const auto nexus = Faction::nexus;
    const auto base = MakeUnit(nexus, Unit::Kind::Structure, Objects::TypeCode::NexusPort);
    base->indestructible = true;
    const auto guard = MakeUnit(nexus, Unit::Kind::Tower, Objects::TypeCode::MissileTower);
    Book(base);
    Book(guard);
    nexus->Terminate();
    ASSERT_EQ(world.calls.size(), 1u);
    EXPECT_EQ(world.calls[0].entity, guard);
    EXPECT_EQ(world.calls[0].type, Objects::RemovalType::ControlledExplosion);
    EXPECT_EQ(Faction::nexus, nexus);
    EXPECT_EQ(Faction::Find(nexus->id), nexus);
    EXPECT_EQ(log.Texts().back(), "Destructible entities destroyed, but cannot terminate nexus faction itself");
    EXPECT_EQ(log.records.back().type.kind, 6);
}

// The books refuse an entity of the wrong kind, and also the loss of a unit that was never
// entered. The patterns include the entity's name, which ends in eight hexadecimal digits that
// change from run to run.
TEST_F(FactionOwnership, BooksAssertWhatIsMissing)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto f = AddFaction(1);
    const auto plant = MakeUnit(f, Unit::Kind::Structure);
    const auto tank = MakeUnit(f, Unit::Kind::Mobile, 5);
    EXPECT_DEATH(f->RegisterActiveMobileGain(plant), "v \\(with e->GetName\\(\\)='Generator [0-9a-f]{8}'\\) evaluates");
    EXPECT_DEATH(f->RegisterActiveMobileLoss(plant), "e->IsMobile\\(\\) \\(with e->GetName\\(\\)=");
    EXPECT_DEATH(f->RegisterActiveMobileLoss(tank), "Unable to register loss for faction");
    EXPECT_DEATH(f->RegisterStructureLoss(tank), "e->IsStructure\\(\\) \\(with e->GetName\\(\\)=");
    // The calls above ran in child processes, so nothing has been entered in this one yet. From
    // here on the tank is booked, and the same loss that was fatal before succeeds.
    Book(tank);
    EXPECT_TRUE(f->HasActiveMobile(tank));
    f->RegisterActiveMobileLoss(tank);
    EXPECT_FALSE(f->HasActiveMobile(tank));
}

// A loss must take out the entry of that very entity. Expired entries ahead of it are passed over
// and stay in the list, and the entries behind it move up by one without changing their order.
TEST_F(FactionOwnership, ALossTakesTheEntitysOwnEntryPastExpiredOnesAndKeepsTheOrder)
{
    const auto f = AddFaction(1);
    const auto first = MakeUnit(f, Unit::Kind::Mobile, 5);
    const auto tank = MakeUnit(f, Unit::Kind::Mobile, 5);
    const auto last = MakeUnit(f, Unit::Kind::Mobile, 6);
    // The only owner is the temporary, which is gone at the end of this statement, so the weak
    // pointer refers to nothing from the start.
    std::weak_ptr<Objects::WorldEntity> expired = MakeUnit(f, Unit::Kind::Mobile, 5);
    ASSERT_TRUE(expired.expired());
    f->activeMobiles = {first, expired, tank, expired, last};
    EXPECT_TRUE(f->HasActiveMobile(tank));
    f->RegisterActiveMobileLoss(tank);
    EXPECT_FALSE(f->HasActiveMobile(tank));
    ASSERT_EQ(f->activeMobiles.size(), 4u);
    EXPECT_EQ(f->activeMobiles[0].lock(), first);
    EXPECT_TRUE(f->activeMobiles[1].expired());
    EXPECT_TRUE(f->activeMobiles[2].expired());
    // It stood at index 4 and moved to 3 when the tank's entry at 2 was taken out.
    EXPECT_EQ(f->activeMobiles[3].lock(), last);
    // No entity is what an expired entry refers to, as its lock says.
    EXPECT_TRUE(f->HasActiveMobile(nullptr));
    f->activeMobiles = {first, last};
    // With live entries alone, no lock gives a null pointer, so nothing matches.
    EXPECT_FALSE(f->HasActiveMobile(nullptr));
}

} // namespace

// ---- the seen-entity table: its storage order is the plain hash table's, its lists follow the
// entities' cells through SetLocation, and it hands out each entry unchecked since it came in or
// moved exactly once.

namespace SeeingTableTests {

using Objects::SeeingTable;
using Entity = std::shared_ptr<Objects::WorldEntity>;

// The table tests need the object-model frame because they create entities and move them, but no
// factions: the entities have no owner.
class SeeingTableTest : public ObjectsTest::ObjectsFixture {};

// The entities the table lists for one cell. They are sorted by address because the tests compare
// which entities are there, not the order in which the table gives them.
std::vector<Entity> At(const SeeingTable& table, std::uint32_t cell)
{
    std::vector<Entity> out;
    table.ForEachAt(cell, [&](const Entity& e) { out.push_back(e); });
    std::sort(out.begin(), out.end());
    return out;
}

// Takes the unchecked entities out of the table, so this is not a mere look: a second call without
// a change in between gives nothing.
std::vector<Entity> Unchecked(SeeingTable& table)
{
    std::vector<Entity> out;
    table.TakeUnchecked([&](const Entity& e) { out.push_back(e); });
    std::sort(out.begin(), out.end());
    return out;
}

// Puts an expected list into the same address order as the two helpers above. It takes its
// argument by value, so a braced list can be passed directly.
std::vector<Entity> Sorted(std::vector<Entity> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// The same random steps go to both tables, which must then agree slot by slot and not only in
// content. Anything that walks the table depends on that order.
TEST_F(SeeingTableTest, StoresInThePlainTablesOrder)
{
    SeeingTable table;
    SeeingTable::Table plain;
    std::vector<Entity> entities;
    for (int i = 0; i < 300; ++i)
        entities.push_back(ObjectsTest::MakeTestEntity(nullptr, {static_cast<std::uint32_t>(i), 0}));
    // A fixed seed makes the sequence the same in every run, so a failure can be repeated.
    std::mt19937 random(56);
    for (int step = 0; step < 3000; ++step) {
        const Entity& e = entities[random() % entities.size()];
        // About one step in three removes. With 300 entities many of these hit one that is not
        // there, and both tables must then report the same.
        if (random() % 3 == 0) {
            EXPECT_EQ(table.Unset(e), plain.Unset(e));
        } else {
            table.Enter(e) += 1;
            plain.Enter(e) += 1;
        }
    }
    ASSERT_EQ(table.Count(), plain.Count());
    // The range covers the slots, including the empty ones, so equal lengths mean that both tables
    // have grown alike. The loop below relies on it when it indexes both.
    ASSERT_EQ(table.end() - table.begin(), plain.end() - plain.begin());
    for (std::ptrdiff_t i = 0; i < table.end() - table.begin(); ++i) {
        ASSERT_EQ(table.begin()[i].used, plain.begin()[i].used) << i;
        if (table.begin()[i].used) {
            EXPECT_EQ(table.begin()[i].key, plain.begin()[i].key) << i;
            EXPECT_EQ(table.begin()[i].value(), plain.begin()[i].value()) << i;
        }
    }
}

// The table lists its entities by stack and not by height, so a and b at heights 0 and 1 share the
// list of cell 10. Moving an entity updates these lists without a call to the table.
TEST_F(SeeingTableTest, ListsFollowMovesAndHandOutTheUncheckedOnce)
{
    SeeingTable table;
    const auto a = ObjectsTest::MakeTestEntity(nullptr, {10, 0});
    const auto b = ObjectsTest::MakeTestEntity(nullptr, {10, 1});
    const auto c = ObjectsTest::MakeTestEntity(nullptr, {20, 0});
    const auto unseen = ObjectsTest::MakeTestEntity(nullptr, {10, 0});
    // The conversion gives the braced list one element type, the pointer to the base class that
    // the table uses as its key.
    for (const Entity& e : {Entity(a), Entity(b), Entity(c)})
        table.Enter(e) = 1;
    EXPECT_EQ(At(table, 10), Sorted({a, b}));
    EXPECT_EQ(At(table, 20), Sorted({c}));
    EXPECT_EQ(Unchecked(table), Sorted({a, b, c})); // all came in
    EXPECT_TRUE(Unchecked(table).empty());           // handed out once

    // One step for a: where it goes, and what the lists of cells 10 and 20 and the unchecked
    // entities must hold afterwards. The steps build on one another, so their order matters.
    struct Move {
        GridSetup<5>::CellIdI to;
        std::vector<Entity> at10, at20, unchecked;
    };
    const Move moves[] = {
        {{10, 2}, {a, b}, {c}, {a}},      // a rises in its stack: unchecked, same list
        {{20, 2}, {b}, {a, c}, {a}},      // a goes to another stack
        {{20, 2}, {b}, {a, c}, {}},       // no change: nothing to check
        {{10892, 0}, {b}, {c}, {a}},      // outside the grid: in no list asked for
    };
    for (const Move& m : moves) {
        // Adds the index of the step to a failure message, as the same checks run for each step.
        SCOPED_TRACE(&m - moves);
        a->SetLocation(m.to);
        // This one starts in cell 10 and makes the same moves as a. If the table followed entities
        // that were never entered, it would turn up in the lists below.
        unseen->SetLocation(m.to); // not in the table: no list takes it
        EXPECT_EQ(At(table, 10), Sorted(m.at10));
        EXPECT_EQ(At(table, 20), Sorted(m.at20));
        EXPECT_EQ(Unchecked(table), Sorted(m.unchecked));
    }
    c->SetLocation({20, 1});
    // Asks for another check of b although it has not moved. For an entity outside the table the
    // same call has no effect.
    table.MarkUnchecked(*b);
    table.MarkUnchecked(*unseen);
    // The move just above made c unchecked. Removing it must clear that as well, or the table
    // would hand out an entity it no longer holds; only b is left to be taken.
    EXPECT_TRUE(table.Unset(c)); // leaves its list and the unchecked ones
    EXPECT_FALSE(table.Unset(c));
    EXPECT_TRUE(At(table, 20).empty());
    EXPECT_EQ(Unchecked(table), Sorted({b}));
    table.Clear();
    EXPECT_TRUE(At(table, 10).empty());
    EXPECT_EQ(table.Count(), 0u);
    // After Clear the table must no longer follow the entities it held, so a move of b leaves
    // nothing to hand out.
    b->SetLocation({30, 0});
    EXPECT_TRUE(Unchecked(table).empty());
}

} // namespace SeeingTableTests
