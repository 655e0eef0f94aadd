// World entities: initial state, names, the default operations, sleeping, EMP damage and falloff,
// the private generator and its reseeding, and what the game log reads.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <string>
#include <vector>

#include "shared/objects/worldEntity.h"
#include "shared/objects/worldValues.h"
#include "shared/runtimeConfig/log_subjects.h"
#include "support/objects/logCapture.h"
#include "support/objects/objectsFixture.h"
#include "support/objects/sightRecordingFaction.h"
#include "support/objects/testEntity.h"

namespace {

using Entity = ObjectsTest::ObjectsFixture;
using ObjectsTest::MakeTestEntity;
using ObjectsTest::TestEntity;

// Copies the text into a std::string, so that comparisons go by content and expected names can be
// put together with +.
std::string S(const StringTemplate<char>& s)
{
    return s.c_str();
}

TEST_F(Entity, ANewEntityStartsOutsideTheWorldWithIdentityFramesAndAFreshId)
{
    auto owner = std::make_shared<ObjectsTest::SightRecordingFaction>();
    auto e = MakeTestEntity(owner, {972, -3});
    EXPECT_EQ(e->location, (GridSetup<5>::CellIdI{972, -3}));
    EXPECT_EQ(e->health, -1);
    EXPECT_FALSE(e->isInserted);
    EXPECT_FALSE(e->isInsertedIntoGrid);
    EXPECT_FALSE(e->sleeping);
    EXPECT_FALSE(e->awaitsDeployment);
    EXPECT_EQ(e->time, 0.0f);
    EXPECT_EQ(e->empDamageLevel, 0);
    EXPECT_EQ(e->changeFlags, 0u);
    // The lowest float lets the first noted change raise the time, whatever its value, since the
    // time is not lowered by later changes.
    EXPECT_EQ(e->changeTime, -FLT_MAX);
    EXPECT_EQ(e->system, Math::Matrix4::Identity());
    EXPECT_EQ(e->systemInverse, Math::Matrix4::Identity());
    EXPECT_NE(e->id, TUniqueID{});
    EXPECT_NE(MakeTestEntity()->id, e->id);
    EXPECT_EQ(e->owner, owner);
    EXPECT_EQ(e->randomState, 1000u) << "the first seed of the fixed source";
    // Each new entity takes the next seed: this test's first got 1000, the temporary one in the id
    // comparison above took 1001, and this one gets 1002. Creating another entity in between would
    // shift the number.
    EXPECT_EQ(MakeTestEntity()->randomState, 1002u);
    EXPECT_EQ(e->shared_from_this(), e);
}

TEST_F(Entity, NamesShowTheTypeAndTheShortIdOrNull)
{
    auto e = MakeTestEntity();
    // The short id is the first four bytes in lower-case hex. A byte below 0x10 and a zero byte
    // show that leading zeros are kept: 0A FF 00 10 reads 0aff0010.
    const unsigned char head[4] = {0x0A, 0xFF, 0x00, 0x10};
    std::memcpy(e->id.bytes, head, 4);
    EXPECT_EQ(S(e->GetName()), "Generator 0aff0010");
    EXPECT_EQ(S(Objects::WorldEntity::GetName(e.get())), "Generator 0aff0010");
    // The static form accepts a null pointer, which the member form could not be called on.
    EXPECT_EQ(S(Objects::WorldEntity::GetName(nullptr)), "<NULL>");
    EXPECT_EQ(S(Objects::WorldEntity::GetDisplayName(e.get())), "Generator '" + S(e->id.ToNiceName()) + "'");
    EXPECT_EQ(S(Objects::WorldEntity::GetDisplayName(nullptr)), "<NULL>");
    EXPECT_EQ(S(Logging::EntityName(e.get())), "Generator 0aff0010") << "the game log names it the same way";
}

TEST_F(Entity, TheGameLogReadsIdOwnerAndLocation)
{
    TUniqueID factionID;
    // Setting just the first byte makes the short id read 77 followed by zeros.
    factionID.bytes[0] = 0x77;
    auto owner = std::make_shared<Objects::Faction>(factionID, "Red");
    auto e = MakeTestEntity(owner, {10891, 15});
    // Everything below goes through the logging interface, so the overrides are tested and not the
    // entity's own fields.
    const Logging::IEntity& described = *e;
    EXPECT_EQ(described.GetID(), e->id);
    EXPECT_EQ(S(described.GetLocationText()), "10891[h=15]");
    EXPECT_EQ(S(Objects::DescribeFaction(described.GetOwner().get())), "77000000:'Red'");
    EXPECT_EQ(S(Objects::DescribeFaction(MakeTestEntity()->GetOwner().get())), "<NULL>");
}

TEST_F(Entity, TheOwnersResourceIsItsCompoundsStoreOfThatKind)
{
    // The members' shares are the economy's; with no member the compound's own store is all.
    auto owner = std::make_shared<Objects::Faction>(TUniqueID{}, "Red");
    owner->compound.total.storage[Objects::Minerals] = 120;
    owner->compound.total.storage[Objects::Uranium] = 7;
    auto e = MakeTestEntity(owner, {10, 0});
    EXPECT_EQ(e->GetOwnerResource(Objects::Minerals), 120);
    EXPECT_EQ(e->GetOwnerResource(Objects::Uranium), 7);
    // Fuel was not given a value, so this also shows that the kinds are not mixed up.
    EXPECT_EQ(e->GetOwnerResource(Objects::Fuel), 0);
}

TEST_F(Entity, DefaultOperations)
{
    auto e = MakeTestEntity();
    EXPECT_EQ(e->GetActivity(), 1.0f);
    // Set directly, because SetSleeping() would also change flags and write to the log.
    e->sleeping = true;
    EXPECT_EQ(e->GetActivity(), 0.5f);
    EXPECT_EQ(e->GetHeight(), 1);
    EXPECT_TRUE(e->FillsWholeCell());
    EXPECT_EQ(e->OnConstructionFinished(2.0f), 2.0f + 0.001f);
    EXPECT_EQ(e->GetSightRange(), 2.0f);
    float mount = 9.0f;
    EXPECT_EQ(e->GetTurret(mount), nullptr);
    // The const overload is a separate function and has to be called through a const reference to
    // be covered.
    EXPECT_EQ(std::as_const(*e).GetTurret(mount), nullptr);
    EXPECT_EQ(Objects::WorldEntity::GetTurret(e), nullptr);
    EXPECT_FALSE(e->HasProductReady());
    // One true answer among these queries fails the whole check, so a failure does not say which
    // one it was.
    EXPECT_FALSE(e->IsWorkingStructure() || e->IsMobile() || e->IsTower() || e->IsVehicle() || e->IsStructure() ||
                 e->IsHangar() || e->IsIndestructible() || e->IsSentry());
    EXPECT_EQ(e->AsMobileEntityProducer(), nullptr);
    EXPECT_EQ(e->GetHangarFor(nullptr), nullptr);
    EXPECT_TRUE(e->OffersSurfaceChoices());
    std::int32_t height = 3;
    // False means that the entity prescribes no height.
    EXPECT_FALSE(e->GetFixedChoiceHeight(height));
}

TEST_F(Entity, DefaultMaxHealthIsAFifthOfTheCostAtLeastOne)
{
    // The division is an integer one and cuts off: 9 / 5 gives 1 and 11 / 5 gives 2. Costs of 0
    // and -10 would give 0 and -2, which the lower limit raises to 1.
    const std::vector<std::pair<std::int32_t, std::int32_t>> table = {{40, 8}, {9, 1}, {0, 1}, {5, 1}, {11, 2}, {-10, 1}};
    auto e = MakeTestEntity();
    for (const auto& [cost, health] : table) {
        e->cost = cost;
        EXPECT_EQ(e->GetMaxHealth(), health) << "cost " << cost;
    }
}

// The result is floor + (value - floor) * 0.25^level. For 10 towards 2 the excess is 8, so level 1
// gives 2 + 2 = 4, level 2 gives 2.5 and level 3 gives 2.125. A value already below the floor
// comes back unchanged and is not raised to it.
TEST_F(Entity, EMPFalloffReducesTheExcessOverTheFloorByAQuarterPerLevel)
{
    struct Case {
        float value, floor;
        std::int32_t level;
        float expected;
    };
    const std::vector<Case> table = {
        {10, 2, 0, 10}, {10, 2, 1, 4}, {10, 2, 2, 2.5f}, {10, 2, 3, 2.125f},
        {1.5f, 2, 0, 1.5f}, {1.5f, 2, 3, 1.5f}, {2, 2, 5, 2}, {6, 1, 1, 2.25f},
    };
    auto e = MakeTestEntity();
    for (const Case& c : table) {
        e->empDamageLevel = c.level;
        // Exact comparison works because quarters of these small numbers have exact binary forms.
        EXPECT_EQ(e->ApplyEMPFalloff(c.value, c.floor), c.expected)
            << c.value << " towards " << c.floor << " at level " << c.level;
    }
}

TEST_F(Entity, IntPowerBySquaring)
{
    // Exponent zero must give one, as EMP level 0 leaves the excess whole. Exponent 5 combines an
    // odd and an even step: 3^4 * 3 = 81 * 3 = 243.
    EXPECT_EQ(Objects::IntPower(0.25f, 0), 1.0f);
    EXPECT_EQ(Objects::IntPower(0.25f, 1), 0.25f);
    EXPECT_EQ(Objects::IntPower(3.0f, 5), 243.0f);
    EXPECT_EQ(Objects::IntPower(0.5f, 10), 1.0f / 1024.0f);
}

TEST_F(Entity, SleepingToTheCurrentValueChangesAndLogsNothing)
{
    ObjectsTest::LogCapture log;
    auto e = MakeTestEntity();
    float t = 1.5f;
    // The callback is requested, yet it must not run: the equal value ends the call before flags,
    // time, log or callback are reached.
    e->SetSleeping(false, t, true);
    EXPECT_EQ(e->changeFlags, 0u);
    EXPECT_EQ(e->changeTime, -FLT_MAX);
    EXPECT_EQ(e->sleepingCallbacks, 0);
    EXPECT_TRUE(log.records.empty());
}

TEST_F(Entity, SleepingChangesSetTheFlagRaiseTheTimeAndCallBackOnlyWhenAsked)
{
    ObjectsTest::LogCapture log;
    auto e = MakeTestEntity();
    float t = 1.5f;
    e->SetSleeping(true, t, false);
    EXPECT_TRUE(e->sleeping);
    EXPECT_EQ(e->changeFlags, Objects::ChangeFlag::Sleeping);
    // Pins the number of the bit as well as its name, so renumbering the flags is noticed.
    EXPECT_EQ(e->changeFlags, 0x1000u);
    EXPECT_EQ(e->changeTime, 1.5f);
    EXPECT_EQ(e->sleepingCallbacks, 0);
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].text, "Sleeping changed to true at t=1.5");
    EXPECT_EQ(log.records[0].entity, e.get());
    EXPECT_EQ(log.records[0].type.severity, Logging::Severity::Common);
    EXPECT_EQ(log.records[0].type.kind, 0);

    e->changeTime = 9.0f; // a later change of this round: the time is never lowered
    e->callbackAdvance = 0.25f;
    t = 2.0f;
    e->SetSleeping(false, t, true);
    EXPECT_FALSE(e->sleeping);
    EXPECT_EQ(e->sleepingCallbacks, 1);
    EXPECT_EQ(t, 2.25f) << "the callback may advance the caller's time";
    EXPECT_EQ(e->changeTime, 9.0f);
    // The message carries the time from before the callback, 2 and not 2.25.
    EXPECT_EQ(log.Texts().back(), "Sleeping changed to false at t=2");
}

TEST_F(Entity, TheGeneratorStepsFromAKnownState)
{
    auto e = MakeTestEntity();
    // The state becomes state * 1103515245 + 12345 modulo 2^32, and bits 16 to 30 of the new state
    // are returned. From 0 the state is 12345, which lies below 65536 and so returns 0. The next
    // state is 3554416254, which returns 21468. Fifteen bits explain the upper limit of 32767.
    e->randomState = 0;
    EXPECT_EQ(e->NextRandom(), 0u);
    EXPECT_EQ(e->randomState, 12345u);
    EXPECT_EQ(e->NextRandom(), 21468u);
    for (int i = 0; i < 1000; ++i)
        EXPECT_LE(e->NextRandom(), 32767u);
}

/// The standard CRC-32, bit by bit.
std::uint32_t Crc32(const unsigned char* bytes, std::size_t n)
{
    // Starting from all ones makes leading zero bytes count; the closing complement belongs to the
    // same definition.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= bytes[i];
        // One bit leaves at the low end per step, which is why the polynomial is in its reflected
        // form.
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

TEST_F(Entity, ReseedingTakesTheCrcOfLocationWorldAndType)
{
    // Every byte of the world id differs, so the expected buffer shows exactly which ones enter
    // the checksum: 0x30 to 0x37.
    for (unsigned char i = 0; i < 16; ++i)
        Objects::GetWorldValues().worldID.bytes[i] = static_cast<unsigned char>(0x30 + i);
    // Four different bytes in the cell index reveal the byte order, and the negative height shows
    // its two's complement form, FE FF FF FF. With 4 + 4 + 8 + 1 bytes the input is 17 long,
    // without padding.
    auto e = MakeTestEntity(nullptr, {0x01020304, -2});
    e->typeCode = Objects::TypeCode::VehicleStore;
    // cell 0x01020304 and height -2 little-endian, the world id's first 8 bytes, the type code
    const unsigned char expected[17] = {0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0x30,
                                        0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 53};
    e->ReseedRandom();
    EXPECT_EQ(e->randomState, Crc32(expected, 17));
    // 0xCBF43926 is the well-known check value of CRC-32 for these nine digits. It guards against
    // the helper and the entity sharing the same mistake.
    EXPECT_EQ(Crc32(reinterpret_cast<const unsigned char*>("123456789"), 9), 0xCBF43926u) << "the test's own CRC";

    // The same entity elsewhere, or of another type, or in another world, draws differently.
    const std::uint32_t seed = e->randomState;
    e->typeCode = Objects::TypeCode::Mine;
    e->ReseedRandom();
    EXPECT_NE(e->randomState, seed);
    // The type has to be put back first, or the seed would differ for that reason and hide what
    // the world id does.
    e->typeCode = Objects::TypeCode::VehicleStore;
    Objects::GetWorldValues().worldID.bytes[8] ^= 1; // beyond the first 8 bytes: no effect
    e->ReseedRandom();
    EXPECT_EQ(e->randomState, seed);
}

TEST_F(Entity, NotedChangesAddBitsAndOnlyRaiseTheTime)
{
    auto e = MakeTestEntity();
    e->NoteChange(Objects::ChangeFlag::Health, 3.0f);
    // The second change is earlier than the first. Its bit is still added, 0x1 and 0x8 making 0x9,
    // while the time stays at 3.
    e->NoteChange(Objects::ChangeFlag::Queue, 1.0f);
    EXPECT_EQ(e->changeFlags, 0x9u);
    EXPECT_EQ(e->changeTime, 3.0f);
}

} // namespace
